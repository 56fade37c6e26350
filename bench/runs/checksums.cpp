// The checksums part: what a set's checksum file costs a backup and a verify.
#include "fixture.h"

#include "backup/backuprun.h"
#include "backup/checksums.h"
#include "restore/catalogue.h"
#include "restore/verifyrun.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <cstdio>

namespace bench {

// Times the backup steps with and without the checksum file, then the verify steps with and
// without it, then the quick verify alone, all with no window.
void checksumsPart(const Work& work, int repeat, const Machines& machines) {
  std::printf("\n== what a set's checksum file costs (the tool's own steps, no window)\n");
  FbBackupService backupService;
  backupService.LibraryName = FBCLIENT_REAL;
  // Makes a contender for either setting: each run empties the backup folder, reserves a set
  // stamped with the current time and times the backup steps on this thread.
  const auto backupSteps = [&](bool checksums) {
    return [&, checksums] {
      emptyFolder(work.bk);
      const BackupSetReservation set(work.bk, RegionalFormats::fromSystem(),
                                     [] { return QDateTime::currentDateTime(); });
      return stepSeconds(backupRun(backupService, work.db, work.bk, set, Credentials{user, password, {}}, checksums));
    };
  };
  eachMachine(machines, [&] {
    compare({{"tool: backup steps, the set's checksum file written", backupSteps(true)},
             {"backup steps without a checksum file", backupSteps(false)}},
            repeat);
  });

  // A set with its checksum file for the verifies, and for the parts after.
  backupSteps(true)();
  const QStringList files = QDir(work.bk).entryList({"*.FBK"}, QDir::Files);
  // The set verified is the last one that setsByDate gives for the folder's files.
  const QString stamp = setsByDate(files).last().stamp;
  const QString sums = work.bk + '/' + checksumFileName(stamp);
  const QString scratch = fb::serverFolder(work.root + "/verify-scratch");
  FbRestoreService service;
  service.LibraryName = FBCLIENT_REAL;
  const auto verifySteps = [&] {
    return stepSeconds(verifyRun(service, work.bk, scratch, stamp, files, Credentials{user, password, {}}));
  };
  const auto uncheckedSteps = [&] {
    // Moving the checksum file aside makes verify run as if the set never had one; renaming it
    // back restores the set for the later rounds and parts.
    if (!QFile::rename(sums, sums + ".away")) fail("cannot move " + sums + " away");
    const double took = verifySteps();
    if (!QFile::rename(sums + ".away", sums)) fail("cannot put " + sums + " back");
    return took;
  };
  eachMachine(machines, [&] {
    compare({{"tool: verify steps, files checked against the checksums first", verifySteps},
             {"verify steps, the set without its checksum file", uncheckedSteps}},
            repeat);
  });
  std::vector<double> quick;
  // There are at least three rounds, even when repeat is smaller; the middle of the sorted times
  // is the median, index 1 of three.
  for (int round = 0; round < std::max(repeat, 3); ++round)
    quick.push_back(stepSeconds(quickVerifyRun(work.bk, stamp, files)));
  std::sort(quick.begin(), quick.end());
  std::printf("  verify --quick steps (checksums only): median %.2f s\n", quick[quick.size() / 2]);
}

}  // namespace bench
