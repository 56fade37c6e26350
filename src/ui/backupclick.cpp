#include "backup/backuprun.h"
#include "core/environment.h"
#include "core/settings.h"
#include "core/startup.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QLineEdit>
#include <QPlainTextEdit>

void TForm1::Button1Click() {
  lastRunErrors_.clear();
  AdvGlowButton2->setEnabled(false);
  const QString databases = Edit1->text();
  const QString backups = Edit2->text();
  const QString sep = separator();
  const auto check = [&](bool failed, const QString& text) {
    if (!failed) return false;
    checkFailed(text);
    AdvGlowButton2->setEnabled(true);
    return true;
  };
  if (check(databases.isEmpty(), QStringLiteral("Укажите путь к файлам баз данных.")) ||
      check(backups.isEmpty(), QStringLiteral("Укажите путь для размещения резервных копий.")) ||
      check(!fileExists(databases + sep + cbaseName),
            QStringLiteral("Файл базы данных CBASE.FDB не найден.\rУкажите правильный путь к файлам баз данных.")) ||
      check(!fileExists(databases + sep + gbaseName),
            QStringLiteral("Файл базы данных GBASE.FDB не найден.\rУкажите правильный путь к файлам баз данных.")))
    return;
  try {
    WriteSetting(QStringLiteral("main"), QStringLiteral("db_path"), databases);
    WriteSetting(QStringLiteral("main"), QStringLiteral("backup_path"), backups);
  } catch (...) {
    // The error is still reported, but the tool stays usable.
    AdvGlowButton2->setEnabled(true);
    throw;
  }
  // Held until both steps have ended, so that no other run writes this set.
  const BackupSetReservation set(backups, formats_, clock_);
  const RunSteps run = backupRun(pFIBBackupService1, databases, backups, set);
  startLog(mBackup, run.title);
  runSteps(mBackup, run);
  AdvGlowButton2->setEnabled(true);
}
