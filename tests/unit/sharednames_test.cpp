#include "core/sharednames.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef Q_OS_WIN
#include <unistd.h>
#endif

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "../support/printers.h"

namespace {

void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Only the very file a run made counts as its own: not another plain file
// put under its name since, however alike, nor one that gained a second
// name or became a link.
TEST(SharedNames, TheFileMadeIsKnownByItsDeviceAndInode) {
  QTemporaryDir dir;
  const platform::Folder folder(nativePath(dir.path()));
  ASSERT_TRUE(folder.ok()) << folder.why();
  platform::FileFacts made;
  {
    platform::NewFileWriter writer(folder, "made");
    ASSERT_TRUE(writer.ok()) << writer.why();
    ASSERT_TRUE(writer.write("ours", 4));
    ASSERT_TRUE(writer.finish());
    made = writer.facts();
  }
  EXPECT_EQ(notTheFileMade(folder, "made", made), "");
  EXPECT_TRUE(notTheFileMade(folder, "made", platform::FileFacts{}).contains("was not a plain new file"))
      << "never seen made";

  std::error_code linked;
  std::filesystem::create_hard_link((dir.path() + "/made").toStdWString(), (dir.path() + "/second").toStdWString(),
                                    linked);
  ASSERT_FALSE(linked) << linked.message();
  EXPECT_TRUE(notTheFileMade(folder, "made", made).contains("no longer the file made for this run")) << "a second name";
  ASSERT_TRUE(QFile::remove(dir.path() + "/second"));

  write(dir.path() + "/theirs", "ours");
  ASSERT_TRUE(QFile::rename(dir.path() + "/made", dir.path() + "/kept"));
  ASSERT_TRUE(QFile::rename(dir.path() + "/theirs", dir.path() + "/made"));
  EXPECT_TRUE(notTheFileMade(folder, "made", made)
                  .contains(QDir::toNativeSeparators(dir.path() + "/made") + " is no longer the file made"))
      << "another file under the name";
  EXPECT_EQ(notTheFileMade(folder, "kept", made), "") << "the file made, renamed";
#ifndef Q_OS_WIN
  ASSERT_TRUE(QFile::link(dir.path() + "/kept", dir.path() + "/link"));
  EXPECT_NE(notTheFileMade(folder, "link", made), "") << "a link to it";
#endif
}

#ifndef Q_OS_WIN
// A leftover of an earlier run is acted on only as a plain file of one name
// of the account that makes such files.
TEST(SharedNames, ALeftoverIsAPlainFileOfItsMaker) {
  QTemporaryDir dir;
  const platform::Folder folder(nativePath(dir.path()));
  const QString leftover = dir.path() + "/CBASE.FDB.restoring";
  const std::string server = platform::serverAccount();
  EXPECT_EQ(notLeftoverOf(folder, "CBASE.FDB.restoring", server), "") << "nothing there";
  ASSERT_TRUE(QFile::link(dir.path() + "/elsewhere", leftover));
  EXPECT_TRUE(notLeftoverOf(folder, "CBASE.FDB.restoring", server).startsWith(leftover + " is a symbolic link"));
  ASSERT_TRUE(QFile::remove(leftover));
  write(leftover, "");
  const std::string owner = platform::fileFacts(nativePath(leftover)).owner;
  EXPECT_EQ(notLeftoverOf(folder, "CBASE.FDB.restoring", owner), "");
  EXPECT_EQ(notLeftoverOf(folder, "CBASE.FDB.restoring", {}), "") << "any owner";
  if (owner != server) {
    EXPECT_TRUE(notLeftoverOf(folder, "CBASE.FDB.restoring", server)
                    .contains(QString::fromStdString("belongs to " + owner + ", not to " + server)));
  }
  if (geteuid() == 0 && std::system(("chown " + server + " '" + leftover.toStdString() + "'").c_str()) == 0) {
    EXPECT_EQ(notLeftoverOf(folder, "CBASE.FDB.restoring", server), "");
  }
}
#endif

#ifndef Q_OS_WIN
// A folder a run writes into may be shared, but the way to it may not: a
// parent that others may write, or a link in one, lets them swap the folder.
TEST(SharedNames, AFolderIsWrittenOnlyWhereNobodyElseCanSwapIt) {
  QTemporaryDir dir;
  const QString base = dir.path();
  const auto folder = [&base](const QString& relative, QFile::Permissions mode) {
    const QString path = base + '/' + relative;
    EXPECT_TRUE(QDir().mkpath(path));
    QFile::setPermissions(path, mode);
    return path;
  };
  const auto all = QFile::Permissions(0x7777);
  const auto closed = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadGroup | QFile::ExeGroup |
                      QFile::ReadOther | QFile::ExeOther;
  folder("closed", closed);
  folder("closed/shared", all);
  folder("open", all);
  folder("open/shared", all);
  ASSERT_TRUE(QFile::link(base + "/closed/shared", base + "/open/link"));
  ASSERT_TRUE(QFile::link(base + "/open/shared", base + "/closed/link-to-open"));
  ASSERT_TRUE(QFile::link(base + "/closed/shared", base + "/closed/link"));
  const struct {
    const char* folder;
    const char* names;  ///< "" when the folder may be written
  } cases[] = {
      {"closed/shared", ""},
      {"closed/shared/", ""},
      {"closed/link", ""},
      {"open/shared", "/open,"},
      {"open/link", "/open,"},
      {"closed/link-to-open", "/open,"},
      {"closed/shared/../../open/shared", "/open,"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.folder);
    const QString problem = folderWayProblem(base + '/' + c.folder);
    if (*c.names == '\0') {
      EXPECT_EQ(problem, QString());
    } else {
      EXPECT_TRUE(problem.contains(base + c.names)) << problem.toStdString();
    }
  }
}
#endif

}  // namespace
