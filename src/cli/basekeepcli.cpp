#include "cli/basekeepcli.h"

#include "backup/backuprun.h"
#include "cli/commandline.h"
#include "cli/commandsite.h"
#include "cli/consolerun.h"
#include "cli/metrics.h"
#include "cli/output.h"
#include "cli/prune.h"
#include "cli/status.h"
#include "core/environment.h"
#include "core/errors.h"
#include "core/folderlock.h"
#include "core/journal.h"
#include "core/shownname.h"
#include "platform/platform.h"
#include "restore/catalogue.h"
#include "restore/restorerun.h"
#include "restore/setcopy.h"
#include "restore/verifiedrecord.h"
#include "restore/verifyrun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QElapsedTimer>
#include <QJsonArray>

#include <exception>
#include <functional>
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
      case CliRequest::Command::Status:
        return status();
    }
    return exitcode::usage;
  }

  /// Says why the command cannot go on, and fails it.
  int refuse(const QString& message) {
    if (request_.command == CliRequest::Command::Status) return report(unknownStatus(message));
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
  /// succeeded, when given, runs once every database has succeeded, before
  /// the result is printed.
  int runSteps(const RunSteps& run, const QString& stamp, const std::function<void()>& succeeded = {}) {
    ConsoleRun console(request_.json ? nullptr : stdout, stderr, journal_, formats_,
                       [] { return QDateTime::currentDateTime(); });
    const std::vector<StepOutcome> outcomes = console.run(run);
    bool ok = !outcomes.empty();
    for (const StepOutcome& outcome : outcomes) ok = ok && outcome.ok;
    if (ok && succeeded) succeeded();
    if (request_.json) printJson(QJsonDocument(runJson(commandName(request_.command), stamp, outcomes, run.errorText)));
    return ok ? exitcode::succeeded : exitcode::failed;
  }

  /// Writes a set whose every database restored in the backup folder's
  /// record of verified sets, flushed. A record that cannot be written fails
  /// nothing, as the set did restore; the operator is told, on stderr and in
  /// the journal.
  void recordVerified(const QString& backups, const QString& stamp) {
    const QString unrecorded = verifiedrecord::append(backups, stamp, QDateTime::currentDateTime());
    if (unrecorded.isEmpty()) return;
    warn(unrecorded);
    journal_.beginRun(QStringLiteral("record of the verify of %1 in %2").arg(StampToRestoreDate(stamp), backups));
    journal_.lines(unrecorded);
    journal_.endRun(true);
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
      for (const QString& date : catalogueDates(names)) writeText(stdout, shownName(date) + '\n');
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
    return runSteps(verifyRun(service, backups, destination, stamp, names, runCredentials()), stamp,
                    [&] { recordVerified(backups, stamp); });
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

  /// How long status waits for a prune that holds the backup folder: a
  /// monitor gives a check some seconds, never a minute.
  static constexpr int statusLockWait = 10;

  /// Monitoring's one line: how old the newest verified set is. It reads
  /// the folder under its shared lock, which it lets go before it prints,
  /// and writes nothing: a monitor asks every few minutes, and a journal
  /// record each time would rotate the runs' records away.
  int status() {
    // The command line was checked when it was read.
    QString unused;
    const std::optional<StatusThresholds> thresholds =
        parseStatusThresholds(request_.warnHours, request_.critHours, unused);
    const QString backups = site_.backupFolder();
    need(backupFolderCheck(backups));
    FolderFacts facts;
    {
      const FolderLock held(backups, FolderLock::Role::Backups, FolderLock::Mode::Shared,
                            std::min(lockWait(), statusLockWait));
      need(held);
      facts = readFolderFacts(backups, QDateTime::currentDateTime());
    }
    return report(judgeStatus(facts, thresholds.value_or(StatusThresholds()), backups));
  }

  int report(const StatusReport& status) const {
    if (request_.json)
      printJson(QJsonDocument(status.json));
    else
      say(stdout, status.line);
    return status.code;
  }

 public:
  /// After any command: rewrites the --metrics file with its outcome and
  /// what the backup folder holds now. A file that cannot be written fails
  /// nothing; the operator is told.
  void recordMetrics(int code, double seconds) {
    if (!request_.metrics) return;
    const QString command = commandName(request_.command);
    if (command.isEmpty()) return;
    // status did its work when it could tell: WARNING and CRITICAL are its
    // findings, not its failures.
    const bool succeeded =
        request_.command == CliRequest::Command::Status ? code != statuscode::unknown : code == exitcode::succeeded;
    const QDateTime now = QDateTime::currentDateTime();
    std::optional<FolderFacts> facts;
    try {
      if (site_.settingsProblem().isEmpty())
        if (const QString backups = site_.backupFolder(); !backups.isEmpty() && !backupFolderCheck(backups))
          facts = readFolderFacts(backups, now);
    } catch (const std::exception&) {
      // The folder cannot be read: the file says so by leaving its gauges out.
    }
    const QString problem = writeMetrics(*request_.metrics, command, succeeded, now, seconds, facts);
    if (!problem.isEmpty()) {
      warn(problem);
      journal_.beginRun(QStringLiteral("metrics of %1").arg(command));
      journal_.lines(problem);
      journal_.endRun(true);
    }
  }

 private:
  CliRequest request_;
  CommandSite site_;
  RegionalFormats formats_;
  Journal journal_;
};

int runCommand(Command& command) {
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

}  // namespace

int basekeepCli(const QStringList& arguments) {
  platform::ignoreBrokenPipe();
  UsageError usage;
  const std::optional<CliRequest> request = parseCommandLine(arguments, usage);
  if (!request && asksForStatus(arguments)) {
    // A monitor reads 2 as CRITICAL: a status it cannot run is UNKNOWN.
    say(stdout, unknownStatus(usage.message).line);
    writeText(stderr, usageText());
    return statuscode::unknown;
  }
  if (!request) {
    writeText(stderr, programName + QStringLiteral(": ") + usage.message + '\n' + usageText() +
                          QStringLiteral("Try '%1 --help' for more.\n").arg(programName));
    return exitcode::usage;
  }
  QElapsedTimer clock;
  clock.start();
  Command command(*request);
  const int code = runCommand(command);
  command.recordMetrics(code, static_cast<double>(clock.nsecsElapsed()) / 1e9);
  return code;
}
