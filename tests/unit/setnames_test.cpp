/*
 * Pins the naming rules for backup sets: restore dates such as "2023.02.01 10:10:10" and stamps
 * such as "01022023_101010" are checked character by character, converted into each other by
 * position, and joined into file names. A text can have the right date form yet name no moment,
 * and only a real moment must round-trip through restoreDateOf.
 */
#include "core/setnames.h"
#include "core/environment.h"

#include <gtest/gtest.h>

#include <vector>

#include "../support/printers.h"

namespace {

// The one check behind the restore date and the stamp: every character in
// its place, nothing around; a date's form alone, and a moment only for a
// day and a time that exist.
TEST(SetNames, RestoreDatesAndStampsAreCheckedCharacterByCharacter) {
  struct Case {
    QString text;
    // True where the shape alone is right, even for a day or time that does not exist, such as
    // 2023.02.29.
    bool dateForm;
    QDateTime moment;  ///< invalid where the text names none
  };
  const std::vector<Case> dates = {
      {"2023.02.01 10:10:10", true, QDateTime(QDate(2023, 2, 1), QTime(10, 10, 10))},
      {"2024.02.29 23:59:59", true, QDateTime(QDate(2024, 2, 29), QTime(23, 59, 59))},
      {"2023.02.29 10:10:10", true, {}},
      {"2023.13.01 10:10:10", true, {}},
      {"2023.02.01 24:00:00", true, {}},
      {"2023.02.01 10:10:10\n", false, {}},
      {" 2023.02.01 10:10:10", false, {}},
      {"2023-02-01 10:10:10", false, {}},
      {"2023.02.01T10:10:10", false, {}},
      {"2023.02.0a 10:10:10", false, {}},
      {"２023.02.01 10:10:10", false, {}},
      {"", false, {}},
  };
  for (const Case& c : dates) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(hasRestoreDateForm(c.text), c.dateForm);
    EXPECT_EQ(momentOf(c.text), c.moment);
    // Only a real moment is turned back into text, and it must match exactly, which pins zero
    // padding and field order.
    if (c.moment.isValid()) {
      EXPECT_EQ(restoreDateOf(c.moment), c.text);
    }
  }

  struct Stamp {
    QString text;
    bool normal;
  };
  const std::vector<Stamp> stamps = {
      {"01022023_101010", true},  {"01.02.2023_10.10.10", false}, {"01022023_10101", false},
      {"01022023-101010", false}, {"01022023_101010\n", false},   {"0102202३_101010", false},
  };
  // The last stamp holds a digit from another script, so only ASCII digits may count.
  for (const Stamp& s : stamps) EXPECT_EQ(isNormalStamp(s.text), s.normal) << s.text.toStdString();
  const QDateTime moment(QDate(2023, 2, 1), QTime(10, 10, 10));
  EXPECT_EQ(normalStamp(moment), "01022023_101010");
  EXPECT_EQ(StampToRestoreDate(normalStamp(moment)), restoreDateOf(moment));
  EXPECT_EQ(RestoreDateToStamp(restoreDateOf(moment)), normalStamp(moment));
}

TEST(SetNames, FileNamesOfTheTwoDatabases) {
  EXPECT_EQ(setFilePrefix(cbaseName), "CBASE_");
  EXPECT_EQ(setFilePrefix(gbaseName), "GBASE_");
  EXPECT_EQ(setFileSuffix, ".FBK");
}

TEST(RestoreDate, ConvertsByPosition) {
  EXPECT_EQ(StampToRestoreDate("19062015_210507"), "2015.06.19 21:05:07");
  EXPECT_EQ(RestoreDateToStamp("2015.06.19 21:05:07"), "19062015_210507");
  EXPECT_EQ(StampToRestoreDate("20062015_000000"), "2015.06.20 00:00:00");
  // Conversion takes characters by position without checking: a five-digit time shifts, giving
  // hour 90 and a one-digit second.
  EXPECT_EQ(StampToRestoreDate("19062015_90507"), "2015.06.19 90:50:7");
  // An empty stamp still yields every separator.
  EXPECT_EQ(StampToRestoreDate(""), ".. ::");
  EXPECT_EQ(StampToRestoreDate("0102"), ".02.01 ::");
  // Year first, the dates sort as text in time order; as stamps, 31122014 would sort after
  // 01012015.
  EXPECT_LT(StampToRestoreDate("31122014_235959"), StampToRestoreDate("01012015_000000"));
  EXPECT_LT(StampToRestoreDate("01012015_000000"), StampToRestoreDate("01012015_090000"));
}

TEST(BackupFileName, JoinsWithoutTrimming) {
  const QString sep = separator();
  EXPECT_EQ(BackupFileName("/backups", cbaseName, "19062015_210507"), "/backups" + sep + "CBASE_19062015_210507.FBK");
  EXPECT_EQ(BackupFileName("/backups", gbaseName, "19062015_210507"), "/backups" + sep + "GBASE_19062015_210507.FBK");
  // The separator is added even after a trailing slash, because nothing is trimmed.
  EXPECT_EQ(BackupFileName("/", cbaseName, "x"), "/" + sep + "CBASE_x.FBK");
}

}  // namespace
