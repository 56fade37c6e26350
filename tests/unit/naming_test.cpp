/*
 * Checks that a backup set's name stamp keeps the ddMMyyyy_HHmmss form under any regional formats.
 * stampText shows what the regional settings would write, and MakeBackupStamp gives the fixed
 * stamp. StampToRestoreDate and RestoreDateToStamp convert that stamp to and from the yyyy.MM.dd
 * HH:mm:ss date.
 */
#include "backup/backupnaming.h"
#include "core/environment.h"

#include <gtest/gtest.h>

#include "../support/printers.h"

namespace {

// evening tests an hour past 12 and PM, morning a one-digit hour, and midnight the hour 0 on a new
// day.
const QDateTime evening(QDate(2015, 6, 19), QTime(21, 5, 7));
const QDateTime morning(QDate(2015, 6, 19), QTime(9, 5, 7));
const QDateTime midnight(QDate(2015, 6, 20), QTime(0, 0, 0));

RegionalFormats twelveHour() {
  RegionalFormats f;
  f.twelveHour = true;
  return f;
}

RegionalFormats noLeadingZero() {
  RegionalFormats f;
  f.hourLeadingZero = false;
  return f;
}

struct StampCase {
  const char* name;
  RegionalFormats formats;
  QDateTime when;
  QString regional;  // the stamp as the regional formats write it
  QString stamp;     // the stamp the run writes
};

TEST(BackupStamp, FromRegionalFormats) {
  const std::vector<StampCase> cases = {
      {"normal form", RegionalFormats{}, evening, "19062015_210507", "19062015_210507"},
      {"midnight", RegionalFormats{}, midnight, "20062015_000000", "20062015_000000"},
      {"ru_RU", RegionalFormats::fromLocale(QLocale("ru_RU")), evening, "19062015_210507", "19062015_210507"},
      {"de_DE", RegionalFormats::fromLocale(QLocale("de_DE")), evening, "190615_210507", "19062015_210507"},
      {"en_US has slashes", RegionalFormats::fromLocale(QLocale("en_US")), evening, "6/19/15_90507 PM",
       "19062015_210507"},
      {"12-hour clock", twelveHour(), evening, "19062015_090507 PM", "19062015_210507"},
      {"hour without zero, morning", noLeadingZero(), morning, "19062015_90507", "19062015_090507"},
      {"hour without zero, evening", noLeadingZero(), evening, "19062015_210507", "19062015_210507"},
  };
  for (const StampCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The regional text may differ, as with de_DE's two-digit year or en_US's slashes and PM, yet
    // the stamp does not.
    EXPECT_EQ(c.formats.stampText(c.when), c.regional);
    const QString stamp = MakeBackupStamp(c.formats, c.when);
    EXPECT_EQ(stamp, c.stamp);
    // Converting the stamp to a date and back must give it unchanged.
    EXPECT_EQ(RestoreDateToStamp(StampToRestoreDate(stamp)), stamp);
  }
}

TEST(BackupStamp, EveryLocaleShowsTheTrueDate) {
  // Single-digit days, months and hours, and both ends of a year, show any
  // field that a stamp puts out of place.
  const std::vector<QDateTime> moments = {evening, morning, midnight, QDateTime(QDate(2014, 12, 31), QTime(23, 59, 59)),
                                          QDateTime(QDate(2003, 1, 2), QTime(3, 4, 5))};
  // Every locale Qt knows is tried, so a format that moves or drops a field anywhere shows up as a
  // wrong date.
  const QList<QLocale> locales =
      QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory);
  ASSERT_FALSE(locales.isEmpty());
  for (const QLocale& locale : locales) {
    const RegionalFormats formats = RegionalFormats::fromLocale(locale);
    for (const QDateTime& moment : moments) {
      const QString stamp = MakeBackupStamp(formats, moment);
      const QString date = StampToRestoreDate(stamp);
      const std::string where = locale.name().toStdString() + " " + formats.stampText(moment).toStdString();
      EXPECT_EQ(date, moment.toString("yyyy.MM.dd HH:mm:ss")) << where;
      EXPECT_EQ(RestoreDateToStamp(date), stamp) << where;
    }
  }
}

TEST(BackupStamp, TimeTextFollowsRegionalValues) {
  RegionalFormats f;
  // The default formats give a 24-hour clock, a colon separator and hours with a leading zero.
  EXPECT_EQ(timeText(f, QTime(21, 5, 7)), "21:05:07");
  f.timeSeparator = ".";
  f.hourLeadingZero = false;
  EXPECT_EQ(timeText(f, QTime(9, 5, 7)), "9.05.07");
  f = twelveHour();
  // On a 12-hour clock, the hour 0 is written as 12 AM and noon as 12 PM.
  EXPECT_EQ(timeText(f, QTime(0, 1, 2)), "12:01:02 AM");
  EXPECT_EQ(timeText(f, QTime(12, 0, 0)), "12:00:00 PM");
  f.designatorFirst = true;
  EXPECT_EQ(timeText(f, QTime(13, 0, 0)), "PM 13:00:00");
}

}  // namespace
