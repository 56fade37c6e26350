#include "backup/backuprun.h"

#include "backup/checksums.h"
#include "core/durability.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/startup.h"

#include <QFileInfo>

#include <future>
#include <map>
#include <memory>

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

namespace {

/// The digests of a run's backup files, by file name: each is worked out
/// while the next database is backed up, so that a large file costs the run
/// next to nothing.
using RunDigests = std::map<QString, std::future<FileDigest>>;

/// Writes the set's checksum file once every file of it has its digest.
void writeSetChecksums(RunDigests& digests, const QString& backups, const QString& stamp) {
  // A database that failed left no file, and no set to check.
  if (digests.size() < 2) return;
  QMap<QString, QString> sums;
  QMap<QString, qint64> sizes;
  QString failed;
  for (auto& [name, digest] : digests) {
    try {
      const FileDigest read = digest.get();
      sums.insert(name, read.sha256);
      sizes.insert(name, read.size);
    } catch (const Error& error) {
      failed = error.message();
    }
  }
  if (failed.isEmpty()) failed = writeChecksums(backups, stamp, sums, sizes);
  if (!failed.isEmpty())
    throw Error(QStringLiteral("The backup files are complete, but the set has no checksum file: ") + failed);
}

}  // namespace

RunSteps backupRun(FbBackupService& service, const QString& databases, const QString& backups,
                   const BackupSetReservation& set, const Credentials& credentials, bool checksums) {
  auto digests = std::make_shared<RunDigests>();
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
    const bool last = database == gbaseName;
    step.body = [&service, &set, databasePath, backupFile, credentials, checksums, digests, backups,
                 last](StepSink& sink) {
      service.DatabaseName = databasePath;
      service.BackupFile = QStringList{backupFile};
      service.Verbose = true;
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
      if (!checksums) return;
      (*digests)[QFileInfo(backupFile).fileName()] =
          std::async(std::launch::async, [backupFile] { return fileDigest(backupFile); });
      if (last) writeSetChecksums(*digests, backups, set.stamp());
    };
    run.steps.push_back(std::move(step));
  }
  return run;
}
