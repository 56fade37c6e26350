/*
 * Runs one basekeep-cli command line: basekeepCli parses the arguments, builds a Companion, and
 * its run() sends the request to backup, list, verify and restore (through fromSet) or prune. Each
 * of these first refuses a settings file named by --ini that cannot be read, then finds its
 * folders from the options or the settings. Backup, verify, restore and prune then take folder
 * locks before they read or write. A refusal goes through refuse, which writes to stderr and, with
 * --json, prints a JSON object with ok false. The request, the regional formats and the journal
 * live in the Companion for the one run.
 */
#include "cli/companion.h"

#include "backup/backuprun.h"
#include "cli/commandline.h"
#include "cli/consolerun.h"
#include "cli/prune.h"
#include "core/credentials.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/folderlock.h"
#include "core/folders.h"
#include "core/journal.h"
#include "core/settings.h"
#include "core/startup.h"
#include "platform/platform.h"
#include "restore/catalogue.h"
#include "restore/restorerun.h"
#include "restore/verifyrun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cstdio>
#include <exception>

namespace {

// Exit codes: 0 when the command did all it was asked, 1 when it was refused or a step failed, 2
// when the command line could not be read.
constexpr int succeeded = 0;
constexpr int failedExit = 1;
constexpr int usageExit = 2;

// Long enough for a manual run of a few minutes to end; a scheduler that
// finds the folder busy for longer has a problem worth a message.
constexpr int defaultLockWait = 60;
// The wait is counted in milliseconds of an int; a day is far below its end.
constexpr int longestLockWait = 24 * 60 * 60;

// Prefixed to every stderr message and to the version line.
const QString program = QStringLiteral("basekeep-cli");

// Flushes after each line so that a message reaches a log or a script before any later output.
void say(std::FILE* stream, const QString& text) {
  writeText(stream, text + '\n');
  std::fflush(stream);
}

void printJson(const QJsonDocument& document) { writeText(stdout, QString::fromUtf8(document.toJson())); }

/// A relative folder is taken from the current directory: the server has a
/// current directory of its own.
QString absolute(const QString& path) {
  // An empty path stays empty so that callers can still tell an unset folder. For example, with
  // /srv as the current directory, "backups" becomes /srv/backups.
  return path.isEmpty() || QDir::isAbsolutePath(path) ? path : QDir::current().absoluteFilePath(path);
}

/// The names of the backup files in folder, as the catalogue reads them.
QStringList backupNames(const QString& folder) {
  // The listing is given a callback that does nothing. Callers catch the Error this read may
  // throw.
  FolderListing listing(folder);
  listing.setFolder(folder, [] {});
  return listing.names();
}

// Names only the commands in the switch; any other command, and help and version, gets an empty
// name, which is what the JSON "command" field then holds.
QString commandName(CliRequest::Command command) {
  switch (command) {
    case CliRequest::Command::Backup:
      return QStringLiteral("backup");
    case CliRequest::Command::List:
      return QStringLiteral("list");
    case CliRequest::Command::Verify:
      return QStringLiteral("verify");
    case CliRequest::Command::Restore:
      return QStringLiteral("restore");
    case CliRequest::Command::Prune:
      return QStringLiteral("prune");
    case CliRequest::Command::Help:
    case CliRequest::Command::Version:
      break;
  }
  return {};
}

// Carries one parsed request through its command: it checks the folders, takes locks, runs the
// steps and reports on stdout, stderr and in the journal.
class Companion {
 public:
  // The formats are read from the system once and serve both the set reservation and the console
  // run.
  explicit Companion(CliRequest request) : request_(std::move(request)), formats_(RegionalFormats::fromSystem()) {}

