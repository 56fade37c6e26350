#include "restore/verifyrun.h"

#include "backup/backupnaming.h"
#include "core/environment.h"
#include "core/errors.h"
#include "restore/restorerun.h"
#include "restore/saferestore.h"

#include <QFile>
#include <QFileInfo>

namespace {

bool present(const QString& path) { return QFileInfo::exists(path) || QFileInfo(path).isSymLink(); }

// The server created the scratch database, so the server drops it: the tool
// itself may lack the right to delete the file. Returns what is left, for
// the report; empty when nothing is.
QString dropScratch(FbRestoreService& service, const QString& scratch) {
  if (!present(scratch)) return {};
  QString dropFailed;
  try {
    service.dropDatabase(scratch);
  } catch (const std::exception& error) {
    dropFailed = QString::fromUtf8(error.what());
  }
  if (!present(scratch)) return {};
  QFile file(scratch);
  if (file.remove()) return {};
  return QStringLiteral(
             "The scratch database %1 is left: the server did not drop it (%2), and it cannot be deleted (%3)")
      .arg(scratch, dropFailed.isEmpty() ? QStringLiteral("no error") : dropFailed, file.errorString());
}

void verifyFile(FbRestoreService& service, const QString& backupFile, const QString& target, StepSink& sink) {
  const QString mismatch = SafeRestore::sourceMismatch(backupFile, QFileInfo(target).fileName());
  if (!mismatch.isEmpty()) throw Error(mismatch);
  const QString folder = QFileInfo(target).absolutePath();
  if (!QFileInfo(folder).isDir())
    throw Error(QStringLiteral("The database folder %1, where the scratch database goes, does not exist").arg(folder));

  // A verify that was cut short left its scratch database behind; the
  // server refuses to create one over it.
  const QString scratch = verifyScratchName(target);
  const QString leftover = dropScratch(service, scratch);
  if (!leftover.isEmpty()) throw Error(leftover);

  try {
    SafeRestore(service).restoreNewFile(backupFile, scratch, sink);
    service.setActive(false);
  } catch (const std::exception& error) {
    // Detached first, so that the server has let go of the scratch file.
    service.detachQuietly();
    const QString left = dropScratch(service, scratch);
    if (left.isEmpty()) throw;
    throw Error(QString::fromUtf8(error.what()) + '\n' + left);
  } catch (...) {
    service.detachQuietly();
    dropScratch(service, scratch);
    throw;
  }
  const QString left = dropScratch(service, scratch);
  if (!left.isEmpty()) throw Error(left);
  sink.finished();
}

SetStepTexts verifyTexts(const QString& database) {
  return {QStringLiteral("] Начинаем проверку резервной копии базы %1.").arg(database),
          QStringLiteral("] Проверка резервной копии базы %1 закончена.").arg(database),
          QStringLiteral("Ошибка при проверке резервной копии базы данных %1").arg(database)};
}

}  // namespace

QString verifyScratchName(const QString& target) { return target + QStringLiteral(".verifying"); }

RunSteps verifyRun(FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
                   const QStringList& listed, const Credentials& credentials) {
  const auto work = [&service](const QString& backupFile, const QString& target, StepSink& sink) {
    verifyFile(service, backupFile, target, sink);
  };
  return RunSteps{QStringLiteral("verify of %1 from %2 beside %3").arg(StampToRestoreDate(stamp), backups, destination),
                  setSteps(service, backups, destination, stamp, listed, credentials, verifyTexts, work),
                  QStringLiteral("Проверка резервных копий успешно завершена."),
                  QStringLiteral("Проверка резервных копий завершена с ошибками.")};
}
