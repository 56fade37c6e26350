#include "cli/basekeepcli.h"

#include "backup/backuprun.h"
#include "cli/commandline.h"
#include "cli/commandsite.h"
#include "cli/consolerun.h"
#include "cli/output.h"
#include "cli/prune.h"
#include "core/errors.h"
#include "core/folderlock.h"
#include "core/journal.h"
#include "platform/platform.h"
#include "restore/catalogue.h"
#include "restore/restorerun.h"
#include "restore/verifyrun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>

#include <exception>

namespace {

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

/// The names of the backup files in folder, as the catalogue reads them.
QStringList backupNames(const QString& folder) {
  FolderListing listing(folder);
  listing.setFolder(folder, [] {});
  return listing.names();
}

/// One command line of basekeep-cli: each command checks, takes its
/// folders' locks, calls the layer that does the work and prints the result.
class Command {
 public:
  explicit Command(CliRequest request)
      : request_(std::move(request)), site_(request_), formats_(RegionalFormats::fromSystem()) {}

  int run() {
    switch (request_.command) {
      case CliRequest::Command::Help:
        writeText(stdout, helpText());
        return exitcode::succeeded;
      case CliRequest::Command::Version:
        say(stdout, programName + ' ' + QCoreApplication::applicationVersion());
        return exitcode::succeeded;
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
    return exitcode::usage;
  }

  /// Says why the command cannot go on, and fails it.
  int refuse(const QString& message) {
    warn(message);
    if (request_.json) {
      QJsonObject result{{"command", commandName(request_.command)}, {"ok", false}, {"error", message}};
      if (request_.command != CliRequest::Command::List && request_.command != CliRequest::Command::Prune)
        result.insert(QStringLiteral("databases"), QJsonArray());
      printJson(QJsonDocument(result));
    }
    return exitcode::failed;
  }

 private:
  /// Reads the names in the backup folder while lock holds it; why it could
  /// not, or a null text.
  static QString readLocked(const FolderLock& lock, const QString& backups, QStringList& names) {
    if (!lock.held()) return lock.refusal();
    try {
      names = backupNames(backups);
    } catch (const Error& error) {
      return error.message();
    }
    return {};
  }

  /// Runs the steps on the console and in the journal; reports the outcome.
  int runSteps(const RunSteps& run, const QString& stamp) {
    ConsoleRun console(request_.json ? nullptr : stdout, stderr, journal_, formats_,
                       [] { return QDateTime::currentDateTime(); });
    const std::vector<StepOutcome> outcomes = console.run(run);
    if (request_.json) printJson(QJsonDocument(runJson(commandName(request_.command), stamp, outcomes, run.errorText)));
    for (const StepOutcome& outcome : outcomes)
      if (!outcome.ok) return exitcode::failed;
    return exitcode::succeeded;
  }

  int backup() {
    if (const QString problem = site_.settingsProblem(); !problem.isEmpty()) return refuse(problem);
    const QString databases = site_.databaseFolder();
    const QString backups = site_.backupFolder();
    if (const std::optional<CheckFailure> failed = backupCheck(databases, backups))
      return refuse(site_.explain(*failed));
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
    return runSteps(backupRun(service, databases, backups, set, runCredentials()), set.stamp());
  }

  int list() {
    if (const QString problem = site_.settingsProblem(); !problem.isEmpty()) return refuse(problem);
    const QString backups = site_.backupFolder();
    if (const std::optional<CheckFailure> failed = backupFolderCheck(backups)) return refuse(site_.explain(*failed));
    QStringList names;
    try {
      names = backupNames(backups);
    } catch (const Error& error) {
      return refuse(error.message());
    }
    if (!request_.json) {
      for (const QString& date : catalogueDates(names)) writeText(stdout, date + '\n');
      return exitcode::succeeded;
    }
    QJsonArray sets;
    for (const ListedSet& set : setsByDate(names)) sets.append(setJson(backups, set));
    printJson(QJsonDocument(sets));
    return exitcode::succeeded;
  }

  /// verify and restore: the set of the latest or the given date.
  int fromSet() {
    if (const QString problem = site_.settingsProblem(); !problem.isEmpty()) return refuse(problem);
    const QString backups = site_.backupFolder();
    const QString destination = site_.databaseFolder();
    if (const std::optional<CheckFailure> failed = restoreFoldersCheck(backups, destination))
      return refuse(site_.explain(*failed));
    const LibraryLookup library = clientLibrary();
    if (const QString problem = libraryProblem(library); !problem.isEmpty()) return refuse(problem);
    // A verify's scratch databases and a restore's swap are the folder's
    // only business while they last; prune waits while the set is read.
    const FolderLock databasesHeld(destination, FolderLock::Role::Databases, FolderLock::Mode::Exclusive, lockWait());
    if (!databasesHeld.held()) return refuse(databasesHeld.refusal());
    const FolderLock lock(backups, FolderLock::Role::Backups, FolderLock::Mode::Shared, lockWait());
    QStringList names;
    if (const QString problem = readLocked(lock, backups, names); !problem.isNull()) return refuse(problem);
    if (const std::optional<CheckFailure> failed = setsCheck(listedSets(names).size(), true))
      return refuse(site_.explain(*failed));
    // The real clock: a set dated well past it is no candidate for --latest.
    const SetChoice choice =
        chooseSet(names, request_.latest ? QString() : request_.date, QDateTime::currentDateTime(), backups);
    if (!choice.set) return refuse(choice.refusal);
    if (!choice.notice.isEmpty()) warn(choice.notice);
    const QString stamp = choice.set->stamp;
    FbRestoreService service;
    service.LibraryName = library.path;
    if (request_.command == CliRequest::Command::Restore)
      return runSteps(restoreRun(service, backups, destination, stamp, names, runCredentials()), stamp);
    return runSteps(verifyRun(service, backups, destination, stamp, names, runCredentials()), stamp);
  }

  int prune() {
    if (const QString problem = site_.settingsProblem(); !problem.isEmpty()) return refuse(problem);
    const QString backups = site_.backupFolder();
    if (const std::optional<CheckFailure> failed = backupFolderCheck(backups)) return refuse(site_.explain(*failed));
    const FolderLock lock(backups, FolderLock::Role::Backups, FolderLock::Mode::Exclusive, lockWait());
    QStringList names;
    if (const QString problem = readLocked(lock, backups, names); !problem.isNull()) return refuse(problem);
    const PruneOutcome outcome =
        pruneFolder(backups, names, request_.keep, request_.dryRun, QDateTime::currentDateTime(), journal_);
    for (const QString& error : outcome.errors) warn(error);
    if (request_.json)
      printJson(QJsonDocument(pruneJson(backups, outcome, request_.keep, request_.dryRun)));
    else
      for (const QString& line : outcome.lines) writeText(stdout, line + '\n');
    return outcome.errors.isEmpty() ? exitcode::succeeded : exitcode::failed;
  }

  CliRequest request_;
  CommandSite site_;
  RegionalFormats formats_;
  Journal journal_;
};

}  // namespace

int basekeepCli(const QStringList& arguments) {
  platform::ignoreBrokenPipe();
  UsageError usage;
  const std::optional<CliRequest> request = parseCommandLine(arguments, usage);
  if (!request) {
    writeText(stderr, programName + QStringLiteral(": ") + usage.message + '\n' + usageText() +
                          QStringLiteral("Try '%1 --help' for more.\n").arg(programName));
    return exitcode::usage;
  }
  Command command(*request);
  try {
    const int code = command.run();
    std::fflush(stdout);
    return code;
  } catch (const std::exception& error) {
    std::fflush(stdout);
    return command.refuse(QString::fromUtf8(error.what()));
  }
}
