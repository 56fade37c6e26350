#include "restore/verifyrun.h"

#include "backup/backupnaming.h"
#include "backup/checksums.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/sharednames.h"
#include "platform/platform.h"
#include "restore/restorerun.h"
#include "restore/saferestore.h"

#include <QDir>
#include <QFileInfo>
#include <QRandomGenerator>

namespace {

std::string nameOf(const QString& path) { return QFileInfo(path).fileName().toStdString(); }

// The server created the scratch database, so the server drops it: the tool
// itself may lack the right to delete the file. Only the file the server
// made for this run goes; whatever else is under the name is left alone.
// Returns what is left, for the report; empty when nothing is.
QString dropScratch(FbRestoreService& service, const platform::Folder& folder, const QString& scratch,
                    const platform::FileFacts& made) {
  const auto gone = [&] { return folder.facts(nameOf(scratch)).kind == platform::FileKind::Missing; };
  if (gone()) return {};
  const QString foreign = notServersNewFile(folder, QFileInfo(scratch).fileName(), made);
  if (!foreign.isEmpty()) return QStringLiteral("The scratch database is not dropped: %1").arg(foreign);
  QString dropFailed;
  try {
    service.dropDatabase(scratch);
  } catch (const std::exception& error) {
    dropFailed = QString::fromUtf8(error.what());
  }
  if (gone()) return {};
  std::string why;
  if (notServersNewFile(folder, QFileInfo(scratch).fileName(), made).isEmpty() && folder.remove(nameOf(scratch), &why))
    return {};
  return QStringLiteral(
             "The scratch database %1 is left: the server did not drop it (%2), and it cannot be deleted (%3)")
      .arg(scratch, dropFailed.isEmpty() ? QStringLiteral("no error") : dropFailed,
           why.empty() ? QStringLiteral("it is not the file made for this run") : platformText(why));
}

// A name that nothing holds yet: the server's "create" refuses an existing
// one, so what it makes there is this run's own.
QString freeScratchName(const platform::Folder& folder, const QString& target) {
  for (int attempt = 0; attempt < 8; ++attempt) {
    const QString name = verifyScratchName(target);
    if (folder.facts(nameOf(name)).kind == platform::FileKind::Missing) return name;
  }
  throw Error(QStringLiteral("No free name for a scratch database was found beside %1").arg(target));
}

void verifyFile(FbRestoreService& service, const QString& backupFile, const QString& target, StepSink& sink,
                const std::function<void(const char*)>& checkpoint) {
  const QString mismatch = SafeRestore::sourceMismatch(backupFile, QFileInfo(target).fileName());
  if (!mismatch.isEmpty()) throw Error(mismatch);
  const QString folderPath = QFileInfo(target).absolutePath();
  if (!QFileInfo(folderPath).isDir())
    throw Error(
        QStringLiteral("The database folder %1, where the scratch database goes, does not exist").arg(folderPath));
  const platform::Folder folder(nativePath(folderPath));
  if (!folder.ok())
    throw Error(QStringLiteral("Cannot open the database folder %1: %2").arg(folderPath, platformText(folder.why())));

  // A new name on every run: a scratch database left by a verify that was
  // cut short, or anything else under a name of the kind, is never in the way
  // and never dropped.
  const QString scratch = freeScratchName(folder, target);
  SafeRestore restore(service);
  if (checkpoint) restore.setCheckpoint(checkpoint);
  try {
    // Detached before the scratch file is dropped, so that the server has let go of it.
    ServiceAttachment attachment(service);
    restore.restoreNewFile(backupFile, folder, scratch, sink);
    attachment.close();
  } catch (const std::exception& error) {
    const QString left = dropScratch(service, folder, scratch, restore.madeFile());
    if (left.isEmpty()) throw;
    throw Error(QString::fromUtf8(error.what()) + '\n' + left);
  } catch (...) {
    dropScratch(service, folder, scratch, restore.madeFile());
    throw;
  }
  if (checkpoint) checkpoint("verified");
  const QString left = dropScratch(service, folder, scratch, restore.madeFile());
  if (!left.isEmpty()) throw Error(left);
  sink.finished();
}

SetStepTexts verifyTexts(const QString& database) {
  return {QStringLiteral("Начинаем проверку резервной копии базы %1.").arg(database),
          QStringLiteral("Проверка резервной копии базы %1 закончена.").arg(database),
          QStringLiteral("Ошибка при проверке резервной копии базы данных %1").arg(database)};
}

}  // namespace

QString verifyScratchPrefix(const QString& target) { return target + QStringLiteral(".verifying-"); }