  // Help is written without say, so no newline is added to the help text.
  int run() {
    switch (request_.command) {
      case CliRequest::Command::Help:
        writeText(stdout, helpText());
        return succeeded;
      case CliRequest::Command::Version:
        say(stdout, program + ' ' + QCoreApplication::applicationVersion());
        return succeeded;
      case CliRequest::Command::Backup:
        return backup();
      case CliRequest::Command::List:
        return list();
      case CliRequest::Command::Verify:
      case CliRequest::Command::Restore:
        return fromSet();
      case CliRequest::Command::Prune:
        return prune();
    }
    return usageExit;
  }

  /// Says why the command cannot go on, and fails it.
  /// Reads the names in the backup folder while lock holds it; why it could
  /// not, or a null text.
  static QString readLocked(const FolderLock& lock, const QString& backups, QStringList& names) {
    // The lock is checked before the read so that no names are taken from a folder another run
    // holds. Success returns a null string, which the callers test with isNull.
    if (!lock.held()) return lock.refusal();
    try {
      names = backupNames(backups);
    } catch (const Error& error) {
      return error.message();
    }
    return {};
  }

  // Public because basekeepCli also calls it when an exception escapes run(). List and prune print
  // no "databases" key; the other commands get an empty array there, in the same shape runSteps
  // prints.
  int refuse(const QString& message) {
    say(stderr, program + QStringLiteral(": ") + message);
    if (request_.json) {
      QJsonObject result{{"command", commandName(request_.command)}, {"ok", false}, {"error", message}};
      if (request_.command != CliRequest::Command::List && request_.command != CliRequest::Command::Prune)
        result.insert(QStringLiteral("databases"), QJsonArray());
      printJson(QJsonDocument(result));
    }
    return failedExit;
  }

 private:
  // --ini wins; otherwise the settings file beside the executable.
  QString settingsFile() const { return request_.ini.isEmpty() ? settingsFilePath() : request_.ini; }

  /// Refuses a settings file named on the command line that cannot be read.
  QString settingsProblem() const {
    // The default settings file is not checked here; only a file named with --ini is.
    if (request_.ini.isEmpty()) return {};
    const QFileInfo info(request_.ini);
    if (!info.exists()) return QStringLiteral("The settings file %1 does not exist.").arg(request_.ini);
    if (!info.isFile() || !info.isReadable())
      return QStringLiteral("The settings file %1 cannot be read.").arg(request_.ini);
    return {};
  }

  QString databaseFolder() const {
    // The option wins over the settings, and an empty setting falls back to the product's default
    // folder.
    if (request_.dbPath) return absolute(*request_.dbPath);
    QString folder = Folders::readFrom(settingsFile()).databases;
    if (folder.isEmpty()) folder = defaultDatabaseFolder();
    return absolute(folder);
  }

  QString backupFolder() const {
    // There is no default here, so this is empty when neither the option nor the settings give a
    // folder; the callers refuse in that case.
    if (request_.backupPath) return absolute(*request_.backupPath);
    return absolute(Folders::readFrom(settingsFile()).backups);
  }

  /// A check's text as the window shows it, and where the folder comes from.
  QString checkFailure(const QString& check, const QString& reason) const {
    // Carriage returns in the check text become line breaks for the console. For example, "A\rB"
    // with the reason "(x)" gives "A\nB\n(x)".
    QString text = check;
    text.replace('\r', '\n');
    return text + '\n' + reason;
  }

  QString notGiven(const QString& option, const QString& key) const {
    // For example, the option --backup-path with the backups key gives "(give --backup-path DIR,
    // or set <key> in section [<section>] of <settings file>)".
    return QStringLiteral("(give %1 DIR, or set %2 in section [%3] of %4)")
        .arg(option, key, Folders::section, shownSettingsFile());
  }

  // The path is cleaned and shown with native separators, so it reads as the operator would type
  // it.
  QString shownSettingsFile() const { return QDir::toNativeSeparators(QDir::cleanPath(settingsFile())); }

  static Credentials credentials() {
    QString notice;
    Credentials credentials = siteCredentials(CredentialSources::ofProcess(), &notice);
    // The notice is only reported; the credentials are still returned and used.
    if (!notice.isEmpty()) say(stderr, program + QStringLiteral(": ") + notice);
    return credentials;
  }

