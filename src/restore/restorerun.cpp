/*
 * Builds the checks and steps of a restore of one backup set into a database folder. The checks
 * run in a fixed order and return the first failure with the text shown to the operator. setSteps
 * makes one step per database, CBASE first and then GBASE. Each step checks its backup file,
 * prepares the shared service and removes verify leftovers before handing over to its work
 * function. restoreRun supplies the log texts and uses SafeRestore as that work.
 */
#include "restore/restorerun.h"

#include "backup/backupnaming.h"
#include "backup/checksums.h"
#include "core/environment.h"
#include "core/errors.h"
#include "platform/platform.h"
#include "restore/catalogue.h"
#include "restore/saferestore.h"
#include "restore/verifyrun.h"

#include <QFileInfo>

std::optional<CheckFailure> backupFolderCheck(const QString& backups) {
  if (backups.isEmpty())
    return CheckFailure{CheckFailure::Kind::NoBackupFolder, QStringLiteral("Укажите путь к резервным копиям."), {}};
  return std::nullopt;
}

std::optional<CheckFailure> restoreFoldersCheck(const QString& backups, const QString& destination) {
  if (auto failed = backupFolderCheck(backups)) return failed;
  if (destination.isEmpty())
    return CheckFailure{
        CheckFailure::Kind::NoDatabaseFolder, QStringLiteral("Укажите путь для восстановления баз данных."), {}};
  return std::nullopt;
}

std::optional<CheckFailure> setsCheck(qsizetype sets, bool chosen) {
  if (sets == 0)
    return CheckFailure{CheckFailure::Kind::NoBackupSets,
                        QStringLiteral("Резервные копии баз данных по указанному пути не найдены."),
                        {}};
  if (!chosen)
    return CheckFailure{CheckFailure::Kind::NoSetChosen, QStringLiteral("Укажите дату для восстановления."), {}};
  return std::nullopt;
}

// The order fixes which message the operator sees first: missing backup folder, missing
// destination, no sets, then no chosen set. Only the first failure is returned.
std::optional<CheckFailure> restoreCheck(const QString& backups, const QString& destination, qsizetype sets,
                                         bool chosen) {
  if (auto failed = restoreFoldersCheck(backups, destination)) return failed;
  return setsCheck(sets, chosen);
}

QString setFilePath(const QString& backups, const QStringList& listed, const QString& database, const QString& stamp) {
  const QString name = listedBackupFileName(listed, database, stamp);
  // The name as listed keeps the letter case the file really has. BackupFileName builds the path
  // only when the listing holds no complete set of that stamp.
  return name.isNull() ? BackupFileName(backups, database, stamp) : backups + separator() + name;
}

void prepareRestoreService(FbRestoreService& service, const Credentials& credentials) {
  // A credentials refusal throws before any field of service is touched, so a refused run leaves
  // the service as it was.
  if (!credentials.refusal.isEmpty()) throw Error(credentials.refusal);
  service.Verbose = true;
  service.PageBuffers = 0;
  service.PageSize = 4096;
  service.credentials = credentials;
}

std::vector<DatabaseStep> setSteps(
    FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
    const QStringList& listed, const Credentials& credentials,
    const std::function<SetStepTexts(const QString& database)>& texts,
    const std::function<void(const QString& backupFile, const QString& target, StepSink& sink)>& work) {
  std::vector<DatabaseStep> steps;
  // A braced list fixes the order: CBASE's step always comes before GBASE's.
  for (const QString& database : {cbaseName, gbaseName}) {
    const QString backupFile = setFilePath(backups, listed, database, stamp);
    const QString target = destination + separator() + database;
    const SetStepTexts text = texts(database);
    DatabaseStep step;
    step.database = database;
    step.startText = text.start;
    step.endText = text.end;
    step.failureText = text.failure;
    step.worksBeforeAttach = true;
    // The body runs later, so it copies the strings, credentials and work. service is captured by
    // reference and must outlive the steps; both steps share it.
    step.body = [&service, backups, backupFile, stamp, target, credentials, work](StepSink& sink) {
      // A file that is gone, or changed since the backup, is never handed to
      // the server; the database's run still opens with its start line, so
      // that the log shows which database failed.
      bool noChecksums = false;
      const QString name = QFileInfo(backupFile).fileName();
      QString refused = checkAgainstChecksums(backups, name, stamp, &noChecksums);
      // The disk is asked about the file only when there is no checksum file. When there is one,
      // checkAgainstChecksums alone decides the refusal.
      if (refused.isEmpty() && noChecksums &&
          platform::Folder(nativePath(backups)).facts(name.toStdString()).kind == platform::FileKind::Missing)
        refused = QStringLiteral("The backup file %1 is missing").arg(backupFile);
      if (!refused.isEmpty()) {
        sink.started();
        throw Error(refused);
      }
      // The service is prepared again inside each step, after the file checks, so a refused file
      // throws before the credentials are checked.
      prepareRestoreService(service, credentials);
      if (noChecksums)
        sink.note(QStringLiteral("%1 has no checksum file (%2): the set was made before sets had one, so its "
                                 "files are not checked")
                      .arg(name, checksumFileName(stamp)));
      // The run holds the database folder alone: a scratch database there
      // is one that a verify cut short left.
      for (const QString& note : removeVerifyLeftovers(service, target)) sink.note(note);
      work(backupFile, target, sink);
    };
    steps.push_back(std::move(step));
  }
  return steps;
}

RunSteps restoreRun(FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
                    const QStringList& listed, const Credentials& credentials) {
  RunSteps run;
  run.title = QStringLiteral("restore of %1 from %2 into %3").arg(StampToRestoreDate(stamp), backups, destination);
  run.successText = QStringLiteral("Восстановление успешно завершено.");
  run.errorText = QStringLiteral("Восстановление завершено с ошибками.");
  run.steps = setSteps(
      service, backups, destination, stamp, listed, credentials,
      [](const QString& database) {
        // The first database's log lines have always been written with a
        // Cyrillic "С"; its error message with a Latin "C".
        const QString logged = database == cbaseName ? QStringLiteral("СBASE.FDB") : database;
        return SetStepTexts{QStringLiteral("Начинаем восстановление базы %1.").arg(logged),
                            QStringLiteral("Восстановление базы %1 закончено.").arg(logged),
                            QStringLiteral("Ошибка при восстановление базы данных %1").arg(database)};
      },
      [&service](const QString& backupFile, const QString& target, StepSink& sink) {
        // A new SafeRestore is built for each database, over the one shared service.
        SafeRestore(service).run(backupFile, target, sink);
      });
  return run;
}
