#include "backup/backuprun.h"

#include "core/durability.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/startup.h"

#include <QFileInfo>

std::optional<CheckFailure> backupCheck(const QString& databases, const QString& backups) {
  using Kind = CheckFailure::Kind;
  if (databases.isEmpty())
    return CheckFailure{Kind::NoDatabaseFolder, QStringLiteral("Укажите путь к файлам баз данных."), {}};
  if (backups.isEmpty())
    return CheckFailure{Kind::NoBackupFolder, QStringLiteral("Укажите путь для размещения резервных копий."), {}};
  for (const QString& database : {cbaseName, gbaseName})
    if (!fileExists(databases + separator() + database))
      return CheckFailure{
          Kind::NoDatabaseFile,
          QStringLiteral("Файл базы данных %1 не найден.\rУкажите правильный путь к файлам баз данных.").arg(database),
          database};
  return std::nullopt;
}

RunSteps backupRun(FbBackupService& service, const QString& databases, const QString& backups,
                   const BackupSetReservation& set, const Credentials& credentials) {
  RunSteps run;
  run.title = QStringLiteral("backup of %1 into %2").arg(databases, backups);
  run.successText = QStringLiteral("Резервное копирование успешно завершено.");
  run.errorText = QStringLiteral("Резервное копирование завершено с ошибками.");
  for (const QString& database : {cbaseName, gbaseName}) {
    const QString databasePath = databases + separator() + database;
    const QString backupFile = BackupFileName(backups, database, set.stamp());
    DatabaseStep step;
    step.database = database;
    step.startText = QStringLiteral("Начинаем копирование базы %1.").arg(database);
    step.endText = QStringLiteral("Резервное копирование базы %1 закончено.").arg(database);
    step.failureText = QStringLiteral("Ошибка при резервном копировании базы данных %1").arg(database);
    step.body = [&service, &set, databasePath, backupFile, credentials](StepSink& sink) {
      service.DatabaseName = databasePath;
      service.BackupFile = QStringList{backupFile};
      service.Verbose = true;
      service.LoginPrompt = false;
      service.credentials = credentials;
      if (!set.refusal().isEmpty()) throw Error(set.refusal());
      if (!credentials.refusal.isEmpty()) throw Error(credentials.refusal);
      const QString tooLong = serverPathProblem(databasePath, backupFile);
      if (!tooLong.isEmpty()) throw Error(tooLong);
      try {
        ServiceAttachment attachment(service);
        runServerSequence(service, sink);
        attachment.close();
        // Done only once the file and its name are on the disk: the next
        // steps of a night trust this set and let older ones go.
        QString unflushed = flushFile(backupFile);
        if (unflushed.isEmpty()) unflushed = flushFolder(QFileInfo(backupFile).absolutePath());
        if (!unflushed.isEmpty()) throw Error(unflushed);
      } catch (const std::exception& error) {
        // No file of this stamp existed before the run, so whatever the
        // server left under the name is this step's and never a whole backup.
        const QString discarded = discardFailedBackup(backupFile);
        if (discarded.isEmpty()) throw;
        throw Error(QString::fromUtf8(error.what()) + '\n' + discarded);
      } catch (...) {
        discardFailedBackup(backupFile);
        throw;
      }
    };
    run.steps.push_back(std::move(step));
  }
  return run;
}