  static int lockWait() {
    // An unset or empty variable gives 60. For example, "90" gives 90; "100000" gives 86400 with a
    // warning; "-5" and "abc" both give 60 with the "not a number" warning, because a negative
    // number fails the range test and is not above a day.
    if (qEnvironmentVariableIsEmpty("BASEKEEP_LOCK_WAIT")) return defaultLockWait;
    bool number = false;
    const int seconds = qEnvironmentVariable("BASEKEEP_LOCK_WAIT").toInt(&number);
    if (number && seconds >= 0 && seconds <= longestLockWait) return seconds;
    if (number && seconds > longestLockWait) {
      say(stderr,
          program + QStringLiteral(": BASEKEEP_LOCK_WAIT is more than a day; waiting %1 s.").arg(longestLockWait));
      return longestLockWait;
    }
    say(stderr,
        program +
            QStringLiteral(": BASEKEEP_LOCK_WAIT is not a number of seconds; waiting %1 s.").arg(defaultLockWait));
    return defaultLockWait;
  }

  static LibraryLookup clientLibrary() {
    // The current directory stays: relative folders were taken from it.
    Edition edition;
    // The search covers the Firebird root that the environment names.
    edition.searchFirebirdRoot = true;
    return locateClientLibrary(edition, environment().firebirdRoot());
  }

  /// Why the client library cannot be used, as the windows say it; empty
  /// when it can.
  static QString libraryProblem(const LibraryLookup& library) {
    // A found library still yields its unsafe text, which is empty when the library can be used.
    return library.found() ? library.unsafe : missingLibraryMessage();
  }

  /// Runs the steps on the console and in the journal; reports the outcome.
  int runSteps(const RunSteps& run, const QString& stamp) {
    // With --json the console gets no stdout stream, so only the JSON object reaches stdout; step
    // messages still go to stderr and the journal.
    ConsoleRun console(request_.json ? nullptr : stdout, stderr, journal_, formats_,
                       [] { return QTime::currentTime(); });
    const std::vector<StepOutcome> outcomes = console.run(run);
    // One failed outcome makes the whole command fail. No outcomes at all gives ok and exit 0.
    bool errors = false;
    QJsonArray databases;
    for (const StepOutcome& outcome : outcomes) {
      errors = errors || !outcome.ok;
      // Seconds are rounded to milliseconds: 1.23456 becomes qRound64(1234.56) = 1235, then 1.235.
      databases.append(QJsonObject{{"name", outcome.database},
                                   {"ok", outcome.ok},
                                   {"error", outcome.error},
                                   {"seconds", qRound64(outcome.seconds * 1000) / 1000.0}});
    }
    if (request_.json)
      printJson(QJsonDocument(QJsonObject{{"command", commandName(request_.command)},
                                          {"ok", !errors},
                                          {"error", errors ? run.errorText : QString()},
                                          {"date", StampToRestoreDate(stamp)},
                                          {"stamp", stamp},
                                          {"databases", databases}}));
    return errors ? failedExit : succeeded;
  }

