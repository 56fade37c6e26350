// Behaviour that holds today and that nothing else would notice if it broke:
// each case here pins one rule that the code keeps without a second check.
#include "backup/backupnaming.h"
#include "core/environment.h"
#include "core/journal.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>

#include "../support/printers.h"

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

}  // namespace
