/*
 * Checks the pruning of backup sets. planPrune takes a listing of file names, the number to keep,
 * the stamps held by backup runs, the clock and a proof callback. It pairs CBASE_ and GBASE_ files
 * into sets, leaves alone held, future-dated and undated sets, and counts only proven sets toward
 * the number to keep. It returns the files to delete, the kept stamps, the left-alone sets with
 * reasons, the stray files and any reason nothing is deleted. proveSet judges a set on disk,
 * deleteSets carries out a plan, and latestSet, chooseSet and BackupSetReservation::heldStamps
 * pick sets and find held ones, all against a pinned clock.
 */
#include "cli/prune.h"

#include "backup/backupnaming.h"
#include "backup/backupset.h"
#include "backup/checksums.h"

#include <QDir>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <filesystem>
#include <functional>
#include <optional>

#include "../support/printers.h"

namespace {

// Gives the two names of one complete set; set(day1) is CBASE_01022023_101010.FBK and
// GBASE_01022023_101010.FBK.
QStringList set(const QString& stamp) { return {"CBASE_" + stamp + ".FBK", "GBASE_" + stamp + ".FBK"}; }

// A proof callback that calls every set whole, so only dates, holds and the number to keep decide.
SetProof proven(const ListedSet&) { return {SetProof::State::Proven, {}}; }

// Lists stamps in the plan's order; kept lists are compared in that order, which the cases give
// oldest first.
QStringList stamps(const QList<ListedSet>& sets) {
  QStringList stamps;
  for (const ListedSet& set : sets) stamps.append(set.stamp);
  return stamps;
}

/// Checks what a plan deletes, in any order, and the stamps it keeps.
void expectDeletedAndKept(const PrunePlan& plan, QStringList deleted, const QStringList& kept) {
  // Deletion order does not matter here, so both file lists are sorted before comparing, while
  // kept stamps are compared as the plan orders them.
  QStringList planned = plan.files();
  planned.sort();
  deleted.sort();
  EXPECT_EQ(planned, deleted);
  EXPECT_EQ(stamps(plan.kept), kept);
}

// The clock the tests pin: 1 March 2023, noon.
const QDateTime now(QDate(2023, 3, 1), QTime(12, 0, 0));
// Stamps are ddMMyyyy_HHmmss: day1 to day3 are 1 to 3 February 2023 at 10:10:10, all before the
// clock, and planted1 and planted2 lie in 2099.
const QString day1 = "01022023_101010";
const QString day2 = "02022023_101010";
const QString day3 = "03022023_101010";
const QString planted1 = "01012099_000000";
const QString planted2 = "02012099_000000";
const QString withinHour = "01032023_130000";  // exactly an hour past the clock
// One second beyond the hour past the clock that still counts as the past.
const QString pastHour = "01032023_130001";
const QString noDate = "99022023_101010";  // "2023.02.99" sorts after every real February set

// Prune deletes whole old sets of the past and nothing else, whatever the
// folder holds, and never the newest set of the past.
TEST(Prune, DeletesTheFilesOfOldSetsOnly) {
  // These are the reasons planPrune gives for a set it leaves alone.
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
  // In the case of files of no complete set, the names fail to pair, by a lower-case prefix or by
  // the two files differing in the letter case of their extension, so all become strays and none
  // is deleted. CBASE_CBASE_ plus a stamp pairs with that date's GBASE_ file as a second set, so
  // two sets share one file and go or stay together; the newest such pair shows as day2 kept
  // twice. A held newest set is not counted, so day1 becomes the one kept.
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
    // c.keep plays the part of --keep; held, future-dated and undated sets are set aside before
    // the newest c.keep sets are chosen.
    const PrunePlan plan = planPrune(c.names, c.keep, c.held, now, proven);
    expectDeletedAndKept(plan, c.deleted, c.kept);
    QStringList leftAlone;
    // Left-alone sets are compared as "stamp: reason", in the plan's order.
    for (const LeftAloneSet& left : plan.leftAlone) leftAlone.append(left.set.stamp + ": " + left.reason);
    EXPECT_EQ(leftAlone, c.leftAlone);
    EXPECT_EQ(plan.strays, c.strays);
    // No file of a kept set may appear in the delete list, which matters where two sets share a
    // file.
    for (const ListedSet& kept : plan.kept) {
      EXPECT_FALSE(plan.files().contains(kept.cbase));
      EXPECT_FALSE(plan.files().contains(kept.gbase));
    }
  }
}

