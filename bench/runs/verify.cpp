// The verify part: basekeep-cli verify next to gbak restoring into scratch databases.
#include "fixture.h"

#include "backup/backupnaming.h"
#include "restore/verifyrun.h"

#include <QFileInfo>

#include <cstdio>

namespace bench {

// Times one backup set's verify four ways in compare's rotated rounds, once per machine round
// asked for. If the backup folder holds no set, backupSet first makes one through the window.
void verifyPart(const Work& work, TForm1& form, int repeat, const Machines& machines) {
  const QString date = backupSet(work, form);
  const QString stamp = RestoreDateToStamp(date);
  // Bare file names, CBASE first and then GBASE. The gbak loop joins them to work.bk, and
  // verifyRun takes them together with work.bk.
  const QStringList files{QFileInfo(BackupFileName(work.bk, cbaseName, stamp)).fileName(),
                          QFileInfo(BackupFileName(work.bk, gbaseName, stamp)).fileName()};
  std::printf("\n== verify of the set of %s (CBASE %.0f MB, GBASE %.0f MB of backup)\n", qPrintable(date),
              double(QFileInfo(work.bk + '/' + files[0]).size()) / 1e6,
              double(QFileInfo(work.bk + '/' + files[1]).size()) / 1e6);
  // The scratch databases go beside the databases of db_path.
  const QString scratch = fb::serverFolder(work.root + "/verify-scratch");
  const QString gbakScratch = fb::serverFolder(work.root + "/verify-gbak");
  const QString ini = work.root + "/verify-bench.ini";
  QFile settings(ini);
  // The ini is rewritten on each call. It points db_path at scratch, so the CLI creates its
  // scratch databases there, and backup_path at the set's folder.
  if (!settings.open(QIODevice::WriteOnly) ||
      settings.write(QStringLiteral("[main]\ndb_path=%1\nbackup_path=%2\n").arg(scratch, work.bk).toUtf8()) < 0)
    fail("cannot write " + ini);
  settings.close();

  const auto toolRun = [&] { return seconds([&] { tool(BASEKEEP_CLI, {"--ini", ini, "verify", "--date", date}); }); };
  // Each call builds a new contender. verbose is copied because this call returns before the
  // contender runs.
  const auto gbakRun = [&](bool verbose) {
    return [&, verbose] {
      return seconds([&] {
        for (const QString& file : files) {
          // Names the scratch database after the name's first five characters, e.g. "CBASE_….FBK"
          // gives "CBASE.FDB".
          const QString target = gbakScratch + '/' + file.left(5) + ".FDB";
          QStringList arguments{"-c"};
          if (verbose) arguments << "-v";
          tool("gbak", arguments + QStringList{"-p", "4096", "-se", "localhost:service_mgr"} + credentials() +
                           QStringList{work.bk + '/' + file, target});
          // Removing each restored file keeps the scratch folder empty between runs. A failed
          // removal stops the benchmark.
          if (!QFile::remove(target)) fail("cannot delete " + target);
        }
      });
    };
  };
  // The same steps in this process: the program's own start-up left out.
  FbRestoreService service;
  service.LibraryName = FBCLIENT_REAL;
  const auto stepsRun = [&] {
    // Runs verifyRun's database steps on this thread with their lines discarded, reusing one
    // service across rounds.
    return stepSeconds(verifyRun(service, work.bk, scratch, stamp, files, Credentials{user, password, {}}));
  };
  eachMachine(machines, [&] {
    compare({{"tool: basekeep-cli verify --date", toolRun},
             {"gbak -c -v -p 4096 -se localhost:service_mgr, delete", gbakRun(true)},
             {"gbak -c -p 4096 -se localhost:service_mgr, delete", gbakRun(false)},
             {"verify steps in this process, no program start", stepsRun}},
            repeat);
  });
  // Any name printed here is a scratch file that some contender left behind.
  std::printf("  files left in the scratch folders: %s\n",
              qPrintable((QDir(scratch).entryList(QDir::Files) + QDir(gbakScratch).entryList(QDir::Files)).join(' ')));
}

}  // namespace bench
