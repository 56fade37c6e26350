#include "restore/restorerun.h"

#include "backup/backupnaming.h"
#include "backup/checksums.h"
#include "core/environment.h"
#include "core/errors.h"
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

std::optional<CheckFailure> restoreCheck(const QString& backups, const QString& destination, qsizetype sets,
                                         bool chosen) {
  if (auto failed = restoreFoldersCheck(backups, destination)) return failed;
  return setsCheck(sets, chosen);
}

QString setFilePath(const QString& backups, const QStringList& listed, const QString& database, const QString& stamp) {
  const QString name = listedBackupFileName(listed, database, stamp);
  return name.isNull() ? BackupFileName(backups, database, stamp) : backups + separator() + name;
}

void prepareRestoreService(FbRestoreService& service, const Credentials& credentials) {
  if (!credentials.refusal.isEmpty()) throw Error(credentials.refusal);
  service.Verbose = true;
  service.LoginPrompt = false;
  service.PageBuffers = 0;
  service.PageSize = 4096;
  service.credentials = credentials;
}

namespace {

/// Passes a step's events on, with notes of the step's own right after its
/// start line.
class NoteAfterStart : public StepSink {
 public:
  NoteAfterStart(StepSink& sink, QStringList notes) : sink_(sink), notes_(std::move(notes)) {}
  void attached() override { sink_.attached(); }
  void started() override {
    sink_.started();
    for (const QString& note : notes_) sink_.line(note);
    notes_.clear();
  }
  void line(const QString& text) override { sink_.line(text); }
  void finished() override { sink_.finished(); }

 private:
  StepSink& sink_;
  QStringList notes_;
};

}  // namespace

std::vector<DatabaseStep> setSteps(
    FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
    const QStringList& listed, const Credentials& credentials,
    const std::function<SetStepTexts(const QString& database)>& texts,
    const std::function<void(const QString& backupFile, const QString& target, StepSink& sink)>& work) {
  std::vector<DatabaseStep> steps;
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
    step.body = [&service, backups, backupFile, stamp, target, credentials, work](StepSink& sink) {
      // A file that changed since the backup is never handed to the server.
      bool noChecksums = false;
      const QString name = QFileInfo(backupFile).fileName();
      if (const QString mismatch = checkAgainstChecksums(backups, name, stamp, &noChecksums); !mismatch.isEmpty())
        throw Error(mismatch);
      prepareRestoreService(service, credentials);
      QStringList notes;
      if (noChecksums)
        notes.append(QStringLiteral("%1 has no checksum file (%2): the set was made before sets had one, so its "
                                    "files are not checked")
                         .arg(name, checksumFileName(stamp)));
      // The run holds the database folder alone: a scratch database there
      // is one that a verify cut short left.
      notes += removeVerifyLeftovers(service, target);
      NoteAfterStart noted(sink, notes);
      work(backupFile, target, noted);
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
        SafeRestore(service).run(backupFile, target, sink);
      });
  return run;
}
