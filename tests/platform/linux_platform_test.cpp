/*
 * Tests the Linux platform layer with googletest against real files that each test builds under a
 * fresh folder in /tmp. The tests use links, second names, pipes, folders and renames. They check
 * that each platform call acts only on the object it opened or named, and refuses a name that
 * leads somewhere else, even after the name is swapped underneath it. The fatal-signal test runs
 * in death-test children, which must die by the same signal after printing a report. A few cases
 * need another user or group id, so they run only as root.
 */
#include "platform/platform.h"

#include <pwd.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Death tests match this "fault: <description>" line on the child's stderr against the expected
// text.
void report(const char* description) { std::fprintf(stderr, "fault: %s\n", description); }

// Runs in the death-test child. A core limit of zero keeps the killed child from leaving a core
// file, and the handler is installed before the signal is raised.
void faultWithReportOn(int signal) {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  platform::onFatalFault(report);
  std::raise(signal);
}

// For each signal the child must print the report and still end as if the signal's default action
// ran, so the handler has to re-raise rather than exit.
TEST(FatalFault, IsReportedAndEndsTheProcessAsTheSignalWould) {
  const struct {
    int signal;
    const char* description;
  } faults[] = {
      {SIGSEGV, "Segmentation fault"}, {SIGABRT, "Aborted"},  {SIGFPE, "Floating point exception"},
      {SIGILL, "Illegal instruction"}, {SIGBUS, "Bus error"},
  };
  // The "threadsafe" style runs each death test in a fresh run of the test binary instead of a
  // fork of this process.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const auto& fault : faults) {
    // The expected stderr is a pattern, for example "fault: Bus error" for SIGBUS, and
    // KilledBySignal fails if the child exits normally after reporting.
    EXPECT_EXIT(faultWithReportOn(fault.signal), testing::KilledBySignal(fault.signal),
                std::string("fault: ") + fault.description);
  }
}

/// A fresh folder, removed with what is in it.
struct Folder {
  // mkdtemp fills in the XXXXXX of the local array, and the name is copied into path before the
  // array goes away.
  Folder() {
    char name[] = "/tmp/platform-test-XXXXXX";
    path = mkdtemp(name);
  }
  // The path is single-quoted for the shell, so everything a test left in the folder goes with it.
  ~Folder() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Joins a name to the folder, for example dir / "victim" gives "/tmp/platform-test-<six
  // letters>/victim".
  std::string operator/(const std::string& name) const { return path + "/" + name; }
  std::string path;
};

// A file that cannot be opened yields "", which later checks use to see that a removed name is
// empty.
std::string contents(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// The temporary stream creates or truncates the file and closes it at the end of the statement, so
// the text is on disk before the next line.
void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }

