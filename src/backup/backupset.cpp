#include "backup/backupset.h"

#include "backup/checksums.h"
#include "core/environment.h"
#include "core/folderlock.h"
#include "core/sharednames.h"
#include "platform/platform.h"

#include <QDir>
#include <QFileInfo>
#include <QThread>

#include <algorithm>

namespace {

// A run whose every second is taken is stuck, not busy: it says so rather
// than wait on.
constexpr int maxAttempts = 10;

QDateTime wholeSecond(const QDateTime& moment) { return moment.addMSecs(-moment.time().msec()); }

// Every name of a set counts, in any letter case: its two files, a failed
// step's renamed file, and its checksum file. A second pair that differs only
// in case would put the same date into the catalogue twice, and a leftover
// checksum file would be taken for the new set's and fail its check.
bool setTaken(const QString& folder, const QString& stamp) {
  const QStringList names =
      QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
  QStringList setNames{checksumFileName(stamp)};
  for (const QString& database : {cbaseName, gbaseName})
    setNames << QFileInfo(BackupFileName(folder, database, stamp)).fileName();
  for (const QString& name : setNames)
    for (const QString& existing : names)
      if (existing.startsWith(name, Qt::CaseInsensitive)) return true;
  return false;
}

}  // namespace

QString serverPathProblem(const QString& databasePath, const QString& backupFile) {
  const qsizetype database = databasePath.toUtf8().size();
  if (database > maxDatabasePathBytes)
    return QStringLiteral(
               "The database path %1 is %2 bytes long. A backup file records at most %3 bytes of it, and the server "
               "would write a backup that cannot be restored.")
        .arg(databasePath)
        .arg(database)
        .arg(maxDatabasePathBytes);
  const qsizetype backup = backupFile.toUtf8().size();
  const auto longest = static_cast<qsizetype>(platform::longestPath());
  if (backup > longest)
    return QStringLiteral("The backup file path %1 is %2 bytes long; the file system takes at most %3.")
        .arg(backupFile)
        .arg(backup)
        .arg(longest);
  return {};
}

QString discardFailedBackup(const QString& path) {
  const QFileInfo info(path);
  const platform::Folder folder(nativePath(info.absolutePath()));
  const std::string name = info.fileName().toStdString();
  if (folder.facts(name).kind == platform::FileKind::Missing) return {};
  std::string why;
  if (folder.remove(name, &why)) return QStringLiteral("The partial backup file %1 has been removed.").arg(path);
  const QString aside = path + QStringLiteral(".failed");
  if (folder.rename(name, name + ".failed", false))
    return QStringLiteral("The partial backup file %1 could not be removed (%2) and has been renamed to %3.")
        .arg(path, platformText(why), aside);
  return QStringLiteral("The partial backup file %1 could be neither removed nor renamed (%2).")
      .arg(path, platformText(why));
}

BackupSetReservation::BackupSetReservation(const QString& folder, const RegionalFormats& formats, const Clock& clock,
                                           const Sleep& sleep) {
  // The set's files and its checksum file go where the folder's name leads
  // when they are made; nobody else may be able to change that.
  if (QFileInfo(folder).isDir()) refusal_ = folderWayProblem(folder);
  if (!refusal_.isEmpty()) return;
  folder_ = std::make_unique<platform::Folder>(nativePath(folder));
  QDateTime moment = wholeSecond(clock());
  for (int attempt = 1;; ++attempt) {
    stamp_ = MakeBackupStamp(formats, moment);
    // Exclusive creation holds the stamp against every other run; the file
    // check after it sees the sets that earlier runs left.
    const QString lock = folder + separator() + lockFileName(stamp_);
    const std::string name = lockFileName(stamp_).toStdString();
    // Created exclusively and never through a link: whatever another user
    // left under the name is never opened, let alone written.
    std::string why;
    platform::NewFile created = folder_->createNew(name, {}, &why);
    // A run that let the same stamp go just now leaves no trace: ask again.
    if (created == platform::NewFile::Exists && folder_->facts(name).kind == platform::FileKind::Missing)
      created = folder_->createNew(name, {}, &why);
    if (created == platform::NewFile::Created) {
      if (!setTaken(folder, stamp_)) {
        lockFile_ = lock;
        return;
      }
      folder_->remove(name);
    } else if (created == platform::NewFile::Failed) {
      // A folder that does not exist is the server's to report, as it always
      // has been; one that exists but takes no file of the tool's is not.
      if (QFileInfo(folder).isDir())
        refusal_ = QStringLiteral(
                       "The backup folder %1 takes no file of the tool's (%2), so the tool can neither hold the "
                       "set's name against other runs nor remove a failed step's partial file.")
                       .arg(folder, platformText(why));
      return;
    } else {
      // Another run's lock is a plain file; anything else there was put by
      // somebody else, and the run says so rather than wait on it.
      const QString strange = notLeftoverOf(*folder_, lockFileName(stamp_), {});
      if (!strange.isEmpty()) {
        refusal_ = strange + QLatin1Char('.');
        return;
      }
    }
    if (attempt == maxAttempts) {
      refusal_ = QStringLiteral("No free backup set name was found in %1 within %2 seconds.").arg(folder).arg(attempt);
      return;
    }
    const QDateTime next = moment.addSecs(1);
    const int pause = static_cast<int>(std::clamp<qint64>(clock().msecsTo(next), 0, 1000));
    if (sleep)
      sleep(pause);
    else
      QThread::msleep(static_cast<unsigned long>(pause));
    moment = std::max(wholeSecond(clock()), next);
  }
}

namespace {

const QString lockPrefix = QStringLiteral(".basekeep-");
const QString lockSuffix = QStringLiteral(".lock");

}  // namespace

QString BackupSetReservation::lockFileName(const QString& stamp) { return lockPrefix + stamp + lockSuffix; }

QSet<QString> BackupSetReservation::heldStamps(const QString& folder, const QDateTime& now) {
  // A stamp file older than a day is what a run that was killed left, and
  // holds nothing any more.
  QSet<QString> held;
  const QDateTime dayAgo = now.addDays(-1);
  for (const QFileInfo& info : QDir(folder).entryInfoList(QDir::Files | QDir::Hidden)) {
    const QString name = info.fileName();
    // The folders' own locks, and the one earlier versions held, hold no set.
    if (!name.startsWith(lockPrefix) || !name.endsWith(lockSuffix) ||
        name == FolderLock::fileName(FolderLock::Role::Backups) ||
        name == FolderLock::fileName(FolderLock::Role::Databases) ||
        name == FolderLock::fileName(FolderLock::Role::Archive) || name == QStringLiteral(".basekeep-cli.lock"))
      continue;
    if (info.lastModified() > dayAgo)
      held.insert(name.mid(lockPrefix.size(), name.size() - lockPrefix.size() - lockSuffix.size()));
  }
  return held;
}

BackupSetReservation::~BackupSetReservation() {
  if (!lockFile_.isEmpty()) folder_->remove(QFileInfo(lockFile_).fileName().toStdString());
}
