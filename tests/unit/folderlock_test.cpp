#include "core/folderlock.h"

#include "platform/platform.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>
#else
#include <windows.h>
#endif

#include "../support/printers.h"

namespace {

using Role = FolderLock::Role;
using Mode = FolderLock::Mode;

// Backups share a database folder, a restore has it alone; a lock of one
// role never stands in the way of the other's.
TEST(FolderLock, SharedBesideSharedExclusiveAlone) {
  QTemporaryDir dir;
  auto first = std::make_unique<FolderLock>(dir.path(), Role::Databases, Mode::Shared, 0);
  const FolderLock second(dir.path(), Role::Databases, Mode::Shared, 0);
  EXPECT_TRUE(first->held());
  EXPECT_TRUE(second.held());
  EXPECT_TRUE(FolderLock(dir.path(), Role::Backups, Mode::Exclusive, 0).held());
  const FolderLock refused(dir.path(), Role::Databases, Mode::Exclusive, 0);
  EXPECT_FALSE(refused.held());
  // A holder that is still there is named.
  EXPECT_TRUE(refused.refusal().startsWith("Another run holds the database folder " + dir.path() + " (" +
                                           QCoreApplication::applicationName() + ", user "))
      << refused.refusal().toStdString();
  EXPECT_TRUE(
      refused.refusal().contains(QStringLiteral(", process %1, started ").arg(QCoreApplication::applicationPid())))
      << refused.refusal().toStdString();
  first.reset();
  EXPECT_FALSE(FolderLock(dir.path(), Role::Databases, Mode::Exclusive, 0).held());
}

// What a holder writes into the lock file is shown on one line, taken
// literally, and cut short between two characters.
TEST(FolderLock, HolderTextIsOneLineOfPlainText) {
  const QString smile = QString::fromUtf8("\xf0\x9f\x98\x80");  // two UTF-16 units
  struct Case {
    const char* name;
    QString written;
    QString shown;
  };
  const std::vector<Case> cases = {
      {"placeholders", "evil %1 text %2 %3 %4", "evil %1 text %2 %3 %4"},
      {"line breaks and escapes", "evil\n---- CBASE.FDB: ok\r\x1b[2J\x7f",
       "evil\\n---- CBASE.FDB: ok\\r\\x1b[2J\\u007f"},
      {"line and paragraph separators", QString::fromUtf8("one\u2028two\u2029three\u0085four"),
       "one\\u2028two\\u2029three\\u0085four"},
      {"direction marks", QString::fromUtf8("evil \u202etxt.exe\u2066\u200f"), "evil \\u202etxt.exe\\u2066\\u200f"},
      {"cut after 200 characters", QString(250, 'x'), QString(200, 'x')},
      {"a pair of UTF-16 units is one character", QString(199, 'x') + smile + smile, QString(199, 'x') + smile},
      {"surrounding blanks", "  \n holder \t\n", "holder"},
      {"nothing said", "\n", "it did not say who it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const std::string file = (dir.path() + '/' + FolderLock::fileName(Role::Databases)).toStdString();
    const platform::LockAttempt holder = platform::tryLockFile(file, false);
    ASSERT_EQ(holder.state, platform::LockAttempt::State::Held);
    platform::describeLockHolder(holder.handle, c.written.toUtf8().toStdString());
    const FolderLock refused(dir.path(), Role::Databases, Mode::Exclusive, 0);
    EXPECT_EQ(refused.refusal(),
              "Another run holds the database folder " + dir.path() + " (" + c.shown + "); gave up after waiting 0 s.");
    platform::unlockFile(holder.handle);
  }
}

#ifndef _WIN32
// A member of the folder's group holds the lock file through a descriptor
// that reads only, so it writes no words of its own: the words of the run
// before it, long gone, are not shown as the holder's.
TEST(FolderLock, HolderThatCannotWriteIsNotNamedByAnEarlierOne) {
  QTemporaryDir dir;
  const QString path = dir.path() + '/' + FolderLock::fileName(Role::Databases);
  ASSERT_TRUE(FolderLock(dir.path(), Role::Databases, Mode::Exclusive, 0).held());
  QFile earlier(path);
  ASSERT_TRUE(earlier.open(QIODevice::ReadOnly));
  ASSERT_TRUE(earlier.readAll().contains(", process ")) << "the earlier run left no words to show";
  earlier.close();
  // The folder as a group shares it; the member is "nobody" when the tests
  // run as root.
  ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  const QByteArray file = QFile::encodeName(path);
  const pid_t member = fork();
  if (member == 0) {
    close(ready[0]);
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(125);
    const int fd = open(file.constData(), O_RDONLY | O_NOFOLLOW);
    if (fd < 0 || flock(fd, LOCK_SH) != 0 || write(ready[1], "x", 1) != 1) _exit(126);
    pause();
    _exit(0);
  }
  ASSERT_GT(member, 0);
  close(ready[1]);
  char answer = 0;
  const bool holding = read(ready[0], &answer, 1) == 1;
  close(ready[0]);
  const FolderLock refused(dir.path(), Role::Databases, Mode::Exclusive, 0);
  kill(member, SIGKILL);
  waitpid(member, nullptr, 0);
  ASSERT_TRUE(holding) << "the member could not hold the lock file";
  EXPECT_EQ(refused.refusal(), "Another run holds the database folder " + dir.path() +
                                   " (it did not say who it is); gave up after waiting 0 s.");
}
#else
// Windows lists no holders of a lock: the words are shown only while the
// process that wrote them lives, told apart from a later one of the same
// number by when it began. A member holds the file through a handle that
// reads only, under the words of a run gone long ago.
TEST(FolderLock, HolderThatCannotWriteIsNotNamedByAnEarlierOne) {
  FILETIME created{}, exited{}, kernel{}, user{};
  ASSERT_NE(GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user), 0);
  const unsigned long long start =
      (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  const std::string pid = std::to_string(GetCurrentProcessId());
  struct Case {
    const char* name;
    std::string record;
    QString shown;
  };
  const std::vector<Case> cases = {
      {"the living writer", pid + ' ' + std::to_string(start) + "\nbasekeep-cli, user op", "basekeep-cli, user op"},
      {"a later process of the same number", pid + ' ' + std::to_string(start + 1) + "\nbasekeep-cli, user op",
       "it did not say who it is"},
      {"a number no process has", "4294967295 " + std::to_string(start) + "\nbasekeep-cli, user op",
       "it did not say who it is"},
      {"no start", pid + "\nbasekeep-cli, user op", "it did not say who it is"},
      {"numbers too long to be numbers", "99999999999 99999999999999999999999\nx", "it did not say who it is"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QTemporaryDir dir;
    const QString path = dir.path() + '/' + FolderLock::fileName(Role::Databases);
    {
      QFile earlier(path);
      ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
      earlier.write(c.record.data(), static_cast<qint64>(c.record.size()));
    }
    const HANDLE member = CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(path).utf16()),
                                      GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                      OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(member, INVALID_HANDLE_VALUE);
    OVERLAPPED lockByte{};
    lockByte.OffsetHigh = 1;
    ASSERT_NE(LockFileEx(member, LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &lockByte), 0);
    const FolderLock refused(dir.path(), Role::Databases, Mode::Exclusive, 0);
    CloseHandle(member);
    EXPECT_EQ(refused.refusal(),
              "Another run holds the database folder " + dir.path() + " (" + c.shown + "); gave up after waiting 0 s.");
  }
}
#endif

TEST(FolderLock, MissingFolderIsNamed) {
  QTemporaryDir dir;
  EXPECT_EQ(FolderLock(dir.path() + "/none", Role::Backups, Mode::Shared, 0).refusal(),
            "The backup folder " + dir.path() + "/none does not exist.");
}

}  // namespace