// Whatever is under the name, the new file is never made through it and
// nothing it leads to changes.
TEST(CreateNew, MakesOnlyANameThatIsFree) {
  // One folder is shared by all cases. The case name doubles as the file name, so every case gets
  // a name of its own.
  Folder dir;
  write(dir / "victim", "precious");
  const struct {
    const char* name;
    std::function<void(const std::string&)> plant;
    platform::NewFile result;
  } cases[] = {
      {"free", [](const std::string&) {}, platform::NewFile::Created},
      {"a file", [](const std::string& at) { write(at, "theirs"); }, platform::NewFile::Exists},
      {"a link to a file", [&](const std::string& at) { ASSERT_EQ(symlink((dir / "victim").c_str(), at.c_str()), 0); },
       platform::NewFile::Exists},
      {"a link that leads nowhere",
       [&](const std::string& at) { ASSERT_EQ(symlink((dir / "nowhere").c_str(), at.c_str()), 0); },
       platform::NewFile::Exists},
      {"a pipe", [](const std::string& at) { ASSERT_EQ(mkfifo(at.c_str(), 0600), 0); }, platform::NewFile::Exists},
      {"a folder", [](const std::string& at) { ASSERT_EQ(mkdir(at.c_str(), 0700), 0); }, platform::NewFile::Exists},
      {"in a missing folder", [](const std::string&) {}, platform::NewFile::Failed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The Failed case uses a name inside a subfolder that is never made, and the other cases use
    // the case name.
    const std::string at = c.result == platform::NewFile::Failed ? dir / "missing/name" : dir / c.name;
    // The planted object is in place before createNew runs, so the call must notice it, not race
    // with it.
    c.plant(at);
    std::string why;
    EXPECT_EQ(platform::createNew(at, "ours\n", &why), c.result);
    if (c.result == platform::NewFile::Created) {
      EXPECT_EQ(contents(at), "ours\n");
    }
    if (c.result == platform::NewFile::Failed) {
      EXPECT_FALSE(why.empty());
    }
    // After every case the victim keeps its text and "nowhere" is still absent, so no link was
    // followed to write or create its target.
    EXPECT_EQ(contents(dir / "victim"), "precious");
    EXPECT_NE(access((dir / "nowhere").c_str(), F_OK), 0);
  }
}

// A second name of "file" gives "file" and "second" two links each.
TEST(FileFacts, DescribeTheNameItself) {
  Folder dir;
  write(dir / "file", "x");
  // The hard link gives one inode two names, which is why "second" expects 2 links.
  ASSERT_EQ(link((dir / "file").c_str(), (dir / "second").c_str()), 0);
  write(dir / "single", "x");
  // The link case expects kind Link and 1 link, so the facts describe the link itself, not
  // "single" behind it.
  ASSERT_EQ(symlink((dir / "single").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
  const struct {
    const char* name;
    platform::FileKind kind;
    unsigned long long links;
  } cases[] = {
      {"missing", platform::FileKind::Missing, 0}, {"single", platform::FileKind::Regular, 1},
      {"second", platform::FileKind::Regular, 2},  {"link", platform::FileKind::Link, 1},
      {"pipe", platform::FileKind::Other, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::FileFacts facts = platform::fileFacts(dir / c.name);
    EXPECT_EQ(facts.kind, c.kind);
    EXPECT_EQ(facts.links, c.links);
  }
  // The folder is checked apart from the table, because a folder's link count depends on what it
  // holds.
  EXPECT_EQ(platform::fileFacts(dir / "folder").kind, platform::FileKind::Folder);
  const platform::FileFacts first = platform::fileFacts(dir / "file");
  const platform::FileFacts second = platform::fileFacts(dir / "second");
  EXPECT_EQ(first.inode, second.inode);
  EXPECT_EQ(first.device, second.device);
  EXPECT_NE(first.inode, platform::fileFacts(dir / "single").inode);
  // The owner is reported as the effective user's account name.
  EXPECT_EQ(first.owner, getpwuid(geteuid())->pw_name);
  // Only root can give a file to another uid, and only an id without an account shows the numeric
  // fallback.
  if (geteuid() == 0 && getpwuid(4242) == nullptr) {
    ASSERT_EQ(chown((dir / "single").c_str(), 4242, 0), 0);
    EXPECT_EQ(platform::fileFacts(dir / "single").owner, "4242");  // a number without a name
  }
}

// A file of a shared folder is opened once, as what it is: a link, a pipe
// (which would hold the run forever), a folder, a second name or a file over
// the cap is refused at the open, and what is read comes from the file as
// it was checked, whatever the name holds afterwards.
TEST(ReadHandle, OpensOnlyAPlainFileOfOneNameAndKeepsIt) {
  // Each case opens one name with a size cap. In the table, why is the text the refusal must
  // contain.
  Folder dir;
  write(dir / "plain", "plain");
  write(dir / "large", std::string(100, 'x'));
  write(dir / "first", "first");
  ASSERT_EQ(link((dir / "first").c_str(), (dir / "second").c_str()), 0);
  ASSERT_EQ(symlink((dir / "plain").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0666), 0);
  ASSERT_EQ(mkdir((dir / "folder").c_str(), 0700), 0);
  const struct {
    const char* name;
    unsigned long long cap;
    const char* why;  ///< "" when it opens
  } cases[] = {
      {"plain", 0, ""},
      {"plain", 5, ""},
      {"large", 99, "larger than 99 bytes"},
      {"second", 0, "2 names"},
      {"link", 0, "symbolic link"},
      {"pipe", 0, "not a regular file"},
      {"folder", 0, "folder"},
      {"missing", 0, "No such file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " cap " + std::to_string(c.cap));
    platform::ReadHandle file(dir / c.name, c.cap);
    // An empty why in the table means the open must succeed, and the streamed why shows the reason
    // when it does not.
    EXPECT_EQ(file.ok(), *c.why == '\0') << file.why();
    // find("") is always 0, so this check passes trivially for the cases that open.
    EXPECT_NE(file.why().find(c.why), std::string::npos) << file.why();
    // Only a name that is absent counts as missing, and a refused object does not.
    EXPECT_EQ(file.missing(), std::string(c.name) == "missing");
  }

  // After this open the file behind the name is replaced, to show that reads come from the file as
  // it was checked.
  platform::ReadHandle kept(dir / "plain");
  ASSERT_TRUE(kept.ok());
  // The cap of 5 still opens the 5-byte "plain" file, so a size equal to the cap is accepted.
  EXPECT_EQ(kept.facts().size, 5u);
  // rename replaces "plain" with the 100-byte file after the open, and the handle must still read
  // the old 5 bytes.
  ASSERT_EQ(rename((dir / "large").c_str(), (dir / "plain").c_str()), 0);
  char buffer[16];
  const long long got = kept.read(buffer, sizeof buffer);
  // A negative result from read is clamped to 0 so that building the string cannot take a huge
  // length.
  EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(std::max(got, 0LL))), "plain");
}

// Once a run has opened its folder, every name it reads, makes, renames or
// removes is in that folder, even after somebody put another folder under
// the folder's path or turned a link on it elsewhere; a name that would lead
// out of it is refused.
TEST(FolderHandle, ActsInTheFolderItOpenedWhateverThePathLeadsToLater) {
  Folder dir;
  ASSERT_EQ(mkdir((dir / "shared").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "shared").c_str(), (dir / "link").c_str()), 0);
  // The folder is opened through a link, and later actions must go to the folder the link led to
  // at open time.
  const platform::Folder throughLink(dir / "link");
  ASSERT_TRUE(throughLink.ok()) << throughLink.why();
  EXPECT_FALSE(platform::Folder(dir / "link/missing").ok());

  write(dir / "shared/old", "old");
  const platform::Folder folder(dir / "shared");
  ASSERT_TRUE(folder.ok()) << folder.why();
  // The opened folder moves away and a new folder with a planted file takes its path, yet both
  // handles must keep seeing "old" and not "planted".
  ASSERT_EQ(rename((dir / "shared").c_str(), (dir / "opened").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "shared").c_str(), 0700), 0);
  write(dir / "shared/planted", "theirs");

  EXPECT_EQ(folder.facts("planted").kind, platform::FileKind::Missing);
  EXPECT_EQ(folder.facts("old").kind, platform::FileKind::Regular);
  EXPECT_EQ(throughLink.facts("planted").kind, platform::FileKind::Missing);
  EXPECT_EQ(throughLink.facts("old").kind, platform::FileKind::Regular);
  {
    platform::NewFileWriter writer(folder, "made");
    ASSERT_TRUE(writer.ok()) << writer.why();
    ASSERT_TRUE(writer.write("made", 4));
    ASSERT_TRUE(writer.finish());
  }
  EXPECT_EQ(folder.createNew("marker", "mark"), platform::NewFile::Created);
  EXPECT_TRUE(folder.rename("old", "renamed", false));
  EXPECT_EQ(folder.syncFile("renamed"), "");
  EXPECT_EQ(folder.sync(), "");
  platform::ReadHandle marker(folder, "marker");
  char buffer[8];
  ASSERT_EQ(marker.read(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "mark");
  EXPECT_EQ(contents(dir / "opened/made"), "made");
  EXPECT_EQ(contents(dir / "opened/renamed"), "old");
  EXPECT_TRUE(folder.remove("renamed"));
  // Removing a name that is already gone still counts as success.
  EXPECT_TRUE(folder.remove("renamed")) << "a name already gone";
  // contents gives "" for the removed name.
  EXPECT_EQ(contents(dir / "opened/renamed"), "");
  EXPECT_EQ(contents(dir / "shared/planted"), "theirs");

  // Without replace, no name is taken from anything there, a dangling link
  // included; with it, the file there goes.
  ASSERT_EQ(symlink((dir / "nowhere").c_str(), (dir / "opened/dangling").c_str()), 0);
  // Without replace, even a dangling link blocks the new name, so rename never writes through it
  // to its target.
  EXPECT_FALSE(folder.rename("marker", "dangling", false));
  EXPECT_FALSE(folder.rename("marker", "made", false));
  EXPECT_EQ(contents(dir / "opened/made"), "made");
  EXPECT_TRUE(folder.rename("marker", "made", true));
  EXPECT_EQ(contents(dir / "opened/made"), "mark");

  // Empty, dot, dot-dot, a climbing path and a path with a separator are each refused by every
  // operation, and the planted file is untouched.
  for (const std::string name : {"", ".", "..", "../shared/planted", "sub/name"}) {
    SCOPED_TRACE("name \"" + name + "\"");
    std::string why;
    EXPECT_FALSE(folder.remove(name, &why));
    EXPECT_NE(why.find("not a plain file name"), std::string::npos) << why;
    EXPECT_FALSE(platform::ReadHandle(folder, name).ok());
    EXPECT_FALSE(platform::NewFileWriter(folder, name).ok());
    EXPECT_EQ(folder.createNew(name, "x"), platform::NewFile::Failed);
    EXPECT_FALSE(folder.rename("made", name, true));
  }
  EXPECT_EQ(contents(dir / "shared/planted"), "theirs");
}

// A run's own folder in a folder others write: whatever they do to its name,
// the run's path still leads into it, and its removal takes only what is in
// it; what a planted link leads to, and others' folders, stay.
TEST(OwnFolder, IsReachedByItsHandleAndRemovedNeverThroughALink) {
  Folder dir;
  ASSERT_EQ(mkdir((dir / "victim").c_str(), 0700), 0);
  write(dir / "victim/CBASE.FDB", "database");
  const platform::Folder shared(dir.path);
  ASSERT_TRUE(shared.ok()) << shared.why();

  // The umask is cleared so that the 0700 checked below comes from OwnFolder itself, and it is
  // restored right after.
  const mode_t saved = umask(0);
  platform::OwnFolder own(shared, ".own");
  umask(saved);
  ASSERT_TRUE(own.ok()) << own.why();
  struct stat info {};
  ASSERT_EQ(stat((dir / ".own").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0700u) << "the run's alone, whatever the umask";
  EXPECT_FALSE(platform::OwnFolder(shared, ".own").ok()) << "never over a name that is there";
  EXPECT_FALSE(platform::OwnFolder(shared, "a/b").ok());

  // Someone renames it and plants a link to the databases under its name.
  ASSERT_EQ(rename((dir / ".own").c_str(), (dir / "moved").c_str()), 0);
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / ".own").c_str()), 0);
  ASSERT_EQ(mkdir((own.path() + "/srv").c_str(), 0700), 0);
  write(own.path() + "/srv/CBASE_set.FBK", "set");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (own.path() + "/srv/link").c_str()), 0);
  EXPECT_EQ(contents(dir / "moved/srv/CBASE_set.FBK"), "set") << "the path leads where the folder went";
  EXPECT_EQ(contents(dir / "victim/CBASE.FDB"), "database");

  // remove reports that the name no longer leads to the folder, yet it empties the folder it holds
  // and leaves the victim alone.
  const std::string why = own.remove();
  EXPECT_NE(why.find("no longer leads to it"), std::string::npos) << why;
  EXPECT_EQ(contents(dir / "victim/CBASE.FDB"), "database");
  struct stat moved {};
  // lstat failing on "moved/srv" shows that the nested folder, with the link inside it, was
  // removed without following the link.
  ASSERT_EQ(lstat((dir / "moved/srv").c_str(), &moved), -1) << "what was in it is gone";
  // A second remove does nothing more and returns the same text.
  EXPECT_EQ(own.remove(), why) << "removed once";
  // The planted link and the emptied moved folder are cleaned up by hand.
  ASSERT_EQ(unlink((dir / ".own").c_str()), 0);
  ASSERT_EQ(rmdir((dir / "moved").c_str()), 0);

  // Leftovers: only the user's own folders go, a link to one never.
  ASSERT_EQ(mkdir((dir / "left").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir / "left/deep").c_str(), 0700), 0);
  write(dir / "left/deep/half", "half");
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "left/deep/link").c_str()), 0);
  ASSERT_EQ(symlink((dir / "victim").c_str(), (dir / "linked").c_str()), 0);
  write(dir / "file", "file");
  // A link, a plain file, a missing name, dot-dot and a nested path each give false with no
  // refusal text.
  for (const char* name : {"linked", "file", "missing", "..", "victim/CBASE.FDB"}) {
    SCOPED_TRACE(name);
    std::string refused;
    EXPECT_FALSE(platform::removeOwnFolder(shared, name, &refused));
    EXPECT_EQ(refused, "");
  }
  // As root a folder is given to another uid, and removeOwnFolder must leave it there.
  if (geteuid() == 0) {
    ASSERT_EQ(mkdir((dir / "others").c_str(), 0700), 0);
    ASSERT_EQ(chown((dir / "others").c_str(), 65534, 65534), 0);
    EXPECT_FALSE(platform::removeOwnFolder(shared, "others"));
    EXPECT_EQ(access((dir / "others").c_str(), F_OK), 0);
  }
  std::string left;
  // "left" goes along with its nested file and the link inside it, while the victim and the
  // "linked" link stay.
  EXPECT_TRUE(platform::removeOwnFolder(shared, "left", &left)) << left;
  EXPECT_EQ(access((dir / "left").c_str(), F_OK), -1);
  EXPECT_EQ(contents(dir / "victim/CBASE.FDB"), "database");
  EXPECT_EQ(access((dir / "linked").c_str(), F_OK), 0);
}