  // Backup checks in this order: the settings file, backupCheck, the client library, then both
  // locks, and only then reserves a set.
  int backup() {
    if (const QString problem = settingsProblem(); !problem.isEmpty()) return refuse(problem);
    const QString databases = databaseFolder();
    const QString backups = backupFolder();
    const QString check = backupCheck(databases, backups);
    // When backupCheck fails, the hint names the first cause found: an unset database folder, an
    // unset backup folder, a database folder that is not a directory, then each of cbaseName and
    // gbaseName missing in that order. If none of these applies, the check text goes out bare.
    if (!check.isEmpty()) {
      if (databases.isEmpty()) return refuse(checkFailure(check, notGiven("--db-path", Folders::databasesKey)));
      if (backups.isEmpty()) return refuse(checkFailure(check, notGiven("--backup-path", Folders::backupsKey)));
      if (!QFileInfo(databases).isDir())
        return refuse(checkFailure(check, QStringLiteral("(the database folder %1 does not exist)").arg(databases)));
      for (const QString& database : {cbaseName, gbaseName})
        if (!fileExists(databases + separator() + database))
          return refuse(checkFailure(check, QStringLiteral("(there is no file %1 in %2)").arg(database, databases)));
      return refuse(check);
    }
    const LibraryLookup library = clientLibrary();
    if (const QString problem = libraryProblem(library); !problem.isEmpty()) return refuse(problem);
    // Backups of one folder may run side by side, each with a set of its
    // own; a restore or a verify there may not.
    const FolderLock databasesHeld(databases, FolderLock::Role::Databases, FolderLock::Mode::Shared, lockWait());
    if (!databasesHeld.held()) return refuse(databasesHeld.refusal());
    const FolderLock lock(backups, FolderLock::Role::Backups, FolderLock::Mode::Shared, lockWait());
    if (!lock.held()) return refuse(lock.refusal());
    // Held until both steps have ended, so that no other run writes this set.
    const BackupSetReservation set(backups, formats_, [] { return QDateTime::currentDateTime(); });
    FbBackupService service;
    service.LibraryName = library.path;
    // The credentials are read only after both locks are held, and the set's stamp goes into the
    // JSON report.
    return runSteps(backupRun(service, databases, backups, set, credentials()), set.stamp());
  }

  int list() {
    if (const QString problem = settingsProblem(); !problem.isEmpty()) return refuse(problem);
    const QString backups = backupFolder();
    // An unset backup folder is refused with the text restoreCheck gives for no folders and no
    // sets, plus the hint.
    if (backups.isEmpty())
      return refuse(checkFailure(restoreCheck({}, {}, 0, false), notGiven("--backup-path", Folders::backupsKey)));
    QStringList names;
    try {
      names = backupNames(backups);
    } catch (const Error& error) {
      return refuse(error.message());
    }
    if (!request_.json) {
      // Without --json, each date is printed on a line of its own. With --json, one object per
      // complete set is printed, with its file names and sizes.
      for (const QString& date : catalogueDates(names)) writeText(stdout, date + '\n');
      return succeeded;
    }
    QJsonArray sets;
    for (const ListedSet& set : setsByDate(names)) sets.append(setJson(backups, set));
    printJson(QJsonDocument(sets));
    return succeeded;
  }

  static QJsonObject setJson(const QString& backups, const ListedSet& set) {
    const auto file = [&backups](const QString& name) {
      // QFileInfo::size gives 0 for a file that does not exist.
      return QJsonObject{{"name", name}, {"size", QFileInfo(backups + separator() + name).size()}};
    };
    return QJsonObject{{"date", StampToRestoreDate(set.stamp)},
                       {"stamp", set.stamp},
                       {"cbase", file(set.cbase)},
                       {"gbase", file(set.gbase)}};
  }