QString verifyScratchName(const QString& target) {
  // Random, so that nobody sharing the folder can put something under the
  // name before the server creates it.
  return verifyScratchPrefix(target) +
         QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'));
}

QStringList removeVerifyLeftovers(FbService& service, const QString& target) {
  const QFileInfo database(target);
  const QString prefix = verifyScratchPrefix(database.fileName());
  // Matched by hand: this runs on a step's worker thread, where a regular
  // expression (a name filter is one) leaves thread-local state that
  // mingw-w64's runtime frees before Qt's destructor runs at thread exit.
  const auto scratchName = [&prefix](const QString& name) {
    if (name.size() != prefix.size() + 8 || !name.startsWith(prefix)) return false;
    for (const QChar digit : name.mid(prefix.size()))
      if (!((digit >= '0' && digit <= '9') || (digit >= 'a' && digit <= 'f'))) return false;
    return true;
  };
  const platform::Folder folder(nativePath(database.absolutePath()));
  if (!folder.ok()) return {};
  const QStringList names =
      QDir(database.absolutePath())
          .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
  QStringList lines;
  for (const QString& name : names) {
    if (!scratchName(name)) continue;
    const QString path = pathIn(folder, name);
    // The server made every scratch database, so one of another owner, or
    // under a second name, or no plain file at all, is somebody else's.
    if (const QString foreign = notLeftoverOf(folder, name, platform::serverAccount()); !foreign.isEmpty()) {
      lines.append(foreign);
      continue;
    }
    if (folder.facts(name.toStdString()).kind == platform::FileKind::Missing) continue;
    const QString removed = QStringLiteral("Removed %1, a scratch database that a verify cut short left").arg(path);
    std::string why;
    if (folder.remove(name.toStdString(), &why)) {
      lines.append(removed);
      continue;
    }
    try {
      service.dropDatabase(path);
      lines.append(removed);
    } catch (const std::exception& error) {
      lines.append(QStringLiteral("%1 is left from a verify cut short: Basekeep may not delete it (%2), and the "
                                  "server did not drop it (%3)")
                       .arg(path, platformText(why), QString::fromUtf8(error.what())));
    }
  }
  return lines;
}

RunSteps verifyRun(FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
                   const QStringList& listed, const Credentials& credentials,
                   const std::function<void(const char*)>& checkpoint) {
  const auto work = [&service, checkpoint](const QString& backupFile, const QString& target, StepSink& sink) {
    verifyFile(service, backupFile, target, sink, checkpoint);
  };
  return RunSteps{QStringLiteral("verify of %1 from %2 beside %3").arg(StampToRestoreDate(stamp), backups, destination),
                  setSteps(service, backups, destination, stamp, listed, credentials, verifyTexts, work),
                  QStringLiteral("Проверка резервных копий успешно завершена."),
                  QStringLiteral("Проверка резервных копий завершена с ошибками.")};
}

RunSteps quickVerifyRun(const QString& backups, const QString& stamp, const QStringList& listed) {
  RunSteps run{QStringLiteral("quick verify of %1 in %2").arg(StampToRestoreDate(stamp), backups),
               {},
               QStringLiteral("Проверка контрольных сумм успешно завершена."),
               QStringLiteral("Проверка контрольных сумм завершена с ошибками.")};
  for (const QString& database : {cbaseName, gbaseName}) {
    const QString name = QFileInfo(setFilePath(backups, listed, database, stamp)).fileName();
    DatabaseStep step;
    step.database = database;
    step.startText = QStringLiteral("Начинаем проверку контрольной суммы резервной копии базы %1.").arg(database);
    step.endText = QStringLiteral("Проверка контрольной суммы резервной копии базы %1 закончена.").arg(database);
    step.failureText =
        QStringLiteral("Ошибка при проверке контрольной суммы резервной копии базы данных %1").arg(database);
    step.body = [backups, name, stamp](StepSink& sink) {
      sink.started();
      bool noChecksums = false;
      const QString mismatch = checkAgainstChecksums(backups, name, stamp, &noChecksums);
      if (!mismatch.isEmpty()) throw Error(mismatch);
      if (noChecksums)
        throw Error(QStringLiteral("The set of %1 has no checksum file (%2): it was made before sets had one. "
                                   "Verify it without --quick.")
                        .arg(StampToRestoreDate(stamp), checksumFileName(stamp)));
      sink.line(QStringLiteral("%1: OK").arg(name));
      sink.finished();
    };
    run.steps.push_back(std::move(step));
  }
  return run;
}
