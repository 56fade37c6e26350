#include "cli/basekeepcli.h"

#include "backup/backuprun.h"
#include "cli/commandline.h"
#include "cli/commandsite.h"
#include "cli/consolerun.h"
#include "cli/output.h"
#include "cli/prune.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/folderlock.h"
#include "core/journal.h"
#include "platform/platform.h"
#include "restore/catalogue.h"
#include "restore/restorerun.h"
#include "restore/setcopy.h"
#include "restore/verifyrun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>

#include <exception>
#include <memory>
#include <utility>

namespace {

/// One command line of basekeep-cli: each command checks, takes its
/// folders' locks, calls the layer that does the work and prints the result.
class Command {
 public:
  explicit Command(CliRequest request)
      : request_(std::move(request)), site_(request_), formats_(RegionalFormats::fromSystem()) {}

  int run() {
    if (request_.command == CliRequest::Command::Help) {
      writeText(stdout, helpText());
      return exitcode::succeeded;
    }
    if (request_.command == CliRequest::Command::Version) {
      say(stdout, programName + ' ' + QCoreApplication::applicationVersion());
      return exitcode::succeeded;
    }
    // Every other command reads its folders from the settings file it was given.
    need(site_.settingsProblem());
    switch (request_.command) {
      case CliRequest::Command::Help:
      case CliRequest::Command::Version:
        break;
      case CliRequest::Command::Backup:
        return backup();
      case CliRequest::Command::List:
        return list();
      case CliRequest::Command::Verify:
        return request_.quick ? quickVerify() : fromSet();
      case CliRequest::Command::Restore:
        return fromSet();
      case CliRequest::Command::Copy:
        return copy();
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
  // A command that may not go on throws the reason; basekeepCli refuses it.
  static void need(const QString& problem) {
    if (!problem.isEmpty()) throw Error(problem);
  }
  void need(const std::optional<CheckFailure>& failed) const {
    if (failed) throw Error(site_.explain(*failed));
  }
  static void need(const FolderLock& lock) { need(lock.held() ? QString() : lock.refusal()); }

  /// Holds the database folder as databaseMode says and the backup folder
  /// shared, for the life of the result, each waiting up to lockWait().
  static std::pair<std::unique_ptr<FolderLock>, std::unique_ptr<FolderLock>> holdFolders(const QString& databases,
                                                                                         FolderLock::Mode databaseMode,
                                                                                         const QString& backups) {
    auto databasesHeld = std::make_unique<FolderLock>(databases, FolderLock::Role::Databases, databaseMode, lockWait());
    need(*databasesHeld);
    auto backupsHeld =
        std::make_unique<FolderLock>(backups, FolderLock::Role::Backups, FolderLock::Mode::Shared, lockWait());
    need(*backupsHeld);
    return {std::move(databasesHeld), std::move(backupsHeld)};
  }

  /// The path of a client library that may be loaded.
  static QString usableLibrary() {
    const LibraryLookup library = clientLibrary();
    need(libraryProblem(library));
    return library.path;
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
    const QString databases = site_.databaseFolder();
    const QString backups = site_.backupFolder();
    need(backupCheck(databases, backups));
    FbBackupService service;
    service.LibraryName = usableLibrary();
    // Backups of one folder may run side by side, each with a set of its
    // own; a restore or a verify there may not.
    const auto held = holdFolders(databases, FolderLock::Mode::Shared, backups);
    // Held until both steps have ended, so that no other run writes this set.
    const BackupSetReservation set(backups, formats_, [] { return QDateTime::currentDateTime(); });
    return runSteps(backupRun(service, databases, backups, set, runCredentials()), set.stamp());
  }

  int list() {
    const QString backups = site_.backupFolder();
    need(backupFolderCheck(backups));
    const QStringList names = FolderListing::namesIn(backups);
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
    const QString backups = site_.backupFolder();
    const QString destination = site_.databaseFolder();
    need(restoreFoldersCheck(backups, destination));
    FbRestoreService service;
    service.LibraryName = usableLibrary();
    // A verify's scratch databases and a restore's swap are the folder's
    // only business while they last; prune waits while the set is read.
    const auto held = holdFolders(destination, FolderLock::Mode::Exclusive, backups);
    const QStringList names = FolderListing::namesIn(backups);
    const QString stamp = chosenStamp(names, backups);
    if (request_.command == CliRequest::Command::Restore)
      return runSteps(restoreRun(service, backups, destination, stamp, names, runCredentials()), stamp);
    return runSteps(verifyRun(service, backups, destination, stamp, names, runCredentials()), stamp);
  }

  /// The stamp of the set that --latest or --date names among names.
  QString chosenStamp(const QStringList& names, const QString& backups) const {
    need(setsCheck(listedSets(names).size(), true));
    // The real clock: a set dated well past it is no candidate for --latest.
    const SetChoice choice =
        chooseSet(names, request_.latest ? QString() : request_.date, QDateTime::currentDateTime(), backups);
    need(choice.refusal);
    if (!choice.notice.isEmpty()) warn(choice.notice);
    return choice.set->stamp;
  }

  /// verify --quick: the set's files against its checksums; no server.
  int quickVerify() {
    const QString backups = site_.backupFolder();
    need(backupFolderCheck(backups));
    const FolderLock backupsHeld(backups, FolderLock::Role::Backups, FolderLock::Mode::Shared, lockWait());
    need(backupsHeld);
    const QStringList names = FolderListing::namesIn(backups);
    const QString stamp = chosenStamp(names, backups);
    return runSteps(quickVerifyRun(backups, stamp, names), stamp);
  }

  int copy() {
    const QString backups = site_.backupFolder();
    need(backupFolderCheck(backups));
    const QString target = site_.copyFolder();
    if (sameFile(target, backups)) need(QStringLiteral("The set is in %1 already.").arg(target));
    // Nothing prunes or writes the source's sets while they are read, and no
    // other run writes into the second folder meanwhile.
    const FolderLock backupsHeld(backups, FolderLock::Role::Backups, FolderLock::Mode::Shared, lockWait());
    need(backupsHeld);
    const FolderLock targetHeld(target, FolderLock::Role::Backups, FolderLock::Mode::Exclusive, lockWait());
    need(targetHeld);
    const QStringList names = FolderListing::namesIn(backups);
    const QString stamp = chosenStamp(names, backups);
    return runSteps(copyRun(backups, target, stamp, names), stamp);
  }

  int prune() {
    const QString backups = site_.backupFolder();
    need(backupFolderCheck(backups));
    const FolderLock backupsHeld(backups, FolderLock::Role::Backups, FolderLock::Mode::Exclusive, lockWait());
    need(backupsHeld);
    const PruneOutcome outcome = pruneFolder(backups, FolderListing::namesIn(backups), request_.keep, request_.dryRun,
                                             QDateTime::currentDateTime(), journal_);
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
  } catch (const Error& error) {
    std::fflush(stdout);
    return command.refuse(error.message());
  } catch (const std::exception& error) {
    std::fflush(stdout);
    return command.refuse(QString::fromUtf8(error.what()));
  }
}
