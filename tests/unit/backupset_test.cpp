/*
 * Tests how BackupSetReservation picks a free timestamp for a backup set and holds it with a lock
 * file. It also covers how the reservation refuses lock names, folders and parents it cannot use,
 * and checks discardFailedBackup and serverPathProblem. The fixture's fake clock moves only when
 * the reservation calls sleep. That way every pause is recorded, and the stamp it settles on
 * follows exactly from the pauses.
 */
#include "backup/backupset.h"
#include "core/environment.h"
#include "platform/platform.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include "../support/printers.h"
#include "unprivileged.h"

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <functional>
#include <system_error>

namespace {

class Reservation : public ::testing::Test {
 protected:
  void make(const QString& name) {
    QFile file(dir.path() + '/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QStringList files() const { return QDir(dir.path()).entryList(QDir::Files | QDir::Hidden); }

  QTemporaryDir dir;
  // A clock that only the run's own waiting moves on.
  QDateTime now = QDateTime(QDate(2015, 6, 19), QTime(21, 5, 7, 400));
  ::Clock clock = [this] { return now; };
  // Each pause the reservation asked for, in milliseconds, in order.
  std::vector<int> pauses;
  BackupSetReservation::Sleep sleep = [this](int ms) {
    pauses.push_back(ms);
    now = now.addMSecs(ms);
  };
};

TEST_F(Reservation, WaitsForASecondWhoseSetIsFree) {
  struct Case {
    const char* name;
    QStringList existing;
    QString stamp;
    std::vector<int> pauses;
  };
  // The clock starts at 21:05:07.400, so the first taken second costs 600 ms to reach
  // 21:05:08.000, and each further one costs 1000 ms. Matches ignore letter case, and failed-step,
  // checksum and lock files hold a second just as backups do.
  const std::vector<Case> cases = {
      {"empty folder", {}, "19062015_210507", {}},
      {"an older set", {"CBASE_19062015_210506.FBK", "GBASE_19062015_210506.FBK"}, "19062015_210507", {}},
      {"a CBASE file of the second", {"CBASE_19062015_210507.FBK"}, "19062015_210508", {600}},
      {"a GBASE file in another case", {"gbase_19062015_210507.fbk"}, "19062015_210508", {600}},
      {"a failed step's file", {"CBASE_19062015_210507.FBK.failed"}, "19062015_210508", {600}},
      {"a leftover checksum file", {"19062015_210507.sha256"}, "19062015_210508", {600}},
      {"a leftover checksum file in another case", {"19062015_210507.SHA256"}, "19062015_210508", {600}},
      {"another run holds it", {".basekeep-19062015_210507.lock"}, "19062015_210508", {600}},
      {"two seconds taken", {"CBASE_19062015_210507.FBK", "GBASE_19062015_210508.FBK"}, "19062015_210509", {600, 1000}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // All cases share one fixture, so each starts again from an empty folder and the starting
    // time.
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    for (const QString& name : c.existing) make(name);
    now = QDateTime(QDate(2015, 6, 19), QTime(21, 5, 7, 400));
    pauses.clear();
    {
      const BackupSetReservation set(dir.path(), RegionalFormats{}, clock, sleep);
      EXPECT_EQ(set.stamp(), c.stamp);
      EXPECT_EQ(set.refusal(), "");
      EXPECT_EQ(pauses, c.pauses);
      EXPECT_TRUE(QFile::exists(set.lockFile()));
    }
    // Once the reservation leaves scope its lock file is removed, leaving only the planted files.
    EXPECT_EQ(files().size(), c.existing.size());  // the stamp is let go
  }
}

TEST_F(Reservation, RunsOfOneSecondGetTheirOwnStamps) {
  // Both are alive at once: the first's lock file holds 210507, so the second waits and takes
  // 210508.
  const BackupSetReservation first(dir.path(), RegionalFormats{}, clock, sleep);
  const BackupSetReservation second(dir.path(), RegionalFormats{}, clock, sleep);
  EXPECT_EQ(first.stamp(), "19062015_210507");
  EXPECT_EQ(second.stamp(), "19062015_210508");
}

TEST_F(Reservation, MissingFolderIsLeftToTheServer) {
  const BackupSetReservation set(dir.path() + "/missing", RegionalFormats{}, clock, sleep);
  EXPECT_EQ(set.stamp(), "19062015_210507");
  EXPECT_EQ(set.refusal(), "");
  EXPECT_EQ(set.lockFile(), "");
}

// Anything but another run's plain lock file under the stamp's lock name was
// put there by somebody else: the run names it and leaves it, and what a
// link leads to is never opened.
TEST_F(Reservation, StrangeFileUnderTheLockNameIsRefused) {
  const QString victim = dir.path() + "/victim";
  const QString lock = dir.path() + "/.basekeep-19062015_210507.lock";
  // As the run names it: the whole path in the platform's own form.
  const QString shownLock = QDir::toNativeSeparators(dir.path() + "/.basekeep-19062015_210507.lock");
  struct Case {
    const char* name;
    std::function<bool()> plant;
    const char* what;
  };
  const std::vector<Case> cases = {
  // Symbolic links and pipes in a folder are POSIX plants; Windows makes
  // neither for an ordinary user.
#ifndef _WIN32
      {"a link to a file", [&] { return QFile::link(victim, lock); }, "a symbolic link"},
      {"a link that leads nowhere", [&] { return QFile::link(dir.path() + "/nowhere", lock); }, "a symbolic link"},
      {"a pipe", [&] { return mkfifo(QFile::encodeName(lock), 0600) == 0; }, "a special file"},
#endif
      {"a second name of a file",
       [&] {
         std::error_code failed;
         // The error_code overload reports failure without throwing, so the plant returns false
         // and the ASSERT fails the case.
         std::filesystem::create_hard_link(victim.toStdWString(), lock.toStdWString(), failed);
         return !failed;
       },
       "a file with 2 names"},
      {"a folder", [&] { return QDir().mkdir(lock); }, "a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    QDir(dir.path()).removeRecursively();
    QDir().mkpath(dir.path());
    make("victim");
    ASSERT_TRUE(c.plant());
    // Taken before the reservation so the checks after it can tell the plant was left as it was.
    const QFileInfo before(lock);
    {
      const BackupSetReservation set(dir.path(), RegionalFormats{}, clock, sleep);
      // The refusal begins with the lock's native path, then " is " and the kind, for example "a
      // folder".
      EXPECT_TRUE(set.refusal().startsWith(shownLock + " is " + c.what)) << set.refusal().toStdString();
      EXPECT_EQ(set.lockFile(), "");
    }
    EXPECT_EQ(QFileInfo(lock).isSymLink(), before.isSymLink());
    EXPECT_EQ(QFileInfo(lock).isDir(), before.isDir());
    // QFileInfo::exists is false for a link that leads nowhere, so a surviving link counts on its
    // own.
    EXPECT_TRUE(QFileInfo::exists(lock) || QFileInfo(lock).isSymLink());
    EXPECT_EQ(QFileInfo(victim).size(), 0);
    // The dangling link's target must still be absent: nothing was created through the link.
    EXPECT_FALSE(QFile::exists(dir.path() + "/nowhere"));
  }
}

TEST(ReservationRights, FolderThatTakesNoFileIsRefused) {
  // The lambda returns a sum of distinct failure values, so 0 means every check held and any other
  // number tells which failed.
  const int failed = asUnprivileged([] {
    QTemporaryDir dir;
    // Read and search only, so no lock file can be created in the folder.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    int result = 0;
    {
      const BackupSetReservation set(dir.path(), RegionalFormats{}, [] { return QDateTime::currentDateTime(); });
      if (!set.refusal().contains(dir.path())) result += 1;
      if (!set.lockFile().isEmpty()) result += 2;
    }
    // Write access comes back so QTemporaryDir can remove the folder.
    QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return result;
  });
  EXPECT_EQ(failed, 0);
}

TEST(FailedBackup, IsRemovedOrReported) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/CBASE_19062015_210507.FBK";
  // A file that is not there gives an empty record.
  EXPECT_EQ(discardFailedBackup(path), "");
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write("partial");
  file.close();
  EXPECT_EQ(discardFailedBackup(path), "The partial backup file " + path + " has been removed.");
  EXPECT_FALSE(QFile::exists(path));

  // Where the tool may touch nothing in the folder, the record says so.
  const int failed = asUnprivileged([] {
    QTemporaryDir closed;
    const QString kept = closed.path() + "/CBASE_19062015_210507.FBK";
    QFile partial(kept);
    // 10 keeps this failure apart from the sums of 1 and 2 below.
    if (!partial.open(QIODevice::WriteOnly)) return 10;
    partial.close();
    // The file itself stays writable, but the folder no longer lets it be removed or renamed.
    QFile::setPermissions(closed.path(), QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    int result = 0;
    if (!discardFailedBackup(kept).contains("could be neither removed nor renamed")) result += 1;
    if (!QFile::exists(kept)) result += 2;
    QFile::setPermissions(closed.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return result;
  });
  EXPECT_EQ(failed, 0);
}

TEST(ServerPaths, LongerThanTheServerTakesWholeAreRefused) {
  struct Case {
    const char* name;
    QString database;
    QString backup;
    bool refused;
  };
  // The result has exactly bytes ASCII characters: path(255, "/CBASE.FDB") is one slash, 244
  // letters and the ten-character end.
  const auto path = [](int bytes, const QString& end) { return '/' + QString(bytes - 1 - end.size(), 'a') + end; };
  const QString cyrillic = QString(127, QChar(0x044F));  // 254 bytes of UTF-8
  // 4095 bytes on Linux (PATH_MAX less the null), 32767 on Windows.
  const int longest = static_cast<int>(platform::longestPath());
  // The database limit counts UTF-8 bytes, not characters. The Cyrillic path is 130 characters but
  // 257 bytes: a slash, 254 bytes, then "/a". The backup limit is the system's longest path.
  const std::vector<Case> cases = {
      {"database path of 255 bytes", path(255, "/CBASE.FDB"), "/b/CBASE_1.FBK", false},
      {"database path of 256 bytes", path(256, "/CBASE.FDB"), "/b/CBASE_1.FBK", true},
      {"Cyrillic counts in bytes", '/' + cyrillic + "/a", "/b/CBASE_1.FBK", true},
      {"backup file path of the longest the system takes", "/d/CBASE.FDB", path(longest, ".FBK"), false},
      {"backup file path one byte longer", "/d/CBASE.FDB", path(longest + 1, ".FBK"), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(!serverPathProblem(c.database, c.backup).isEmpty(), c.refused);
  }
}

#ifndef _WIN32
// A backup folder that others could swap for their own between the check and
// the server's write gets no set: the refusal names the folder on the way.
TEST_F(Reservation, NoSetWhereOthersMaySwapTheFolder) {
  ASSERT_TRUE(QDir(dir.path()).mkpath("open/backups"));
  // The parent becomes writable by anybody, which must make the reservation refuse.
  ASSERT_EQ(chmod(QFile::encodeName(dir.path() + "/open").constData(), 0777), 0);
  const BackupSetReservation set(dir.path() + "/open/backups", RegionalFormats{}, clock, sleep);
  EXPECT_TRUE(set.refusal().contains(dir.path() + "/open, which others")) << set.refusal().toStdString();
  // The refused folder gets no lock file or any other file.
  EXPECT_EQ(QDir(dir.path() + "/open/backups").entryList(QDir::Files | QDir::Hidden), QStringList());
}
#endif

}  // namespace