// Only sets their checksum files show whole count toward --keep: a pair
// without proof is left alone with its reason and never pushes a proven set
// out; a set of before checksum files goes only once enough proven sets are
// newer; with too few proven sets nothing goes, and the plan says why.
TEST(Prune, OnlyProvenSetsCountAndOthersAreNeverWhyOneGoes) {
  using State = SetProof::State;
  // Unrecorded covers sets from before checksum files, or before those files held sizes. Such a
  // set does not count toward --keep, but goes when it is older than the kept proven sets;
  // Unproven sets stay, with their reason.
  const SetProof noSums{State::Unrecorded, "no checksum file"};
  const SetProof noSizes{State::Unrecorded, "the checksum file records no sizes"};
  // The file has 10240 bytes on disk against a recorded 34603008, that is, 10 KiB against 33 MiB.
  const SetProof cut{State::Unproven, "GBASE_" + day2 + ".FBK is 10240 bytes, the checksum file says 34603008"};
  const SetProof unusable{State::Unproven, "the checksum file is unusable: it holds a line that is no checksum"};
  const QString twin = "CBASE_CBASE_" + day1 + ".FBK";
  const SetProof twinUnnamed{State::Unproven, "the checksum file names no " + twin};
  // How the reason starts when no set at all is proven, including when the folder holds no set.
  const char* none = "nothing is deleted: no set can be shown whole";
  struct Case {
    const char* name;
    QStringList names;
    int keep;
    QMap<QString, SetProof> proofs;  // by CBASE_ name; proven where not given
    QSet<QString> held;
    QStringList deleted;         // files
    QStringList kept;            // stamps
    QStringList leftAlone;       // "CBASE_ name: reason"
    const char* nothingDeleted;  // how the reason starts; nullptr when the count was reached
  };
  // c(stamp) is the CBASE_ name of a set, which keys the proofs.
  const auto c = [](const QString& stamp) { return "CBASE_" + stamp + ".FBK"; };
  // In the case with fewer proven sets than to keep, only day2 is proven against a keep of 2, so
  // nothing is deleted: day2 stays as kept, and both Unrecorded sets are listed as left alone with
  // their own reasons. In the case of a date with a set left alone, the twin CBASE_CBASE_ set is
  // Unproven, so day1's ordinary set, which shares its GBASE_ file, stays too with a reason of its
  // own.
  const std::vector<Case> cases = {
      {"a newer pair without a checksum file",
       set(day1) + set(day2),
       1,
       {{c(day2), noSums}},
       {},
       {},
       {day1},
       {c(day2) + ": no checksum file"},
       nullptr},
      {"a newer pair cut short",
       set(day1) + set(day2),
       1,
       {{c(day2), cut}},
       {},
       {},
       {day1},
       {c(day2) + ": " + cut.reason},
       nullptr},
      {"newer sets without proof do not push the older proven ones out",
       set(day1) + set(day2) + set(day3),
       2,
       {{c(day3), cut}},
       {},
       {},
       {day1, day2},
       {c(day3) + ": " + cut.reason},
       nullptr},
      {"sets of before checksum files and sizes go when older than the kept",
       set(day1) + set(day2) + set(day3),
       1,
       {{c(day1), noSums}, {c(day2), noSizes}},
       {},
       set(day1) + set(day2),
       {day3},
       {},
       nullptr},
      {"an older set without proof for another reason stays",
       set(day1) + set(day2) + set(day3),
       1,
       {{c(day1), unusable}},
       {},
       set(day2),
       {day3},
       {c(day1) + ": " + unusable.reason},
       nullptr},
      {"fewer proven sets than to keep",
       set(day1) + set(day2) + set(day3),
       2,
       {{c(day1), noSums}, {c(day3), noSums}},
       {},
       {},
       {day2},
       {c(day1) + ": no checksum file", c(day3) + ": no checksum file"},
       "nothing is deleted: only 1 set can be shown whole, fewer than the 2 to keep"},
      {"no proven set",
       set(day1) + set(day2),
       1,
       {{c(day1), noSums}, {c(day2), cut}},
       {},
       {},
       {},
       QStringList{c(day1) + ": no checksum file", c(day2) + ": " + cut.reason},
       none},
      {"no set at all", {}, 1, {}, {}, {}, {}, {}, none},
      {"a date with a set left alone keeps all its files",
       set(day1) + QStringList{twin} + set(day2),
       1,
       {{twin, twinUnnamed}},
       {},
       {},
       {day2},
       {c(day1) + ": another set of its date is left alone", twin + ": " + twinUnnamed.reason},
       nullptr},
      {"a held set and a future one are not judged",
       set(day1) + set(day2) + set(day3) + set(planted1),
       1,
       {{c(day1), noSums}},
       {day3},
       set(day1),
       {day2},
       {c(day3) + ": a backup run is writing it", c(planted1) + ": dated in the future"},
       nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    QStringList asked;
    // The callback records which sets planPrune asks about and answers from the case's proofs,
    // Proven where none is given.
    const PrunePlan plan = planPrune(test.names, test.keep, test.held, now, [&](const ListedSet& set) {
      asked.append(set.cbase);
      return test.proofs.value(set.cbase, SetProof{State::Proven, {}});
    });
    expectDeletedAndKept(plan, test.deleted, test.kept);
    QStringList leftAlone;
    for (const LeftAloneSet& left : plan.leftAlone) leftAlone.append(left.set.cbase + ": " + left.reason);
    EXPECT_EQ(leftAlone, test.leftAlone);
    // nothingDeleted is null, not merely empty, when enough proven sets were found.
    if (test.nothingDeleted == nullptr)
      EXPECT_TRUE(plan.nothingDeleted.isNull()) << plan.nothingDeleted.toStdString();
    else
      EXPECT_TRUE(plan.nothingDeleted.startsWith(test.nothingDeleted)) << plan.nothingDeleted.toStdString();
    // Sets that are held or dated ahead are not even looked at.
    for (const QString& held : test.held) EXPECT_FALSE(asked.contains(c(held)));
    EXPECT_FALSE(asked.contains(c(planted1)));
  }
}

// A set is proven by its checksum file and its files' sizes alone: the file
// must name both files with a digest and a size, and each must be a plain
// file of one name of that size; anything else is said as the reason.
TEST(Prune, ProofOfASetComesFromItsChecksumFileAndItsFilesSizes) {
  using State = SetProof::State;
  const QString stamp = day1;
  const ListedSet listed{"CBASE_" + stamp + ".FBK", "GBASE_" + stamp + ".FBK", stamp};
  // This digest matches neither file's bytes, yet the baseline set is proven, so proof rests on
  // recorded names and sizes rather than on hashing the files.
  const QString digest(64, 'a');
  const QString sums = checksumFileName(stamp);
  struct Folder {
    QString path;
    void write(const QString& name, const QByteArray& bytes) const {
      QFile file(path + '/' + name);
      ASSERT_TRUE(file.open(QIODevice::WriteOnly));
      ASSERT_EQ(file.write(bytes), bytes.size());
    }
    /// Puts a second name of name beside it.
    void secondName(const QString& name) const {
      std::error_code failed;
      // A hard link named second gives the file another name; a failure is reported through failed
      // rather than thrown.
      std::filesystem::create_hard_link((path + '/' + name).toStdWString(), (path + "/second").toStdWString(), failed);
      ASSERT_FALSE(failed) << failed.message();
    }
  };
  // The set as a backup leaves it: 1000 and 3000 bytes, both recorded.
  const auto whole = [&](const Folder& folder) {
    // This is the baseline before each case changes it: both files are written, and both names are
    // recorded with a digest and their true sizes of 1000 and 3000.
    folder.write(listed.cbase, QByteArray(1000, 'c'));
    folder.write(listed.gbase, QByteArray(3000, 'g'));
    folder.write(sums, checksumText({{listed.cbase, digest}, {listed.gbase, digest}},
                                    {{listed.cbase, 1000}, {listed.gbase, 3000}}));
  };
  struct Case {
    const char* name;
    std::function<void(const Folder&)> change;
    State state;
    QString reason;  // how it starts
  };
  // Each case starts from the whole set and changes one thing, and reasons are compared by their
  // start only.
  const std::vector<Case> cases = {
      {"as the backup left it", [](const Folder&) {}, State::Proven, ""},
      {"no checksum file", [&](const Folder& f) { QFile::remove(f.path + '/' + sums); }, State::Unrecorded,
       "no checksum file"},
      {"a checksum file of before sizes were recorded",
       [&](const Folder& f) {
         // A digest for both files but no sizes at all marks an older file, so the set is
         // Unrecorded rather than Unproven.
         f.write(sums, checksumText({{listed.cbase, digest}, {listed.gbase, digest}}, {}));
       },
       State::Unrecorded, "the checksum file records no sizes"},
      {"the GBASE_ file cut to 10 KiB of a recorded 33 MiB",
       [&](const Folder& f) {
         // The recorded size is rewritten as well, so only the GBASE_ size disagrees, 10240 on
         // disk against 34603008.
         f.write(listed.gbase, QByteArray(10240, 'g'));
         f.write(sums, checksumText({{listed.cbase, digest}, {listed.gbase, digest}},
                                    {{listed.cbase, 1000}, {listed.gbase, 34603008}}));
       },
       State::Unproven, "GBASE_" + stamp + ".FBK is 10240 bytes, the checksum file says 34603008"},
      {"the CBASE_ file grown", [&](const Folder& f) { f.write(listed.cbase, QByteArray(1001, 'c')); }, State::Unproven,
       "CBASE_" + stamp + ".FBK is 1001 bytes, the checksum file says 1000"},
      {"a line that is no checksum", [&](const Folder& f) { f.write(sums, "not a checksum\n"); }, State::Unproven,
       "the checksum file is unusable: "},
      {"no digest of the GBASE_ file",
       [&](const Folder& f) {
         f.write(sums, checksumText({{listed.cbase, digest}}, {{listed.cbase, 1000}}));
       },
       State::Unproven, "the checksum file names no GBASE_" + stamp + ".FBK"},
      {"no size of the GBASE_ file",
       [&](const Folder& f) {
         // Sizes recorded for one file and not the other make the set Unproven, unlike a file with
         // no sizes at all.
         f.write(sums, checksumText({{listed.cbase, digest}, {listed.gbase, digest}}, {{listed.cbase, 1000}}));
       },
       State::Unproven, "the checksum file records no size of GBASE_" + stamp + ".FBK"},
      {"the GBASE_ file with a second name", [&](const Folder& f) { f.secondName(listed.gbase); }, State::Unproven,
       "GBASE_" + stamp + ".FBK is a file with 2 names (hard links)"},
      {"a folder under the GBASE_ file's name",
       [&](const Folder& f) {
         ASSERT_TRUE(QFile::remove(f.path + '/' + listed.gbase));
         // The file is removed first so that a folder can take its name.
         ASSERT_TRUE(QDir(f.path).mkdir(listed.gbase));
       },
       State::Unproven, "GBASE_" + stamp + ".FBK is a folder"},
  // Symbolic links and pipes in a folder are POSIX plants; Windows makes
  // neither for an ordinary user.
#ifndef _WIN32
      {"a link under the checksum file's name",
       [&](const Folder& f) {
         // The link's target holds a valid checksum text for the set, yet a checksum file reached
         // through a link is still unusable.
         f.write("elsewhere.sha256", checksumText({{listed.cbase, digest}, {listed.gbase, digest}},
                                                  {{listed.cbase, 1000}, {listed.gbase, 3000}}));
         ASSERT_TRUE(QFile::remove(f.path + '/' + sums));
         ASSERT_TRUE(QFile::link(f.path + "/elsewhere.sha256", f.path + '/' + sums));
       },
       State::Unproven, "the checksum file is unusable: "},
      {"the GBASE_ file a link to a file of its size",
       [&](const Folder& f) {
         // other has exactly the 3000 bytes recorded, so only being a link makes the GBASE_ file
         // unproven.
         f.write("other", QByteArray(3000, 'o'));
         ASSERT_TRUE(QFile::remove(f.path + '/' + listed.gbase));
         ASSERT_TRUE(QFile::link(f.path + "/other", f.path + '/' + listed.gbase));
       },
       State::Unproven, "GBASE_" + stamp + ".FBK is a symbolic link"},
      {"the CBASE_ file a pipe",
       [&](const Folder& f) {
         ASSERT_TRUE(QFile::remove(f.path + '/' + listed.cbase));
         // A named pipe under the CBASE_ file's name is reported as a special file.
         ASSERT_EQ(mkfifo(QFile::encodeName(f.path + '/' + listed.cbase).constData(), 0644), 0);
       },
       State::Unproven, "CBASE_" + stamp + ".FBK is a special file"},
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh folder for each case keeps one case's change out of the next.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const Folder folder{dir.path()};
    whole(folder);
    c.change(folder);
    const SetProof proof = proveSet(dir.path(), listed);
    EXPECT_EQ(proof.state, c.state) << proof.reason.toStdString();
    EXPECT_EQ(proof.reason.left(c.reason.size()), c.reason);
    // A reason is given exactly when the set is not proven.
    EXPECT_EQ(proof.reason.isEmpty(), c.state == State::Proven);
  }

  // The listing may spell the names in another letter case than the
  // checksum file records them.
  QTemporaryDir dir;
  const Folder folder{dir.path()};
  // The listing spells the extension .fbk while the checksum file records .FBK; with matching
  // sizes of 10 and 30, the set is still proven.
  const ListedSet lower{"CBASE_" + stamp + ".fbk", "GBASE_" + stamp + ".fbk", stamp};
  folder.write(lower.cbase, QByteArray(10, 'c'));
  folder.write(lower.gbase, QByteArray(30, 'g'));
  folder.write(
      sums, checksumText({{listed.cbase, digest}, {listed.gbase, digest}}, {{listed.cbase, 10}, {listed.gbase, 30}}));
  EXPECT_EQ(proveSet(dir.path(), lower).state, State::Proven) << proveSet(dir.path(), lower).reason.toStdString();
}

// Prune deletes a set's files only while each is a plain file of one name:
// a link or a second name put there after the plan stays, and so does the
// set, which is reported; its checksum file stays with it.
TEST(Prune, DeletesOnlyPlainFilesOfOneName) {
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const auto write = [&dir](const QString& name) {
    QFile file(dir.path() + '/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("x");
  };
  // Three complete sets, each with its checksum file, plus target, the file the symbolic link
  // below points at.
  for (const QString& stamp : {day1, day2, day3}) {
    for (const QString& name : set(stamp)) write(name);
    write(checksumFileName(stamp));
  }
  write("target");
  // The plan is made before any change: with a keep of 1, day1 and day2 go and day3 stays.
  const PrunePlan plan = planPrune(set(day1) + set(day2) + set(day3), 1, {}, now, proven);
  ASSERT_EQ(stamps(plan.deleted), (QStringList{day1, day2}));
  // Changed after the plan was made: a second name of one set's file, and
  // another's put under a link (a folder where only POSIX makes links).
  const QString day1File = dir.path() + "/CBASE_" + day1 + ".FBK";
  const QString day2File = dir.path() + "/CBASE_" + day2 + ".FBK";
  std::error_code failed;
  // A hard link made after the plan gives day1's CBASE_ file two names.
  std::filesystem::create_hard_link(day1File.toStdWString(), (dir.path() + "/second").toStdWString(), failed);
  ASSERT_FALSE(failed) << failed.message();
  ASSERT_TRUE(QFile::remove(day2File));
#ifdef _WIN32
  // On Windows, a folder takes the place of day2's CBASE_ file.
  ASSERT_TRUE(QDir().mkdir(day2File));
  const QString planted = "a folder";
#else
  // On POSIX, a symbolic link to target takes its place.
  ASSERT_TRUE(QFile::link(dir.path() + "/target", day2File));
  const QString planted = "a symbolic link";
#endif

  // There is one SetDeletion per planned set, in the plan's order, each carrying the failure for
  // the file it would not delete.
  const std::vector<SetDeletion> deletions = deleteSets(plan, dir.path(), false);
  ASSERT_EQ(deletions.size(), 2U);
  EXPECT_TRUE(deletions[0].failure.contains("CBASE_" + day1 + ".FBK: it is a file with 2 names"))
      << deletions[0].failure.toStdString();
  EXPECT_TRUE(deletions[1].failure.contains("CBASE_" + day2 + ".FBK: it is " + planted))
      << deletions[1].failure.toStdString();
  // Nothing is gone: both sets keep their GBASE_ files too, every checksum file stays, and second
  // and target remain. QDir::System lists special entries such as links as well.
  QStringList left = QDir(dir.path()).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
  QStringList expected =
      QStringList{checksumFileName(day1), checksumFileName(day2), checksumFileName(day3), "second", "target"} +
      set(day1) + set(day2) + set(day3);
  left.sort();
  expected.sort();
  EXPECT_EQ(left, expected);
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
    // noDate is skipped for having no valid date and pastHour for lying ahead, so with no set of
    // the past there is no latest.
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
  // day1 and planted1 are complete sets, while day2 has only its CBASE_ file.
  const QStringList names = set(day1) + set(planted1) + QStringList{"CBASE_" + day2 + ".FBK"};
  const std::vector<Case> cases = {
      {"a set of the past", "2023.02.01 10:10:10", day1, false},
      {"a set dated 2099", "2099.01.01 00:00:00", planted1, true},
      {"a set without its GBASE_ file", "2023.02.02 10:10:10", std::nullopt, false},
      {"no such set", "2023.02.04 10:10:10", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A set found by its exact date is chosen even when dated ahead, with a notice; a refusal
    // comes exactly when no complete set has that date.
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
  // Creates an empty file and sets its modification time, by which the cases below are judged held
  // or stale.
  const auto touch = [&dir](const QString& name, const QDateTime& modified) {
    QFile file(dir.path() + '/' + name);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_TRUE(file.setFileTime(modified, QFileDevice::FileModificationTime));
  };
  const QDateTime clock = QDateTime::currentDateTime();
  // A reservation a minute old is held; one two days old is not.
  touch(BackupSetReservation::lockFileName(day1), clock.addSecs(-60));
  touch(BackupSetReservation::lockFileName(day2), clock.addDays(-2));
  // The lock files of the run and of the folders, and a name with a stamp in another form, are not
  // reservations.
  touch(".basekeep-cli.lock", clock);
  touch(".basekeep-backups.lock", clock);
  touch(".basekeep-databases.lock", clock);
  touch("basekeep-" + day3 + ".lock", clock);
  EXPECT_EQ(BackupSetReservation::heldStamps(dir.path(), clock), QSet<QString>{day1});
  // Three days on, the minute-old reservation is also past a day old, so nothing is held: age is
  // measured against the clock passed in.
  EXPECT_EQ(BackupSetReservation::heldStamps(dir.path(), clock.addDays(3)), QSet<QString>{});
}

}  // namespace
