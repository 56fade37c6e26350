#include "cli/metrics.h"
#include "platform/platform.h"
#include "restore/verifiedrecord.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../support/printers.h"

namespace {

#ifndef _WIN32
std::string native(const QString& path) { return path.toStdString(); }

// Under the record's name, or the new file's name of a whole replacement, a
// link, a pipe or a second name of another file is left as it is, and the
// file behind it unchanged.
TEST(SharedFiles, PlantedNamesAreLeftAlone) {
  QTemporaryDir dir;
  const QString victim = dir.path() + "/victim";
  const QByteArray original = "root's file\n";
  const auto plantVictim = [&] {
    QFile::remove(victim);
    QFile file(victim);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(original);
    ASSERT_EQ(chmod(native(victim).c_str(), 0600), 0);
  };
  enum class Kind { Link, DanglingLink, Fifo, HardLink, Folder };
  const std::vector<std::pair<Kind, const char*>> kinds = {{Kind::Link, "link"},
                                                           {Kind::DanglingLink, "dangling link"},
                                                           {Kind::Fifo, "pipe"},
                                                           {Kind::HardLink, "hard link"},
                                                           {Kind::Folder, "folder"}};
  const auto plant = [&](Kind kind, const QString& name) {
    plantVictim();
    switch (kind) {
      case Kind::Link:
        ASSERT_EQ(symlink(native(victim).c_str(), native(name).c_str()), 0);
        break;
      case Kind::DanglingLink:
        ASSERT_EQ(symlink(native(dir.path() + "/nowhere").c_str(), native(name).c_str()), 0);
        break;
      case Kind::Fifo:
        ASSERT_EQ(mkfifo(native(name).c_str(), 0666), 0);
        break;
      case Kind::HardLink:
        ASSERT_EQ(link(native(victim).c_str(), native(name).c_str()), 0);
        break;
      case Kind::Folder:
        ASSERT_TRUE(QDir().mkdir(name));
        break;
    }
  };
  const auto kindOf = [](const QString& name) { return platform::fileFacts(native(name)).kind; };
  const auto victimIntact = [&] {
    QFile file(victim);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), original);
    struct stat info {};
    ASSERT_EQ(stat(native(victim).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_FALSE(QFileInfo::exists(dir.path() + "/nowhere"));
  };
  for (const auto& [kind, what] : kinds) {
    SCOPED_TRACE(what);
    const QString record = dir.path() + "/.basekeep-verified";
    plant(kind, record);
    const platform::FileKind planted = kindOf(record);
    std::string why;
    EXPECT_EQ(platform::appendToFile(native(record), "12122026_023011 2026-12-12T02:41:07Z\n", &why),
              platform::Append::Refused)
        << why;
    EXPECT_FALSE(verifiedrecord::read(dir.path()).problem.isEmpty());
    EXPECT_EQ(platform::readSmallFile(native(record), 1024).state, platform::SmallFile::State::Refused);
    EXPECT_EQ(kindOf(record), planted);
    victimIntact();

    const QString temporary = dir.path() + "/.basekeep.prom.planted.new";
    const QString target = dir.path() + "/basekeep.prom";
    QFile::remove(target);
    ASSERT_TRUE(QFile(target).open(QIODevice::WriteOnly));
    plant(kind, temporary);
    EXPECT_FALSE(platform::replaceWhole(native(temporary), native(target), "new\n").empty());
    EXPECT_EQ(kindOf(temporary), kind == Kind::DanglingLink || kind == Kind::Link ? platform::FileKind::Link
                                 : kind == Kind::Fifo                             ? platform::FileKind::Other
                                 : kind == Kind::Folder                           ? platform::FileKind::Folder
                                                                                  : platform::FileKind::Regular);
    EXPECT_EQ(QFileInfo(target).size(), 0);
    victimIntact();

    // The metrics file itself: what is not our plain file is not replaced.
    QFile::remove(target);
    plant(kind, target);
    EXPECT_TRUE(
        writeMetrics(target, "status", true, QDateTime::currentDateTime(), 1, std::nullopt).contains("is not written"));
    victimIntact();

    // The lock that lets one run at a time rewrite it: a run that took what
    // is under its name for its lock would make the file behind it, or
    // open it and give it the lock's mode.
    const QString lock = dir.path() + "/.basekeep.prom.lock";
    QFile::remove(target);
    QFile::remove(lock);
    plant(kind, lock);
    const platform::FileKind plantedLock = kindOf(lock);
    EXPECT_TRUE(
        writeMetrics(target, "status", true, QDateTime::currentDateTime(), 1, std::nullopt).contains("is not written"));
    EXPECT_EQ(kindOf(lock), plantedLock);
    victimIntact();

    for (const QString& name : {record, temporary, target, lock, dir.path() + "/nowhere"}) {
      if (kindOf(name) == platform::FileKind::Folder)
        QDir(name).removeRecursively();
      else
        QFile::remove(name);
    }
  }
}

TEST(SharedFiles, RecordIsMadeForTheGroupAndMetricsForAll) {
  QTemporaryDir dir;
  const mode_t old = umask(0077);
  EXPECT_EQ(verifiedrecord::append(dir.path(), "12122026_023011", QDateTime::currentDateTime()), "");
  EXPECT_EQ(writeMetrics(dir.path() + "/basekeep.prom", "list", true, QDateTime::currentDateTime(), 1, std::nullopt),
            "");
  umask(old);
  struct stat info {};
  ASSERT_EQ(lstat(native(dir.path() + "/.basekeep-verified").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0664u);
  ASSERT_EQ(lstat(native(dir.path() + "/basekeep.prom").c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  // Nothing but the files, and the lock that lets one run at a time rewrite
  // the metrics file, is left in the folder.
  EXPECT_EQ(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
            (QStringList{".basekeep-verified", ".basekeep.prom.lock", "basekeep.prom"}));
}
#endif

// Only the end of a long record is read, from the first whole line.
TEST(SharedFiles, LongFilesAreReadByTheirEnd) {
  QTemporaryDir dir;
  const QString path = dir.path() + "/long";
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  file.write(QByteArray(5000, 'x') + "\nend\n");
  file.close();
  const platform::SmallFile read = platform::readSmallFile(QDir::toNativeSeparators(path).toStdString(), 100);
  EXPECT_EQ(read.state, platform::SmallFile::State::Read);
  EXPECT_TRUE(read.cut);
  EXPECT_EQ(read.text.size(), 100u);
  EXPECT_EQ(read.text.substr(95), "\nend\n");
  EXPECT_EQ(platform::readSmallFile(QDir::toNativeSeparators(dir.path() + "/none").toStdString(), 100).state,
            platform::SmallFile::State::Missing);
}

}  // namespace