  /// verify and restore: the set of the latest or the given date.
  int fromSet() {
    if (const QString problem = settingsProblem(); !problem.isEmpty()) return refuse(problem);
    const QString backups = backupFolder();
    const QString destination = databaseFolder();
    if (backups.isEmpty())
      return refuse(
          checkFailure(restoreCheck(backups, destination, 1, true), notGiven("--backup-path", Folders::backupsKey)));
    // Only restore's hint offers --db-path; verify's hint names just the settings key.
    if (destination.isEmpty())
      return refuse(checkFailure(restoreCheck(backups, destination, 1, true),
                                 request_.command == CliRequest::Command::Restore
                                     ? notGiven("--db-path", Folders::databasesKey)
                                     : QStringLiteral("(set %1 in section [%2] of %3)")
                                           .arg(Folders::databasesKey, Folders::section, shownSettingsFile())));
    const LibraryLookup library = clientLibrary();
    if (const QString problem = libraryProblem(library); !problem.isEmpty()) return refuse(problem);
    // A verify's scratch databases and a restore's swap are the folder's
    // only business while they last; prune waits while the set is read.
    const FolderLock databasesHeld(destination, FolderLock::Role::Databases, FolderLock::Mode::Exclusive, lockWait());
    if (!databasesHeld.held()) return refuse(databasesHeld.refusal());
    const FolderLock lock(backups, FolderLock::Role::Backups, FolderLock::Mode::Shared, lockWait());
    QStringList names;
    if (const QString problem = readLocked(lock, backups, names); !problem.isNull()) return refuse(problem);
    const QList<ListedSet> sets = setsByDate(names);
    if (sets.isEmpty())
      return refuse(checkFailure(restoreCheck(backups, destination, 0, true),
                                 QStringLiteral("(no complete backup set in %1)").arg(backups)));
    // The real clock; a set dated well past it is no candidate for --latest
    // (see dateDoubt), but one named by --date is the operator's choice.
    const QDateTime now = QDateTime::currentDateTime();
    QString stamp;
    // --latest asks latestSet for the newest set not dated past the clock plus
    // futureToleranceSeconds. When there is none, the refusal shows the newest set and why its
    // date is doubted.
    if (request_.latest) {
      const std::optional<ListedSet> latest = latestSet(names, now);
      if (!latest)
        return refuse(QStringLiteral("There is no complete backup set in %1 dated no later than %2, an hour past "
                                     "the clock (the newest, %3: %4). Name a set with --date to use it.")
                          .arg(backups, now.addSecs(futureToleranceSeconds).toString("yyyy.MM.dd HH:mm:ss"),
                               StampToRestoreDate(sets.last().stamp), dateDoubt(sets.last().stamp, now)));
      stamp = latest->stamp;
    } else {
      // A --date matches by comparing the set's restore date with the given text; the first match
      // in setsByDate order is taken.
      for (const ListedSet& set : sets)
        if (StampToRestoreDate(set.stamp) == request_.date) {
          stamp = set.stamp;
          break;
        }
      if (stamp.isNull())
        return refuse(QStringLiteral("There is no complete backup set of %1 in %2.").arg(request_.date, backups));
      // A named set is used even when its date is doubted; the doubt is only reported on stderr.
      if (const QString doubt = dateDoubt(stamp, now); !doubt.isNull())
        say(stderr, program + QStringLiteral(": the set of %1 was named, so it is used (%2; the clock reads %3).")
                                  .arg(request_.date, doubt, now.toString("yyyy.MM.dd HH:mm:ss")));
    }
    FbRestoreService service;
    service.LibraryName = library.path;
    // Restore and verify get the same service, folders, stamp, names and credentials; they differ
    // only in the steps built.
    if (request_.command == CliRequest::Command::Restore)
      return runSteps(restoreRun(service, backups, destination, stamp, names, credentials()), stamp);
    return runSteps(verifyRun(service, backups, destination, stamp, names, credentials()), stamp);
  }

