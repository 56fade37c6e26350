#include "backup/backupnaming.h"
#include "backup/backupset.h"
#include "backup/servicestep.h"
#include "shell/environment.h"
#include "shell/glowbutton.h"
#include "shell/mainwindow.h"
#include "shell/settings.h"
#include "shell/startup.h"

#include <QLineEdit>
#include <QPlainTextEdit>

namespace {

const QString password = QStringLiteral("tinsewort");

}  // namespace

void TForm1::Button1Click() {
  bool errors = false;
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
  startLog(mBackup, QStringLiteral("backup of %1 into %2").arg(databases, backups));
  // Held until both steps have ended, so that no other run writes this set.
  const BackupSetReservation set(backups, formats_, clock_);
  const QString stamp = set.stamp();

  FbBackupService& service = pFIBBackupService1;
  for (const QString& database : {cbaseName, gbaseName}) {
    const QString backupFile = BackupFileName(backups, database, stamp);
    service.DatabaseName = databases + sep + database;
    service.BackupFile = QStringList{backupFile};
    service.Verbose = true;
    service.LoginPrompt = false;
    service.Params = QStringList{QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=") + password,
                                 QStringLiteral("sql_role_name=")};
    DatabaseStep step;
    step.database = database;
    step.startText = QStringLiteral("] Начинаем копирование базы %1.").arg(database);
    step.endText = QStringLiteral("] Резервное копирование базы %1 закончено.").arg(database);
    step.failureText = QStringLiteral("Ошибка при резервном копировании базы данных %1").arg(database);
    step.body = [&service, &set, backupFile](StepSink& sink) {
      if (!set.refusal().isEmpty()) throw Error(set.refusal());
      const QString tooLong = serverPathProblem(service.DatabaseName, backupFile);
      if (!tooLong.isEmpty()) throw Error(tooLong);
      try {
        service.setActive(true);
        sink.attached();
        service.ServiceStart();
        sink.started();
        while (!service.OutputFinished()) sink.line(service.NextOutputLine());
        sink.finished();
        service.setActive(false);
      } catch (const std::exception& error) {
        // Every step begins detached, whatever ended the last one. No file
        // of this stamp existed before the run, so whatever the server left
        // under the name is this step's and never a whole backup.
        service.detachQuietly();
        const QString discarded = discardFailedBackup(backupFile);
        if (discarded.isEmpty()) throw;
        throw Error(QString::fromUtf8(error.what()) + '\n' + discarded);
      } catch (...) {
        service.detachQuietly();
        discardFailedBackup(backupFile);
        throw;
      }
    };
    if (!runDatabaseStep(mBackup, step)) errors = true;
    if (database == cbaseName) separateDatabases(mBackup);
  }
  finishLog(errors);
  if (errors)
    dialogs().messageBox(this, QStringLiteral("Выполнено"),
                         QStringLiteral("Резервное копирование завершено с ошибками."), MessageIcon::Error);
  else
    dialogs().messageBox(this, QStringLiteral("Выполнено"), QStringLiteral("Резервное копирование успешно завершено."),
                         MessageIcon::Information);
  AdvGlowButton2->setEnabled(true);
}
