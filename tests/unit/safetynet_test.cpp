// Behaviour that holds today and that nothing else would notice if it broke:
// each case here pins one rule that the code keeps without a second check.
#include "backup/backupnaming.h"
#include "core/environment.h"
#include "core/journal.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#ifndef _WIN32
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "../support/printers.h"
#include "unprivileged.h"

namespace {

// A 12-hour clock before noon writes the same digits as the true stamp and a
// designator after them. Read by position it gives the true date, so only the
// round trip back to the stamp shows that the name would carry "AM".
TEST(SafetyNet, TwelveHourMorningStampReadsAsTheTrueDate) {
  const QDateTime morning(QDate(2015, 6, 19), QTime(9, 5, 7));
  const QDateTime noon(QDate(2015, 6, 19), QTime(12, 5, 7));
  struct Case {
    const char* name;
    bool designatorFirst;
    QDateTime when;
    QString regional;
  };
  const std::vector<Case> cases = {
      {"designator after the time", false, morning, "19062015_090507 AM"},
      {"designator before the time", true, morning, "19062015_AM 090507"},
      {"noon, designator after the time", false, noon, "19062015_120507 PM"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RegionalFormats formats;
    formats.twelveHour = true;
    formats.designatorFirst = c.designatorFirst;
    EXPECT_EQ(formats.stampText(c.when), c.regional);
    const QString stamp = MakeBackupStamp(formats, c.when);
    EXPECT_EQ(stamp, c.when.toString("ddMMyyyy_HHmmss"));
    EXPECT_FALSE(stamp.contains("AM") || stamp.contains("PM") || stamp.contains(' ')) << stamp.toStdString();
    EXPECT_EQ(StampToRestoreDate(stamp), c.when.toString("yyyy.MM.dd HH:mm:ss"));
  }
}

// Every basekeep-cli run makes a new Journal: the size check must hold for
// a journal that was already too long before this program started.
TEST(SafetyNet, JournalOverItsSizeAtStartIsRotated) {
  QTemporaryDir dir;
  const QString folder = dir.path() + "/data";
  const std::function<QString()> saved = environment().dataFolder;
  environment().dataFolder = [folder] { return folder; };

  Journal first;
  first.beginRun("backup");
  first.endRun(false);
  QFile old(folder + "/journal.log.1");
  ASSERT_TRUE(old.open(QIODevice::WriteOnly));
  old.write("an older journal\n");
  old.close();
  QFile big(folder + "/journal.log");
  ASSERT_TRUE(big.open(QIODevice::Append));
  big.write(QByteArray(Journal::rotateAt, 'x'));
  big.close();

  Journal next;  // as a new program has it
  next.beginRun("prune");
  next.endRun(false);
  environment().dataFolder = saved;

  QFile rotated(folder + "/journal.log.1");
  ASSERT_TRUE(rotated.open(QIODevice::ReadOnly));
  const QByteArray before = rotated.readAll();
  EXPECT_GT(before.size(), Journal::rotateAt);
  EXPECT_TRUE(before.startsWith("==== ")) << "the previous journal, not the older one";
  QFile current(folder + "/journal.log");
  ASSERT_TRUE(current.open(QIODevice::ReadOnly));
  const QByteArray now = current.readAll();
  EXPECT_TRUE(now.startsWith("==== ") && now.contains(": prune\n")) << now.left(200).toStdString();
  EXPECT_LT(now.size(), 200);
}

#ifndef _WIN32
std::string sys(const QString& path) { return QFile::encodeName(path).toStdString(); }

// The journal's folder and file are opened by their names once, never
// through a link, and only when they are this user's own: what a co-user
// planted under either name, or the file or folder behind it, is left as it
// was, and no run waits on it.
TEST(SafetyNet, JournalNeverGoesThroughAPlantedName) {
  const bool root = geteuid() == 0;
  struct Case {
    const char* name;
    void (*plant)(const QString& data, const QString& victim);
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"the folder is a link to another folder",
       [](const QString& data, const QString& victim) {
         ASSERT_EQ(symlink(sys(victim).c_str(), sys(data).c_str()), 0);
       },
       false},
      {"the folder is a link that leads nowhere",
       [](const QString& data, const QString& victim) {
         ASSERT_EQ(symlink(sys(victim + "/nowhere").c_str(), sys(data).c_str()), 0);
       },
       false},
      {"the folder is another user's",
       [](const QString& data, const QString&) {
         ASSERT_TRUE(QDir().mkdir(data));
         ASSERT_EQ(chown(sys(data).c_str(), 65534, 65534), 0);
         ASSERT_EQ(chmod(sys(data).c_str(), 0777), 0);
       },
       true},
      {"the journal is a link to a file",
       [](const QString& data, const QString& victim) {
         ASSERT_TRUE(QDir().mkdir(data));
         ASSERT_EQ(symlink(sys(victim + "/file").c_str(), sys(data + "/journal.log").c_str()), 0);
       },
       false},
      {"the journal is a link that leads nowhere",
       [](const QString& data, const QString& victim) {
         ASSERT_TRUE(QDir().mkdir(data));
         ASSERT_EQ(symlink(sys(victim + "/nowhere").c_str(), sys(data + "/journal.log").c_str()), 0);
       },
       false},
      {"the journal is a second name of a file",
       [](const QString& data, const QString& victim) {
         ASSERT_TRUE(QDir().mkdir(data));
         ASSERT_EQ(link(sys(victim + "/file").c_str(), sys(data + "/journal.log").c_str()), 0);
       },
       false},
      {"the journal is a pipe",
       [](const QString& data, const QString&) {
         ASSERT_TRUE(QDir().mkdir(data));
         ASSERT_EQ(mkfifo(sys(data + "/journal.log").c_str(), 0666), 0);
       },
       false},
      {"the journal is another user's",
       [](const QString& data, const QString&) {
         ASSERT_TRUE(QDir().mkdir(data));
         QFile file(data + "/journal.log");
         ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         file.close();
         ASSERT_EQ(chown(sys(data + "/journal.log").c_str(), 65534, 65534), 0);
         ASSERT_EQ(chmod(sys(data + "/journal.log").c_str(), 0666), 0);
       },
       true},
  };
  const std::function<QString()> saved = environment().dataFolder;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && !root) continue;
    QTemporaryDir dir;
    const QString victim = dir.path() + "/victim";
    const QString data = dir.path() + "/data";
    ASSERT_TRUE(QDir().mkdir(victim));
    ASSERT_EQ(chmod(sys(victim).c_str(), 0755), 0);
    QFile file(victim + "/file");
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("someone's file\n");
    file.close();
    ASSERT_EQ(chmod(sys(victim + "/file").c_str(), 0644), 0);
    c.plant(data, victim);
    struct stat planted {};
    const bool journalPlanted = lstat(sys(data + "/journal.log").c_str(), &planted) == 0;
    environment().dataFolder = [data] { return data; };

