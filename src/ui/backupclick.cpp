#include "backup/backuprun.h"
#include "core/credentials.h"
#include "core/folderlock.h"
#include "core/folders.h"
#include "core/settings.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QLineEdit>
#include <QPlainTextEdit>

void TForm1::Button1Click() {
  lastRunErrors_.clear();
  AdvGlowButton2->setEnabled(false);
  const QString databases = Edit1->text();
  const QString backups = Edit2->text();
  if (const std::optional<CheckFailure> refused = backupCheck(databases, backups)) {
    checkFailed(refused->text);
    AdvGlowButton2->setEnabled(true);
    return;
  }
  try {
    Folders{databases, backups}.saveForBackup();
  } catch (...) {
    // The error is still reported, but the tool stays usable.
    AdvGlowButton2->setEnabled(true);
    throw;
  }
  // Backups may share the database folder; a restore or a verify may not,
  // and a window does not wait for one to end.
  const FolderLock hold(databases, FolderLock::Role::Databases, FolderLock::Mode::Shared, 0);
  // Held until both steps have ended, so that no other run writes this set.
  const BackupSetReservation set(backups, formats_, clock_);
  RunSteps run = backupRun(pFIBBackupService1, databases, backups, set, siteCredentials());
  if (!hold.held()) failEachStep(run, hold.refusal());
  startLog(mBackup);
  runSteps(mBackup, run);
  AdvGlowButton2->setEnabled(true);
}
