#include "cli/prune.h"

#include "backup/backupnaming.h"
#include "backup/backupset.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <optional>

#include "../support/printers.h"

namespace {

QStringList set(const QString& stamp) { return {"CBASE_" + stamp + ".FBK", "GBASE_" + stamp + ".FBK"}; }

QStringList stamps(const QList<ListedSet>& sets) {
  QStringList stamps;
  for (const ListedSet& set : sets) stamps.append(set.stamp);
  return stamps;
}

// The clock the tests pin: 1 March 2023, noon.
const QDateTime now(QDate(2023, 3, 1), QTime(12, 0, 0));
const QString day1 = "01022023_101010";
const QString day2 = "02022023_101010";
const QString day3 = "03022023_101010";
const QString planted1 = "01012099_000000";
const QString planted2 = "02012099_000000";
const QString withinHour = "01032023_130000";  // exactly an hour past the clock
const QString pastHour = "01032023_130001";
const QString noDate = "99022023_101010";  // "2023.02.99" sorts after every real February set

// Prune deletes whole old sets of the past and nothing else, whatever the
// folder holds, and never the newest set of the past.
TEST(Prune, DeletesTheFilesOfOldSetsOnly) {
  const QString future = "dated in the future";
  const QString writing = "a backup run is writing it";
  struct Case {
    const char* name;
    QStringList names;
    int keep;
    QSet<QString> held;
    QStringList deleted;    // files
    QStringList kept;       // stamps
    QStringList leftAlone;  // "stamp: reason"
    QStringList strays;
  };
  const std::vector<Case> cases = {
      {"keep the newest of three", set(day3) + set(day1) + set(day2), 1, {}, set(day1) + set(day2), {day3}, {}, {}},
      {"keep more than there are", set(day1) + set(day2), 5, {}, {}, {day1, day2}, {}, {}},
      {"an older set a backup run holds",
       set(day1) + set(day2) + set(day3),
       1,
       {day1},
       set(day2),
       {day3},
       {day1 + ": " + writing},
       {}},
      {"the newest set a backup run holds is not counted",
       set(day1) + set(day2),
       1,
       {day2},
       {},
       {day1},
       {day2 + ": " + writing},
       {}},
      {"files of no complete set",
       QStringList{"CBASE_" + day1 + ".FBK", "GBASE_" + day2 + ".FBK", "cbase_" + day1 + ".FBK",
                   "GBASE_" + day1 + ".fbk", "CBASE_" + day2 + ".fbk"} +
           set(day3),
       1,
       {},
       {},
       {day3},
       {},
       {"CBASE_" + day1 + ".FBK", "GBASE_" + day2 + ".FBK", "cbase_" + day1 + ".FBK", "GBASE_" + day1 + ".fbk",
        "CBASE_" + day2 + ".fbk"}},
      {"two old sets of one date share a file",
       set(day1) + QStringList{"CBASE_CBASE_" + day1 + ".FBK"} + set(day2),
       1,
       {},
       set(day1) + QStringList{"CBASE_CBASE_" + day1 + ".FBK"},
       {day2},
       {},
       {}},
      {"two newest sets of one date are kept together",
       set(day1) + set(day2) + QStringList{"CBASE_CBASE_" + day2 + ".FBK"},
       1,
       {},
       set(day1),
       {day2, day2},
       {},
       {}},
      {"planted sets dated 2099 next to three real ones",
       set(planted1) + set(planted2) + set(day1) + set(day2) + set(day3),
       2,
       {},
       set(day1),
       {day2, day3},
       {planted1 + ": " + future, planted2 + ": " + future},
       {}},
      {"keep more than there are real sets",
       set(planted1) + set(day1) + set(day2),
       5,
       {},
       {},
       {day1, day2},
       {planted1 + ": " + future},
       {}},
      {"only sets dated in the future",
       set(planted1) + set(planted2),
       1,
       {},
       {},
       {},
       {planted1 + ": " + future, planted2 + ": " + future},
       {}},
      {"an hour past the clock counts, a second more does not",
       set(day1) + set(withinHour) + set(pastHour),
       1,
       {},
       set(day1),
       {withinHour},
       {pastHour + ": " + future},
       {}},
      {"a name that holds no valid date",
       set(day1) + set(day2) + set(noDate),
       1,
       {},
       set(day1),
       {day2},
       {noDate + ": its name holds no valid date"},
       {}},
      {"held newest and planted future sets together",
       set(day1) + set(day2) + set(day3) + set(planted1),
       1,
       {day3},
       set(day1),
       {day2},
       {day3 + ": " + writing, planted1 + ": " + future},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrunePlan plan = planPrune(c.names, c.keep, c.held, now);
    QStringList deleted = plan.files();
    QStringList expected = c.deleted;
    deleted.sort();
    expected.sort();
    EXPECT_EQ(deleted, expected);
    EXPECT_EQ(stamps(plan.kept), c.kept);
    QStringList leftAlone;
    for (const LeftAloneSet& left : plan.leftAlone) leftAlone.append(left.set.stamp + ": " + left.reason);
    EXPECT_EQ(leftAlone, c.leftAlone);
    EXPECT_EQ(plan.strays, c.strays);
    for (const ListedSet& kept : plan.kept) {
      EXPECT_FALSE(deleted.contains(kept.cbase));
      EXPECT_FALSE(deleted.contains(kept.gbase));
    }
  }
}

// --latest takes the newest set of the past, never one dated ahead of the clock.
TEST(Prune, LatestSetIsTheNewestOfThePast) {
  struct Case {
    const char* name;
    QStringList names;
    std::optional<QString> latest;
  };
  const std::vector<Case> cases = {
      {"the newest", set(day1) + set(day3) + set(day2), day3},
      {"planted sets dated 2099", set(planted2) + set(day1) + set(planted1) + set(day2), day2},
      {"an hour past the clock", set(day1) + set(withinHour), withinHour},
      {"more than an hour past the clock", set(day1) + set(pastHour), day1},
      {"a name that holds no valid date", set(day1) + set(noDate), day1},
      {"only sets dated in the future", set(planted1) + set(pastHour), std::nullopt},
      {"no set", {}, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::optional<ListedSet> latest = latestSet(c.names, now);
    EXPECT_EQ(latest ? std::optional<QString>(latest->stamp) : std::nullopt, c.latest);
  }
}

// A set named by its date is taken whatever its date, with a word when it
// lies ahead of the clock; a date of no complete set is refused.
TEST(Prune, SetNamedByItsDate) {
  struct Case {
    const char* name;
    QString date;
    std::optional<QString> stamp;
    bool notice;
  };
  const QStringList names = set(day1) + set(planted1) + QStringList{"CBASE_" + day2 + ".FBK"};
  const std::vector<Case> cases = {
      {"a set of the past", "2023.02.01 10:10:10", day1, false},
      {"a set dated 2099", "2099.01.01 00:00:00", planted1, true},
      {"a set without its GBASE_ file", "2023.02.02 10:10:10", std::nullopt, false},
      {"no such set", "2023.02.04 10:10:10", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SetChoice choice = chooseSet(names, c.date, now, "F");
    EXPECT_EQ(choice.set ? std::optional<QString>(choice.set->stamp) : std::nullopt, c.stamp);
    EXPECT_EQ(choice.refusal.isEmpty(), c.stamp.has_value()) << choice.refusal.toStdString();
    EXPECT_EQ(!choice.notice.isEmpty(), c.notice);
  }
}

// The stamps of fresh reservation files are held; the run lock, other names
// and a reservation left for more than a day are not.
TEST(Prune, HeldStampsAreFreshReservations) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto touch = [&dir](const QString& name, const QDateTime& modified) {
    QFile file(dir.path() + '/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
  };
  const QDateTime clock = QDateTime::currentDateTime();
  touch(BackupSetReservation::lockFileName(day1), clock.addSecs(-60));
  touch(BackupSetReservation::lockFileName(day2), clock.addDays(-2));
  touch(".basekeep-cli.lock", clock);
  touch(".basekeep-backups.lock", clock);
  touch(".basekeep-databases.lock", clock);
  touch("basekeep-" + day3 + ".lock", clock);
  EXPECT_EQ(BackupSetReservation::heldStamps(dir.path(), clock), QSet<QString>{day1});
  EXPECT_EQ(BackupSetReservation::heldStamps(dir.path(), clock.addDays(3)), QSet<QString>{});
}

}  // namespace
