// The restore part: the window's safe restore next to gbak, the plain services
// restore, the tool's own steps without a window and the service client alone.
#include "fixture.h"

#include "backup/backupnaming.h"
#include "ui/glowbutton.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>

#include <cstdio>

#include <unistd.h>

namespace bench {

void restorePart(const Work& work, TForm1& form, BenchDialogs& dialogs, int repeat, const Machines& machines) {
  const QString date = backupSet(work, form);
  const QString stamp = RestoreDateToStamp(date);
  std::printf("\n== restore of the set of %s (CBASE %.0f MB, GBASE %.0f MB of backup)\n", qPrintable(date),
              double(QFileInfo(BackupFileName(work.bk, cbaseName, stamp)).size()) / 1e6,
              double(QFileInfo(BackupFileName(work.bk, gbaseName, stamp)).size()) / 1e6);
  const QString elsewhere = fb::serverFolder(work.root + "/catalogue-empty");
  ToolCost cost;
  const auto toolRun = [&] {
    // The listing is read again only when it is pointed at another folder.
    dialogs.folder = QUrl::fromLocalFile(elsewhere);
    form.AdvGlowButton5Click();
    dialogs.folder = QUrl::fromLocalFile(work.bk);
    form.AdvGlowButton5Click();
    const auto items = form.ListBox1->findItems(date, Qt::MatchExactly);
    if (items.isEmpty()) fail("the catalogue does not list " + date);
    form.ListBox1->setCurrentItem(items.first());
    form.Edit4->setText(work.toolDest);
    return timedClick(form, form.AdvGlowButton4, dialogs, QStringLiteral("Восстановление успешно завершено."), cost);
  };
  const auto gbakRun = [&] {
    return seconds([&] {
      for (const QString& name : {cbaseName, gbaseName})
        tool("gbak", QStringList{"-rep", "-v", "-p", "4096", "-se", "localhost:service_mgr"} + credentials() +
                         QStringList{BackupFileName(work.bk, name, stamp), work.gbakDest + '/' + name});
    });
  };
  const auto floorRun = [&] {
    return seconds([&] {
      for (const QString& name : {cbaseName, gbaseName})
        tool("fbsvcmgr", serviceCredentials() +
                             QStringList{"action_restore", "bkp_file", BackupFileName(work.bk, name, stamp), "dbname",
                                         work.floorDest + '/' + name, "res_replace", "res_page_size", "4096"});
    });
  };
  // Where the tool's time goes: the tool's own restore steps (the safe
  // restore) on this thread with no window, and the same service client
  // restoring into a new file without the safe mechanism.
  StepSink quiet;
  FbRestoreService service;
  service.LibraryName = FBCLIENT_REAL;
  const QString stepsDest = fb::serverFolder(work.root + "/core-dest");
  const QStringList listed = QDir(work.bk).entryList({"*.FBK"}, QDir::Files);
  const auto stepsRun = [&] {
    return stepSeconds(restoreRun(service, work.bk, stepsDest, stamp, listed, Credentials{user, password, {}}));
  };
  const auto newFileRun = [&] {
    prepareRestoreService(service, Credentials{user, password, {}});
    service.Options = FbRestoreService::CreateNewDB;
    const auto newFile = [&](const QString& name) { return stepsDest + '/' + name + ".new"; };
    const double took = seconds([&] {
      for (const QString& name : {cbaseName, gbaseName}) {
        service.BackupFile = QStringList{BackupFileName(work.bk, name, stamp)};
        service.DatabaseName = QStringList{newFile(name)};
        ServiceAttachment attachment(service);
        runServerSequence(service, quiet);
        attachment.close();
      }
    });
    // Gone before the next contender starts: two large files left behind
    // made whichever run came next measurably slower.
    for (const QString& name : {cbaseName, gbaseName}) QFile::remove(newFile(name));
    ::sync();
    return took;
  };
  // The untimed round also puts a database in each destination, so that every
  // timed run replaces one.
  eachMachine(machines, [&] {
    cost = ToolCost{};
    compare({{"tool: safe restore run through the window", toolRun},
             {"gbak -rep -v -p 4096 -se localhost:service_mgr", gbakRun},
             {"services restore, replace, not verbose", floorRun},
             {"the tool's restore steps, no window", stepsRun},
             {"service client, restore into a new file, no window", newFileRun}},
            repeat);
    cost.print();
  });

  const QString count = "SELECT COUNT(*) FROM BIG4";
  const QString original = fb::value(work.db + "/CBASE.FDB", count);
  const QString restored = fb::value(work.toolDest + "/CBASE.FDB", count);
  std::printf("  check: BIG4 rows original %s, restored by the tool %s; page size %s; files left: %s\n",
              qPrintable(original), qPrintable(restored),
              qPrintable(fb::value(work.toolDest + "/CBASE.FDB", "SELECT MON$PAGE_SIZE FROM MON$DATABASE")),
              qPrintable(QDir(work.toolDest).entryList(QDir::Files).join(' ')));
  if (original.isEmpty() || original != restored) fail("the restored database differs");
}

}  // namespace bench
