// The backup part: the window's backup run next to gbak and the plain services backup.
#include "fixture.h"

#include "ui/glowbutton.h"

#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>

#include <cstdio>

namespace bench {

// Times the window's backup run against gbak and a plain services backup over the same two
// databases, for each machine round asked for, then reports how long the tool's log came out.
void backupPart(const Work& work, TForm1& form, BenchDialogs& dialogs, int repeat, const Machines& machines) {
  std::printf("\n== backup of CBASE.FDB (%.0f MB) and GBASE.FDB (%.0f MB)\n",
              double(QFileInfo(work.db + "/CBASE.FDB").size()) / 1e6,
              double(QFileInfo(work.db + "/GBASE.FDB").size()) / 1e6);
  ToolCost cost;
  // Each tool run starts from an empty backup folder, so every click writes a whole new set;
  // timedClick throws unless the last dialog shows the success message.
  const auto toolRun = [&] {
    emptyFolder(work.bk);
    form.Edit1->setText(work.db);
    form.Edit2->setText(work.bk);
    return timedClick(form, form.AdvGlowButton2, dialogs, QStringLiteral("Резервное копирование успешно завершено."),
                      cost);
  };
  const auto gbakRun = [&] {
    emptyFolder(work.gbakBk);
    return seconds([&] {
      for (const char* name : {"CBASE", "GBASE"})
        tool("gbak", QStringList{"-b", "-v", "-se", "localhost:service_mgr"} + credentials() +
                         QStringList{QStringLiteral("%1/%2.FDB").arg(work.db, name),
                                     QStringLiteral("%1/%2.FBK").arg(work.gbakBk, name)});
    });
  };
  // The same services backup without the verbose option, so the server sends no progress lines:
  // the lower bound the other two are measured against.
  const auto floorRun = [&] {
    emptyFolder(work.floorBk);
    return seconds([&] {
      for (const char* name : {"CBASE", "GBASE"})
        tool("fbsvcmgr", serviceCredentials() + QStringList{"action_backup", "dbname",
                                                            QStringLiteral("%1/%2.FDB").arg(work.db, name), "bkp_file",
                                                            QStringLiteral("%1/%2.FBK").arg(work.floorBk, name)});
    });
  };
  eachMachine(machines, [&] {
    // Reset for each machine round, since only toolRun's clicks feed it and print should cover
    // that round alone.
    cost = ToolCost{};
    compare({{"tool: backup run through the window", toolRun},
             {"gbak -b -v -se localhost:service_mgr", gbakRun},
             {"services backup, not verbose (floor)", floorRun}},
            repeat);
    cost.print();
  });
  const QStringList log = form.mBackup->toPlainText().split('\n');
  // The CBASE count is the index of the log's first empty line less two; with no empty line,
  // indexOf gives -1 and -3 is printed.
  std::printf("  the tool's log: %lld lines (%lld server lines of CBASE.FDB)\n", static_cast<long long>(log.size()),
              static_cast<long long>(log.indexOf(QString()) - 2));
  // work.bk is not emptied here, so the tool's last set stays in it.
  emptyFolder(work.gbakBk);
  emptyFolder(work.floorBk);
}

}  // namespace bench
