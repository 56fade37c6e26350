#include "cli/runlock.h"

#include "backup/backupset.h"
#include "core/environment.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

RunLock::RunLock(const QString& folder, int waitSeconds) {
  if (!QFileInfo(folder).isDir()) {
    refusal_ = QFileInfo::exists(folder) ? QStringLiteral("The backup folder %1 is not a folder.").arg(folder)
                                         : QStringLiteral("The backup folder %1 does not exist.").arg(folder);
    return;
  }
  const QString path = folder + separator() + fileName();
  file_ = std::make_unique<QLockFile>(path);
  // A run may hold the folder for hours; only a holder that is gone makes
  // the lock stale, never its age.
  file_->setStaleLockTime(0);
  // QLockFile creates its file exclusively, but reads a lock it finds by its
  // name, through a link: a pipe there would hold the run forever, a link to
  // a device feed it without end. So it only ever meets a plain file.
  const QDeadlineTimer deadline(qint64{waitSeconds} * 1000);
  for (;;) {
    const QString strange = strangeFileAt(path);
    if (!strange.isEmpty()) {
      refusal_ = strange + QLatin1Char('.');
      file_.reset();
      return;
    }
    if (file_->tryLock(0)) return;
    if (file_->error() != QLockFile::LockFailedError || deadline.hasExpired()) break;
    QThread::msleep(static_cast<unsigned long>(std::clamp<qint64>(deadline.remainingTime(), 0, 200)));
  }
  switch (file_->error()) {
    case QLockFile::LockFailedError: {
      qint64 pid = 0;
      QString host;
      QString application;
      const QString holder = file_->getLockInfo(&pid, &host, &application)
                                 ? QStringLiteral(" (process %1 on %2)").arg(pid).arg(host)
                                 : QString();
      refusal_ = QStringLiteral("Another run%1 holds the backup folder %2; gave up after waiting %3 s for it.")
                     .arg(holder, folder)
                     .arg(waitSeconds);
      break;
    }
    case QLockFile::PermissionError:
      refusal_ = QStringLiteral("The tool may not create its lock file %1 in the backup folder %2 (permission denied).")
                     .arg(fileName(), folder);
      break;
    default:
      refusal_ =
          QStringLiteral("The tool cannot create its lock file %1 in the backup folder %2.").arg(fileName(), folder);
      break;
  }
  file_.reset();
}
