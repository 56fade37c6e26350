#include "core/folderlock.h"

#include "core/environment.h"
#include "core/sharednames.h"
#include "core/shownname.h"
#include "platform/platform.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QFileInfo>
#include <QThread>

namespace {

QString roleName(FolderLock::Role role) {
  switch (role) {
    case FolderLock::Role::Databases:
      return QStringLiteral("database folder");
    case FolderLock::Role::Backups:
      break;
    case FolderLock::Role::Archive:
      return QStringLiteral("archive runs of the backup folder");
  }
  return QStringLiteral("backup folder");
}

// Short enough for a waiting run to start soon after the holder ends.
constexpr int pollMilliseconds = 100;

// Enough for the tool's own words; a co-user may write more.
constexpr int holderCodePoints = 200;

// What a holder wrote, as a refusal may show it: on one line, cut short
// between two characters, never inside one.
QString shownHolder(const std::string& written) {
  const QString text = QString::fromUtf8(QByteArray::fromStdString(written)).trimmed();
  qsizetype end = 0;
  for (int points = 0; end < text.size() && points < holderCodePoints; ++points)
    end += text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate() ? 2 : 1;
  return shownName(text.left(end));
}

}  // namespace

QString FolderLock::fileName(Role role) {
  switch (role) {
    case Role::Databases:
      return QStringLiteral(".basekeep-databases.lock");
    case Role::Backups:
      break;
    case Role::Archive:
      return QStringLiteral(".basekeep-archive.lock");
  }
  return QStringLiteral(".basekeep-backups.lock");
}

FolderLock::FolderLock(const QString& folder, Role role, Mode mode, int waitSeconds) {
  const QString what = roleName(role);
  if (!QFileInfo(folder).isDir()) {
    refusal_ = QFileInfo::exists(folder) ? QStringLiteral("The %1 %2 is not a folder.").arg(what, folder)
                                         : QStringLiteral("The %1 %2 does not exist.").arg(what, folder);
    return;
  }
  if (const QString way = folderWayProblem(folder); !way.isEmpty()) {
    refusal_ = way;
    return;
  }
  // A database folder's lock may live apart from it, so that a backup,
  // which only reads the databases, needs no right to create a file there.
  const QString path = role == Role::Databases
                           ? QString::fromUtf8(platform::databaseFolderLockFile(folder.toUtf8().toStdString(),
                                                                                fileName(role).toUtf8().toStdString()))
                           : folder + separator() + fileName(role);
  // A co-user may have put something else under the name; it is neither
  // opened nor removed.
  if (const QString strange = strangeFileAt(path); !strange.isEmpty()) {
    refusal_ = strange + QLatin1Char('.');
    return;
  }
  const std::string file = path.toUtf8().toStdString();
  const QDeadlineTimer deadline(qint64{waitSeconds} * 1000);
  for (;;) {
    const platform::LockAttempt attempt = platform::tryLockFile(file, mode == Mode::Exclusive);
    if (attempt.state == platform::LockAttempt::State::Held) {
      handle_ = attempt.handle;
      // One pass of arg: a second would replace a "%1" in the names.
      platform::describeLockHolder(
          handle_, QStringLiteral("%1, user %2, process %3, started %4")
                       .arg(QCoreApplication::applicationName(), platformText(platform::currentUserName()),
                            QString::number(QCoreApplication::applicationPid()),
                            QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                       .toUtf8()
                       .toStdString());
      return;
    }
    if (attempt.state == platform::LockAttempt::State::Refused) {
      refusal_ = QStringLiteral(
                     "The tool cannot take its lock file %1 for the %2 %3 (%4), and no run works there "
                     "without it.")
                     .arg(path, what, folder, platformText(attempt.problem));
      return;
    }
    if (deadline.hasExpired()) break;
    QThread::msleep(static_cast<unsigned long>(std::min<qint64>(pollMilliseconds, deadline.remainingTime())));
  }
  // Whatever a co-user wrote there is shown as text of one line only, and
  // taken literally.
  const QString holder = shownHolder(platform::lockHolder(file));
  refusal_ = QStringLiteral("Another run holds the %1 %2 (%3); gave up after waiting %4 s.")
                 .arg(what, folder, holder.isEmpty() ? QStringLiteral("it did not say who it is") : holder,
                      QString::number(waitSeconds));
}

FolderLock::~FolderLock() { platform::unlockFile(handle_); }
