#include "core/sharednames.h"

#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../support/printers.h"

namespace {

void write(const QString& path, const QByteArray& bytes) {
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(bytes);
}

// Only the very file a run made counts as its own: another plain file of one
// name put under the name since is not, however alike.
TEST(SharedNames, TheFileMadeIsKnownByItsDeviceAndInode) {
  QTemporaryDir dir;
  const QString made = dir.path() + "/made";
  platform::FileFacts facts;
  {
    platform::NewFileWriter writer(nativePath(made));
    ASSERT_TRUE(writer.ok());
    ASSERT_TRUE(writer.write("ours", 4));
    ASSERT_TRUE(writer.finish());
    facts = writer.facts();
  }
  EXPECT_TRUE(isTheFileMade(made, facts));
  write(dir.path() + "/theirs", "ours");
  ASSERT_TRUE(QFile::rename(made, dir.path() + "/kept"));
  ASSERT_TRUE(QFile::rename(dir.path() + "/theirs", made));
  EXPECT_FALSE(isTheFileMade(made, facts)) << "another file under the name";
  EXPECT_TRUE(isTheFileMade(dir.path() + "/kept", facts)) << "the file made, renamed";
  ASSERT_TRUE(QFile::link(dir.path() + "/kept", dir.path() + "/link"));
  EXPECT_FALSE(isTheFileMade(dir.path() + "/link", facts)) << "a link to it";
}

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
