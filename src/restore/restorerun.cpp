#include "restore/restorerun.h"

#include "backup/backupnaming.h"
#include "core/environment.h"
#include "restore/catalogue.h"
#include "restore/saferestore.h"

RunSteps restoreRun(FbRestoreService& service, const QString& backups, const QString& destination, const QString& stamp,
                    const QStringList& listed) {
  RunSteps run;
  run.title = QStringLiteral("restore of %1 from %2 into %3").arg(StampToRestoreDate(stamp), backups, destination);
  run.successText = QStringLiteral("Восстановление успешно завершено.");
  run.errorText = QStringLiteral("Восстановление завершено с ошибками.");
  // The first database's log lines have always been written with a Cyrillic
  // "С"; its error message with a Latin "C".
  const QString cyrillicCbase = QStringLiteral("СBASE.FDB");
  for (const QString& database : {cbaseName, gbaseName}) {
    const QString name = listedBackupFileName(listed, database, stamp);
    const QString backupFile = name.isNull() ? BackupFileName(backups, database, stamp) : backups + separator() + name;
    const QString target = destination + separator() + database;
    const QString logged = database == cbaseName ? cyrillicCbase : database;
    DatabaseStep step;
    step.database = database;
    step.startText = QStringLiteral("] Начинаем восстановление базы %1.").arg(logged);
    step.endText = QStringLiteral("] Восстановление базы %1 закончено.").arg(logged);
    step.failureText = QStringLiteral("Ошибка при восстановление базы данных %1").arg(database);
    step.cursorBeforeAttach = true;
    step.body = [&service, backupFile, target](StepSink& sink) {
      service.Verbose = true;
      service.LoginPrompt = false;
      service.PageBuffers = 0;
      service.PageSize = 4096;
      service.Params = QStringList{QStringLiteral("user_name=SYSDBA"), QStringLiteral("password=tinsewort")};
      SafeRestore(service).run(backupFile, target, sink);
    };
    run.steps.push_back(std::move(step));
  }
  return run;
}