    Journal journal;
    journal.beginRun("backup");
    journal.lines("a line");
    journal.endRun(false);
    environment().dataFolder = saved;

    struct stat info {};
    ASSERT_EQ(stat(sys(victim).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    ASSERT_EQ(stat(sys(victim + "/file").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), "someone's file\n");
    file.close();
    EXPECT_EQ(QDir(victim).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
              QStringList{"file"});
    if (journalPlanted) {
      struct stat after {};
      ASSERT_EQ(lstat(sys(data + "/journal.log").c_str(), &after), 0);
      EXPECT_EQ(after.st_mode, planted.st_mode);
      EXPECT_EQ(after.st_size, planted.st_size);
    }
  }
}

// Root keeps its journal and crash reports in its own home, whatever HOME
// and XDG_DATA_HOME say ("sudo -E" passes on the caller's); any other user
// keeps them where those say.
TEST(SafetyNet, RootsDataFolderIsInRootsOwnHome) {
  QTemporaryDir dir;
  ASSERT_EQ(chmod(QFile::encodeName(dir.path()).constData(), 0755), 0);
  const QByteArray home = qgetenv("HOME");
  const QByteArray dataHome = qgetenv("XDG_DATA_HOME");
  qputenv("HOME", QFile::encodeName(dir.path() + "/caller"));
  qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path() + "/caller/.local/share"));
  const QString folder = Environment::fromPlatform().dataFolder();
  const int unprivileged = asUnprivileged([&dir] {
    return Environment::fromPlatform().dataFolder().startsWith(dir.path() + "/caller/.local/share") ? 0 : 1;
  });
  qputenv("HOME", home);
  if (dataHome.isNull())
    qunsetenv("XDG_DATA_HOME");
  else
    qputenv("XDG_DATA_HOME", dataHome);
  if (geteuid() == 0) {
    const passwd* rootEntry = getpwuid(0);
    ASSERT_NE(rootEntry, nullptr);
    EXPECT_TRUE(folder.startsWith(QString::fromLocal8Bit(rootEntry->pw_dir) + "/.local/share")) << folder.toStdString();
    EXPECT_FALSE(folder.contains("caller")) << folder.toStdString();
  }
  EXPECT_EQ(unprivileged, 0);
}
#endif

}  // namespace