  int prune() {
    if (const QString problem = settingsProblem(); !problem.isEmpty()) return refuse(problem);
    const QString backups = backupFolder();
    if (backups.isEmpty())
      return refuse(checkFailure(restoreCheck({}, {}, 0, false), notGiven("--backup-path", Folders::backupsKey)));
    // The exclusive lock shuts out backup, verify and restore for as long as the sets are being
    // deleted.
    const FolderLock lock(backups, FolderLock::Role::Backups, FolderLock::Mode::Exclusive, lockWait());
    QStringList names;
    if (const QString problem = readLocked(lock, backups, names); !problem.isNull()) return refuse(problem);
    const QDateTime now = QDateTime::currentDateTime();
    // planPrune keeps the newest request_.keep sets and leaves alone those heldStamps reports,
    // with a reason for each.
    const PrunePlan plan = planPrune(names, request_.keep, heldStamps(backups, now), now);

    journal_.beginRun(QStringLiteral("prune of %1, keeping the newest %2 sets%3")
                          .arg(backups)
                          .arg(request_.keep)
                          .arg(request_.dryRun ? QStringLiteral(" (dry run)") : QString()));
    QStringList lines;
    QStringList errors;
    // Each line goes to the journal at once and is kept for stdout until the end.
    const auto report = [&](const QString& line) {
      lines.append(line);
      journal_.lines(line);
    };
    const auto setLine = [](const QString& what, const ListedSet& set) {
      return QStringLiteral("%1 %2: %3 %4").arg(what, StampToRestoreDate(set.stamp), set.cbase, set.gbase);
    };
    QJsonArray deleted;
    for (const SetDeletion& deletion : deleteSets(plan, backups, request_.dryRun)) {
      // A failed deletion is reported right away on stderr and in the journal, and the loop goes
      // on with the other sets. Any failure makes the exit code 1.
      if (!deletion.failure.isEmpty()) {
        errors.append(deletion.failure);
        journal_.lines(deletion.failure);
        say(stderr, program + QStringLiteral(": ") + deletion.failure);
        continue;
      }
      deleted.append(setJson(backups, deletion.set));
      // A dry run reports "would delete" for the same sets a real run deletes.
      report(setLine(request_.dryRun ? QStringLiteral("would delete") : QStringLiteral("deleted"), deletion.set));
    }
    QJsonArray kept;
    for (const ListedSet& set : plan.kept) {
      kept.append(setJson(backups, set));
      report(setLine(QStringLiteral("kept"), set));
    }
    QJsonArray leftAlone;
    for (const LeftAloneSet& left : plan.leftAlone) {
      QJsonObject json = setJson(backups, left.set);
      json.insert(QStringLiteral("reason"), left.reason);
      leftAlone.append(json);
      report(setLine(QStringLiteral("left alone"), left.set) + QStringLiteral(" (%1)").arg(left.reason));
    }
    // Stray files are only reported; with --json they appear as names in "strays".
    for (const QString& name : plan.strays)
      report(QStringLiteral("left alone %1 (not part of a complete set)").arg(name));
    journal_.endRun(!errors.isEmpty());

    // Several failures are joined by line breaks in the single "error" field.
    if (request_.json) {
      printJson(QJsonDocument(QJsonObject{{"command", QStringLiteral("prune")},
                                          {"ok", errors.isEmpty()},
                                          {"error", errors.join('\n')},
                                          {"keep", request_.keep},
                                          {"dryRun", request_.dryRun},
                                          {"deleted", deleted},
                                          {"kept", kept},
                                          {"leftAlone", leftAlone},
                                          {"strays", QJsonArray::fromStringList(plan.strays)}}));
    } else {
      // The plain lines come out only after every deletion has been tried.
      for (const QString& line : lines) writeText(stdout, line + '\n');
    }
    return errors.isEmpty() ? succeeded : failedExit;
  }

  CliRequest request_;
  RegionalFormats formats_;
  Journal journal_;
};

}  // namespace

int basekeepCli(const QStringList& arguments) {
  // The broken pipe is ignored so that a reader closing stdout early does not end the process.
  platform::ignoreBrokenPipe();
  UsageError usage;
  const std::optional<CliRequest> request = parseCommandLine(arguments, usage);
  if (!request) {
    // A usage error never prints JSON, even with --json, because the request could not be read.
    writeText(stderr, program + QStringLiteral(": ") + usage.message + '\n' + usageText() +
                          QStringLiteral("Try '%1 --help' for more.\n").arg(program));
    return usageExit;
  }
  Companion companion(*request);
  // stdout is flushed before returning or refusing, so that output already written comes before
  // the refusal's JSON.
  try {
    const int code = companion.run();
    std::fflush(stdout);
    return code;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    return companion.refuse(QString::fromUtf8(error.what()));
  }
}
