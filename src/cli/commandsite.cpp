#include "cli/commandsite.h"

#include "cli/output.h"
#include "core/environment.h"
#include "core/folders.h"
#include "core/settings.h"

#include <QDir>
#include <QFileInfo>

namespace {

// Long enough for a manual run of a few minutes to end; a scheduler that
// finds the folder busy for longer has a problem worth a message.
constexpr int defaultLockWait = 60;
// The wait is counted in milliseconds of an int; a day is far below its end.
constexpr int longestLockWait = 24 * 60 * 60;

/// A relative folder is taken from the current directory: the server has a
/// current directory of its own.
QString absolute(const QString& path) {
  return path.isEmpty() || QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

}  // namespace

QString CommandSite::settingsFile() const { return request_.ini.isEmpty() ? settingsFilePath() : request_.ini; }

QString CommandSite::settingsProblem() const {
  if (request_.ini.isEmpty()) return {};
  const QFileInfo info(request_.ini);
  if (!info.exists()) return QStringLiteral("The settings file %1 does not exist.").arg(request_.ini);
  if (!info.isFile() || !info.isReadable())
    return QStringLiteral("The settings file %1 cannot be read.").arg(request_.ini);
  return {};
}

QString CommandSite::databaseFolder() const {
  if (request_.dbPath) return absolute(*request_.dbPath);
  QString folder = Folders::readFrom(settingsFile()).databases;
  if (folder.isEmpty()) folder = defaultDatabaseFolder();
  return absolute(folder);
}

QString CommandSite::backupFolder() const {
  if (request_.backupPath) return absolute(*request_.backupPath);
  return absolute(Folders::readFrom(settingsFile()).backups);
}

QString CommandSite::copyFolder() const { return absolute(request_.copyTo); }

QString CommandSite::notGiven(const QString& option, const QString& key) const {
  const QString file = QDir::toNativeSeparators(QDir::cleanPath(settingsFile()));
  // verify takes no --db-path: its scratch databases go beside the ones the
  // settings name.
  if (option.isEmpty()) return QStringLiteral("(set %1 in section [%2] of %3)").arg(key, Folders::section, file);
  return QStringLiteral("(give %1 DIR, or set %2 in section [%3] of %4)").arg(option, key, Folders::section, file);
}

QString CommandSite::explain(const CheckFailure& failure) const {
  QString hint;
  switch (failure.kind) {
    case CheckFailure::Kind::NoDatabaseFolder:
      hint = notGiven(request_.command == CliRequest::Command::Verify ? QString() : QStringLiteral("--db-path"),
                      Folders::databasesKey);
      break;
    case CheckFailure::Kind::NoBackupFolder:
      hint = notGiven(QStringLiteral("--backup-path"), Folders::backupsKey);
      break;
    case CheckFailure::Kind::NoDatabaseFile: {
      const QString databases = databaseFolder();
      hint = QFileInfo(databases).isDir() ? QStringLiteral("(there is no file %1 in %2)").arg(failure.name, databases)
                                          : QStringLiteral("(the database folder %1 does not exist)").arg(databases);
      break;
    }
    case CheckFailure::Kind::NoBackupSets:
      hint = QStringLiteral("(no complete backup set in %1)").arg(backupFolder());
      break;
    case CheckFailure::Kind::NoSetChosen:
      break;
  }
  QString text = failure.text;
  text.replace('\r', '\n');
  return hint.isEmpty() ? text : text + '\n' + hint;
}

int lockWait() {
  if (qEnvironmentVariableIsEmpty("BASEKEEP_LOCK_WAIT")) return defaultLockWait;
  bool number = false;
  const int seconds = qEnvironmentVariable("BASEKEEP_LOCK_WAIT").toInt(&number);
  if (number && seconds >= 0 && seconds <= longestLockWait) return seconds;
  if (number && seconds > longestLockWait) {
    warn(QStringLiteral("BASEKEEP_LOCK_WAIT is more than a day; waiting %1 s.").arg(longestLockWait));
    return longestLockWait;
  }
  warn(QStringLiteral("BASEKEEP_LOCK_WAIT is not a number of seconds; waiting %1 s.").arg(defaultLockWait));
  return defaultLockWait;
}

Credentials runCredentials() {
  QString notice;
  Credentials credentials = siteCredentials(CredentialSources::ofProcess(), &notice);
  if (!notice.isEmpty()) warn(notice);
  return credentials;
}

LibraryLookup clientLibrary() {
  // The current directory stays: relative folders were taken from it.
  Edition edition;
  edition.searchFirebirdRoot = true;
  return locateClientLibrary(edition, environment().firebirdRoot());
}

QString libraryProblem(const LibraryLookup& library) {
  return library.found() ? library.unsafe : missingLibraryMessage();
}