// A file the tool leaves in a shared folder is the folder's group's to
// read, whatever the maker's umask and primary group.
TEST(NewFileWriter, GivesTheFileItsModeAndTheFoldersGroup) {
  Folder dir;
  // As root, a group the process is not in shows that the group comes from the folder. Otherwise
  // the process's own group is used.
  const gid_t group = geteuid() == 0 ? 4243 : getegid();
  // An owner of -1 leaves the folder's owner unchanged and sets only its group.
  ASSERT_EQ(chown(dir.path.c_str(), static_cast<uid_t>(-1), group), 0);
  // Under umask 077 a mode taken from the umask would be 0600. Expecting 0644 and 0664 below
  // proves the modes are set explicitly.
  const mode_t saved = umask(077);
  {
    platform::NewFileWriter writer(dir / "made");
    ASSERT_TRUE(writer.ok()) << writer.why();
    ASSERT_TRUE(writer.write("x", 1));
    ASSERT_TRUE(writer.finish());
  }
  std::string why;
  // appendToFile creates "record" here and gives it 0664, one step wider for the group than the
  // writer's 0644.
  EXPECT_EQ(platform::appendToFile(dir / "record", "line\n", &why), platform::Append::Done) << why;
  umask(saved);
  for (const auto& [name, mode] : {std::pair<const char*, mode_t>{"made", 0644}, {"record", 0664}}) {
    SCOPED_TRACE(name);
    struct stat info {};
    ASSERT_EQ(stat((dir / name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, mode);
    EXPECT_EQ(info.st_gid, group);
  }
}

}  // namespace
