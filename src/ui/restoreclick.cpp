#include "backup/backupnaming.h"
#include "core/credentials.h"
#include "core/environment.h"
#include "core/folderlock.h"
#include "core/folders.h"
#include "core/settings.h"
#include "restore/catalogue.h"
#include "restore/restorerun.h"
#include "ui/glowbutton.h"
#include "ui/mainwindow.h"

#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>

void TForm1::AdvGlowButton4Click() {
  const QString backups = Edit3->text();
  const QString destination = Edit4->text();
  if (const std::optional<CheckFailure> refused = restoreCheck(
          backups, destination, ListBox1->count(), ListBox1->currentRow() >= 0 && !ListBox1->selectedItems().isEmpty()))
    return checkFailed(refused->text);
  lastRunErrors_.clear();
  const QString stamp = RestoreDateToStamp(ListBox1->currentItem()->text());
  Folders{destination, backups}.saveForRestore();
  // The files the listing found, as long as it is of the folder in the field.
  const QStringList listed = sameFile(FileListBox1->folder(), backups) ? FileListBox1->names() : QStringList();
  // The swap is the destination's only business while it lasts; a window
  // does not wait for another run to end.
  const FolderLock hold(destination, FolderLock::Role::Databases, FolderLock::Mode::Exclusive, 0);
  RunSteps run = restoreRun(pFIBRestoreService1, backups, destination, stamp, listed, siteCredentials());
  if (!hold.held()) failEachStep(run, hold.refusal());
  startLog(mRestore);
  AdvGlowButton4->setEnabled(false);
  runSteps(mRestore, run);
  AdvGlowButton4->setEnabled(true);
}
