#include "cli/prune.h"

#include <gtest/gtest.h>

#include "../support/printers.h"

namespace {

QStringList set(const QString& stamp) { return {"CBASE_" + stamp + ".FBK", "GBASE_" + stamp + ".FBK"}; }

// Prune deletes whole old sets and nothing else, whatever the folder holds.
TEST(Prune, DeletesTheFilesOfOldSetsOnly) {
  const QString day1 = "01022023_101010";
  const QString day2 = "02022023_101010";
  const QString day3 = "03022023_101010";
  struct Case {
    const char* name;
    QStringList names;
    int keep;
    QSet<QString> held;
    QStringList deleted;
    QStringList strays;
  };
  const std::vector<Case> cases = {
      {"keep the newest of three", set(day3) + set(day1) + set(day2), 1, {}, set(day1) + set(day2), {}},
      {"keep more than there are", set(day1) + set(day2), 5, {}, {}, {}},
      {"a set a backup run holds", set(day1) + set(day2) + set(day3), 1, {day1}, set(day2), {}},
      {"files of no complete set",
       QStringList{"CBASE_" + day1 + ".FBK", "GBASE_" + day2 + ".FBK", "cbase_" + day1 + ".FBK",
                   "GBASE_" + day1 + ".fbk", "CBASE_" + day2 + ".fbk"} +
           set(day3),
       1,
       {},
       {},
       {"CBASE_" + day1 + ".FBK", "GBASE_" + day2 + ".FBK", "cbase_" + day1 + ".FBK", "GBASE_" + day1 + ".fbk",
        "CBASE_" + day2 + ".fbk"}},
      {"two old sets of one date share a file",
       set(day1) + QStringList{"CBASE_CBASE_" + day1 + ".FBK"} + set(day2),
       1,
       {},
       set(day1) + QStringList{"CBASE_CBASE_" + day1 + ".FBK"},
       {}},
      {"two newest sets of one date are kept together",
       set(day1) + set(day2) + QStringList{"CBASE_CBASE_" + day2 + ".FBK"},
       1,
       {},
       set(day1),
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const PrunePlan plan = planPrune(c.names, c.keep, c.held);
    QStringList deleted = plan.files();
    QStringList expected = c.deleted;
    deleted.sort();
    expected.sort();
    EXPECT_EQ(deleted, expected);
    EXPECT_EQ(plan.strays, c.strays);
    for (const ListedSet& kept : plan.kept) {
      EXPECT_FALSE(deleted.contains(kept.cbase));
      EXPECT_FALSE(deleted.contains(kept.gbase));
    }
  }
}

}  // namespace
