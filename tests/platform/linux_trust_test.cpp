/*
 * Tests platform::changeableByOthers, which reports the first name on a file's path that someone
 * other than this user could change: the file, a folder on the way, or a link or its target. Each
 * case builds a small tree with chosen modes in a fresh scratch folder and compares the reported
 * path with the one expected. Cases that give names to another user need root and are skipped
 * otherwise.
 */
#include "platform/platform.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace {

// A folder of this process's user under the temporary folder.
class Scratch {
 public:
  Scratch() {
    std::string pattern = "/tmp/basekeep-trust-XXXXXX";
    // If mkdtemp fails, root_ is left empty.
    root_ = mkdtemp(pattern.data()) != nullptr ? pattern : std::string();
  }
  ~Scratch() { std::system(("rm -rf '" + root_ + "'").c_str()); }
  std::string path(const std::string& relative) const { return root_ + '/' + relative; }
  // The folder is made 0700 and then given its mode by chmod, so the umask cannot clip modes like
  // 0775 or 01777.
  void folder(const std::string& relative, mode_t mode) const {
    mkdir(path(relative).c_str(), 0700);
    chmod(path(relative).c_str(), mode);
  }
  // As with folders, chmod sets the file's mode after creation so the umask has no say.
  void file(const std::string& relative, mode_t mode) const {
    std::ofstream(path(relative)) << "code";
    chmod(path(relative).c_str(), mode);
  }
  // ASSERT works here because the helper returns void. A failure ends only this helper.
  void link(const std::string& relative, const std::string& target) const {
    ASSERT_EQ(symlink(target.c_str(), path(relative).c_str()), 0);
  }

 private:
  std::string root_;
};

// Falls back to a fixed uid when the system has no "nobody" entry.
uid_t nobody() {
  const passwd* entry = getpwnam("nobody");
  return entry != nullptr ? entry->pw_uid : 65534;
}

// Whoever may change the file, a folder on the way or a link's target could
// put their code into the process; the first such name is reported.
TEST(ChangeableByOthers, FindsTheFirstNameOthersMayChange) {
  // Changing an owner to another uid needs root, and cases marked needsRoot are skipped without
  // it.
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    void (*make)(const Scratch&);
    const char* path;     // relative to the scratch folder
    const char* foreign;  // relative; "" when nobody else may change anything
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"private folder",
       [](const Scratch& s) {
         s.folder("a", 0755);
         s.file("a/lib.so", 0644);
       },
       "a/lib.so", "", false},
      {"group may write the folder",
       [](const Scratch& s) {
         s.folder("a", 0775);
         s.file("a/lib.so", 0644);
       },
       "a/lib.so", "a", false},
      {"sticky folder everybody writes",
       [](const Scratch& s) {
         // The sticky bit lets only owners rename or remove entries, so even a folder everybody
         // writes is not reported.
         s.folder("a", 01777);
         s.file("a/lib.so", 0644);
       },
       "a/lib.so", "", false},
      {"everybody may write the file",
       [](const Scratch& s) {
         s.folder("a", 0755);
         s.file("a/lib.so", 0666);
       },
       "a/lib.so", "a/lib.so", false},
      {"link to a folder others write",
       [](const Scratch& s) {
         s.folder("a", 0755);
         s.folder("open", 0777);
         s.file("open/lib.so", 0644);
         s.link("a/lib.so", "../open/lib.so");
       },
       "a/lib.so", "open", false},
      {"linked folder on the way",
       [](const Scratch& s) {
         s.folder("open", 0770);
         s.folder("open/sub", 0755);
         s.file("open/sub/lib.so", 0644);
         s.link("way", s.path("open/sub"));
       },
       "way/lib.so", "open", false},
      {"link back up the tree",
       [](const Scratch& s) {
         s.folder("a", 0755);
         s.folder("b", 0755);
         s.file("b/lib.so", 0644);
         // The target climbs through "a" and back down into "b", and since no folder on that path
         // is writable by others, nothing is reported.
         s.link("a/lib.so", "../a/../b/lib.so");
       },
       "a/lib.so", "", false},
      {"file of another user",
       [](const Scratch& s) {
         s.folder("a", 0755);
         s.file("a/lib.so", 0644);
         ASSERT_EQ(chown(s.path("a/lib.so").c_str(), nobody(), static_cast<gid_t>(-1)), 0);
       },
       "a/lib.so", "a/lib.so", true},
      {"another user's link in a sticky folder",
       [](const Scratch& s) {
         s.folder("t", 01777);
         s.folder("a", 0755);
         s.file("a/lib.so", 0644);
         s.link("t/lib.so", s.path("a/lib.so"));
         // lchown gives the link itself to another user. In a sticky folder that owner may replace
         // it, so the link's own name is reported.
         ASSERT_EQ(lchown(s.path("t/lib.so").c_str(), nobody(), static_cast<gid_t>(-1)), 0);
       },
       "t/lib.so", "t/lib.so", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    // Each case gets a new scratch tree, so cases cannot see each other's files.
    const Scratch scratch;
    c.make(scratch);
    const std::optional<platform::ForeignWritable> found = platform::changeableByOthers(scratch.path(c.path));
    // An empty foreign means nothing may be reported. The streamed path runs only on failure, when
    // found holds a value.
    if (std::string(c.foreign).empty()) {
      EXPECT_FALSE(found) << found->path;
    } else {
      ASSERT_TRUE(found);
      // The reported path is absolute and is compared with the scratch path of the expected name.
      EXPECT_EQ(found->path, scratch.path(c.foreign));
    }
  }
}

// Checks real library paths of the host, and a path that is absent is skipped.
TEST(ChangeableByOthers, TheSystemsClientLibraryIsSafe) {
  for (const char* path : {"/usr/lib/x86_64-linux-gnu/libfbclient.so.2", "/usr/lib/x86_64-linux-gnu/libc.so.6"}) {
    if (access(path, F_OK) != 0) continue;
    EXPECT_FALSE(platform::changeableByOthers(path)) << path;
  }
}

}  // namespace
