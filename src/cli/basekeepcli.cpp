#include "cli/basekeepcli.h"

#include "backup/archive.h"
#include "backup/backuprun.h"
#include "backup/checksums.h"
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
#include "core/setnames.h"
#include "core/shownname.h"
#include "platform/platform.h"
#include "restore/catalogue.h"
#include "restore/restorerun.h"
#include "restore/setcopy.h"
#include "restore/verifiedrecord.h"
#include "restore/verifyrun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QRandomGenerator>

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
        return request_.repo.isEmpty() ? fromSet() : fromArchive();
      case CliRequest::Command::Copy:
        return copy();
      case CliRequest::Command::Prune:
        return prune();
      case CliRequest::Command::Status:
        return status();
      case CliRequest::Command::Archive:
        return archive();
      case CliRequest::Command::ArchiveInit:
        return archiveInit();
      case CliRequest::Command::ArchiveList:
        return archiveList();
      case CliRequest::Command::ArchiveForget:
        return archiveForget();
    }
    return exitcode::usage;
  }

  /// Says why the command cannot go on, and fails it.
  int refuse(const QString& message) {
    if (request_.command == CliRequest::Command::Status) return report(unknownStatus(message));
    warn(message);
    if (request_.json) {
      QJsonObject result{{"command", commandName(request_.command)}, {"ok", false}, {"error", message}};
      const bool ofDatabases =
          request_.command != CliRequest::Command::List && request_.command != CliRequest::Command::Prune &&
          request_.command != CliRequest::Command::Archive && request_.command != CliRequest::Command::ArchiveInit &&
          request_.command != CliRequest::Command::ArchiveList &&
          request_.command != CliRequest::Command::ArchiveForget;
      if (ofDatabases) result.insert(QStringLiteral("databases"), QJsonArray());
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

  /// Holds the database folder as databaseMode says and the backup folder as
  /// backupMode says, for the life of the result, each waiting up to lockWait().
  static std::pair<std::unique_ptr<FolderLock>, std::unique_ptr<FolderLock>> holdFolders(
      const QString& databases, FolderLock::Mode databaseMode, const QString& backups,
      FolderLock::Mode backupMode = FolderLock::Mode::Shared) {
    auto databasesHeld = std::make_unique<FolderLock>(databases, FolderLock::Role::Databases, databaseMode, lockWait());
    need(*databasesHeld);
    auto backupsHeld = std::make_unique<FolderLock>(backups, FolderLock::Role::Backups, backupMode, lockWait());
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
    const std::vector<StepOutcome> outcomes = stepOutcomes(run);
    const bool ok = allSucceeded(outcomes);
    if (ok && succeeded) succeeded();
    if (request_.json) printJson(QJsonDocument(runJson(commandName(request_.command), stamp, outcomes, run.errorText)));
    return ok ? exitcode::succeeded : exitcode::failed;
  }

  /// Runs the steps on the console and in the journal, reporting nothing.
  std::vector<StepOutcome> stepOutcomes(const RunSteps& run) {
    ConsoleRun console(request_.json ? nullptr : stdout, stderr, journal_, formats_,
                       [] { return QDateTime::currentDateTime(); });
    return console.run(run);
  }

  static bool allSucceeded(const std::vector<StepOutcome>& outcomes) {
    bool ok = !outcomes.empty();
    for (const StepOutcome& outcome : outcomes) ok = ok && outcome.ok;
    return ok;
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

  /// restic over the repository of --repo or --from-repo, with the site's
  /// repository password.
  Restic archiveRepository() const {
    const QString program = resticProgram();
    need(program.isEmpty() ? missingResticMessage() : QString());
    const ArchivePassword password = archivePassword();
    need(password.refusal);
    return Restic(program, request_.repo, password.password, lockWait());
  }

  /// The sets in the archive, oldest first.
  static std::vector<ArchivedSet> archivedSets(const Restic& restic, const QString& stamp = {}) {
    QString error;
    std::optional<std::vector<ArchivedSet>> sets = restic.sets(error, stamp);
    if (!sets) throw Error(error);
    return *sets;
  }

  /// Records a failed archive run in the journal and fails the command.
  [[noreturn]] void archiveFailed(const QString& why) {
    journal_.lines(why);
    journal_.endRun(true);
    throw Error(why);
  }

  /// The date a set's stamp names, as a time of this machine's clock.
  static QDateTime stampDate(const QString& stamp) { return momentOf(StampToRestoreDate(stamp)); }

  /// archive: a set checked against its checksum file into the repository.
  int archive() {
    const QString backups = site_.backupFolder();
    need(backupFolderCheck(backups));
    const Restic restic = archiveRepository();
    // prune waits while the set is read; two archive runs of one folder
    // never both find a set missing from the repository and store it twice.
    const FolderLock backupsHeld(backups, FolderLock::Role::Backups, FolderLock::Mode::Shared, lockWait());
    need(backupsHeld);
    const FolderLock archiveHeld(backups, FolderLock::Role::Archive, FolderLock::Mode::Exclusive, lockWait());
    need(archiveHeld);
    const QStringList names = FolderListing::namesIn(backups);
    const QString stamp = chosenStamp(names, backups);
    const QString date = StampToRestoreDate(stamp);
    const QString repository = shownRepository(request_.repo);
    if (!archivableStamp(stamp))
      need(QStringLiteral("The set of %1 is not archived: its name %2 is not one a backup run gives.")
               .arg(date, shownName(stamp)));
    journal_.beginRun(QStringLiteral("archive of %1 from %2 into %3").arg(date, backups, repository));

    QStringList paths;
    qint64 bytes = 0;
    for (const QString& database : {cbaseName, gbaseName}) {
      const QString path = setFilePath(backups, names, database, stamp);
      bool unchecked = false;
      const QString wrong = checkAgainstChecksums(backups, QFileInfo(path).fileName(), stamp, &unchecked);
      if (unchecked)
        archiveFailed(
            QStringLiteral("The set of %1 has no checksum file (%2): only a set that can be checked is archived.")
                .arg(date, checksumFileName(stamp)));
      if (!wrong.isEmpty()) archiveFailed(QStringLiteral("The set of %1 is not archived: %2").arg(date, wrong));
      paths << path;
      bytes += QFileInfo(path).size();
    }
    const QString sums = backups + separator() + checksumFileName(stamp);
    paths << sums;
    bytes += QFileInfo(sums).size();

    QString snapshot;
    qint64 added = -1;
    try {
      const std::vector<ArchivedSet> there = archivedSets(restic, stamp);
      if (!there.empty()) snapshot = there.back().snapshot;
    } catch (const Error& error) {
      archiveFailed(error.message());
    }
    const bool stored = snapshot.isEmpty();
    if (stored) {
      const ResticCall call = restic.run(archiveArguments(stamp, stampDate(stamp), bytes, paths));
      if (!call.ok)
        archiveFailed(QStringLiteral("The set of %1 is not archived in %2: %3").arg(date, repository, call.error));
      const StoredSnapshot made = parseStoredSnapshot(call.out);
      snapshot = made.snapshot;
      added = made.added;
      if (snapshot.isEmpty())
        archiveFailed(QStringLiteral("restic stored the set of %1 in %2 but named no snapshot").arg(date, repository));
    }
    const QString line =
        stored ? QStringLiteral("The set of %1 is archived in %2 as snapshot %3 (%4 new in the repository).")
                     .arg(date, repository, snapshot.left(8), sizeText(added))
               : QStringLiteral("The set of %1 is in %2 already, as snapshot %3; it is not stored again.")
                     .arg(date, repository, snapshot.left(8));
    journal_.lines(line);
    const QString unrecorded =
        verifiedrecord::append(backups, stamp, QDateTime::currentDateTime(), verifiedrecord::Kind::Archived);
    if (!unrecorded.isEmpty()) {
      warn(unrecorded);
      journal_.lines(unrecorded);
    }
    journal_.endRun(false);
    if (request_.json)
      printJson(QJsonDocument(QJsonObject{{"command", QStringLiteral("archive")},
                                          {"ok", true},
                                          {"error", QString()},
                                          {"repository", repository},
                                          {"date", date},
                                          {"stamp", stamp},
                                          {"snapshot", snapshot},
                                          {"stored", stored},
                                          {"bytes", bytes},
                                          {"added", added}}));
    else
      say(stdout, line);
    return exitcode::succeeded;
  }

  /// archive init: a new repository.
  int archiveInit() {
    const Restic restic = archiveRepository();
    const QString repository = shownRepository(request_.repo);
    const ResticCall call = restic.run({QStringLiteral("init")});
    need(call.ok ? QString() : QStringLiteral("The archive %1 is not made: %2").arg(repository, call.error));
    const QString line = QStringLiteral(
                             "The archive %1 is made. Keep its password apart from this machine too: without it "
                             "nothing in the archive can be read.")
                             .arg(repository);
    journal_.beginRun(QStringLiteral("archive init of %1").arg(repository));
    journal_.lines(line);
    journal_.endRun(false);
    if (request_.json)
      printJson(QJsonDocument(QJsonObject{{"command", QStringLiteral("archive init")},
                                          {"ok", true},
                                          {"error", QString()},
                                          {"repository", repository}}));
    else
      say(stdout, line);
    return exitcode::succeeded;
  }

  static QJsonObject archivedJson(const ArchivedSet& set) {
    return QJsonObject{{"date", StampToRestoreDate(set.stamp)},
                       {"stamp", set.stamp},
                       {"snapshot", set.snapshot},
                       {"host", set.host},
                       {"bytes", set.bytes >= 0 ? QJsonValue(set.bytes) : QJsonValue::Null}};
  }

  /// archive list: the archived sets and the room the repository takes.
  int archiveList() {
    const Restic restic = archiveRepository();
    const QString repository = shownRepository(request_.repo);
    const std::vector<ArchivedSet> sets = archivedSets(restic);
    const ResticCall stats =
        restic.run({QStringLiteral("stats"), QStringLiteral("--mode"), QStringLiteral("raw-data")});
    need(stats.ok ? QString()
                  : QStringLiteral("The size of the archive %1 cannot be read: %2").arg(repository, stats.error));
    const qint64 total = parseRepositoryBytes(stats.out);
    if (request_.json) {
      QJsonArray listed;
      for (const ArchivedSet& set : sets) listed.append(archivedJson(set));
      printJson(QJsonDocument(QJsonObject{{"command", QStringLiteral("archive list")},
                                          {"ok", true},
                                          {"error", QString()},
                                          {"repository", repository},
                                          {"sets", listed},
                                          {"repositoryBytes", total}}));
      return exitcode::succeeded;
    }
    for (const ArchivedSet& set : sets)
      writeText(stdout, QStringLiteral("%1  %2  %3\n")
                            .arg(shownName(StampToRestoreDate(set.stamp)), sizeText(set.bytes).rightJustified(9),
                                 set.snapshot.left(8)));
    say(stdout, QStringLiteral("%1 sets in %2, which takes %3.").arg(sets.size()).arg(repository, sizeText(total)));
    return exitcode::succeeded;
  }

  /// archive forget: restic's keep policy over this tool's sets, then prune.
  int archiveForget() {
    const Restic restic = archiveRepository();
    const QString repository = shownRepository(request_.repo);
    journal_.beginRun(QStringLiteral("archive forget in %1").arg(repository));
    const ResticCall call = restic.run(forgetArguments(request_.keepDaily, request_.keepWeekly, request_.keepMonthly));
    if (!call.ok) archiveFailed(QStringLiteral("The archive %1 is not thinned: %2").arg(repository, call.error));
    const auto [kept, forgotten] = parseForgetOutcome(call.out);
    QStringList lines;
    for (const ArchivedSet& set : forgotten)
      lines << QStringLiteral("forgotten: %1").arg(StampToRestoreDate(set.stamp));
    lines << QStringLiteral("%1 sets kept in %2, %3 forgotten and their room freed.")
                 .arg(kept.size())
                 .arg(repository)
                 .arg(forgotten.size());
    journal_.lines(lines.join('\n'));
    journal_.endRun(false);
    if (request_.json) {
      QJsonArray keptJson;
      for (const ArchivedSet& set : kept) keptJson.append(archivedJson(set));
      QJsonArray forgottenJson;
      for (const ArchivedSet& set : forgotten) forgottenJson.append(archivedJson(set));
      printJson(QJsonDocument(QJsonObject{{"command", QStringLiteral("archive forget")},
                                          {"ok", true},
                                          {"error", QString()},
                                          {"repository", repository},
                                          {"kept", keptJson},
                                          {"forgotten", forgottenJson}}));
    } else {
      for (const QString& line : lines) say(stdout, line);
    }
    return exitcode::succeeded;
  }

  /// The archived set that --latest or --date names.
  ArchivedSet chosenArchivedSet(const std::vector<ArchivedSet>& sets, const QString& repository) const {
    const QDateTime now = QDateTime::currentDateTime();
    for (auto set = sets.crbegin(); set != sets.crend(); ++set) {
      if (!archivableStamp(set->stamp)) continue;
      if (request_.latest ? dateDoubt(set->stamp, now).isNull() : StampToRestoreDate(set->stamp) == request_.date)
        return *set;
    }
    if (request_.latest) throw Error(QStringLiteral("The archive %1 holds no set of the past.").arg(repository));
    throw Error(QStringLiteral("The archive %1 holds no set of %2.").arg(repository, request_.date));
  }

  /// restore --from-repo: the set is brought back into the backup folder as
  /// copy brings a set into a folder, then restored from there.
  int fromArchive() {
    const QString backups = site_.backupFolder();
    const QString destination = site_.databaseFolder();
    need(restoreFoldersCheck(backups, destination));
    FbRestoreService service;
    service.LibraryName = usableLibrary();
    const Restic restic = archiveRepository();
    const QString repository = shownRepository(request_.repo);
    // The backup folder is written, and the set in it must stay until it is
    // restored: nothing else works there meanwhile.
    const auto held = holdFolders(destination, FolderLock::Mode::Exclusive, backups, FolderLock::Mode::Exclusive);
    const ArchivedSet set = chosenArchivedSet(archivedSets(restic), repository);
    const QString date = StampToRestoreDate(set.stamp);
    if (!listedBackupFileName(FolderListing::namesIn(backups), cbaseName, set.stamp).isNull())
      need(QStringLiteral("The set of %1 is in %2 already: restore it with --date \"%1\" without --from-repo, or move "
                          "it away first.")
               .arg(date, backups));

    // The set comes back into a folder of this run's own inside the backup
    // folder, on the disk that has room for sets; a run that was killed left
    // its folder behind, and this one, holding the folder alone, removes it.
    // Others may write the backup folder: the run reaches its own folder only
    // through its handle, and removes only folders of its user's, never
    // through a link.
    const QString prefix = QStringLiteral(".basekeep-fromrepo-");
    const platform::Folder backupsFolder(nativePath(backups));
    need(backupsFolder.ok()
             ? QString()
             : QStringLiteral("Cannot open the folder %1: %2").arg(backups, platformText(backupsFolder.why())));
    for (const QString& left : QDir(backups).entryList({prefix + '*'}, QDir::Dirs | QDir::Hidden | QDir::NoSymLinks))
      platform::removeOwnFolder(backupsFolder, nativePath(left));
    platform::OwnFolder staging(
        backupsFolder,
        nativePath(prefix + QStringLiteral("%1").arg(QRandomGenerator::system()->generate(), 8, 16, QLatin1Char('0'))));
    need(staging.ok() ? QString()
                      : QStringLiteral("Cannot make a folder in %1 to bring the set back into: %2")
                            .arg(backups, platformText(staging.why())));
    const QString stagingPath = platformText(staging.path());
    const ResticCall restored =
        restic.run({QStringLiteral("restore"), set.snapshot, QStringLiteral("--target"), stagingPath});
    need(
        restored.ok
            ? QString()
            : QStringLiteral("The set of %1 cannot be brought back from %2: %3").arg(date, repository, restored.error));
    const QString setFolder = stagingPath + '/' + restoredFolder(set.paths.value(0));
    RunSteps bringBack = copyRun(setFolder, backups, set.stamp, FolderListing::namesIn(setFolder));
    bringBack.title = QStringLiteral("bringing back of %1 from %2 into %3").arg(date, repository, backups);
    const std::vector<StepOutcome> outcomes = stepOutcomes(bringBack);
    if (const std::string left = staging.remove(); !left.empty())
      warn(QStringLiteral("The folder the set came back into stays in %1: %2").arg(backups, platformText(left)));
    if (!allSucceeded(outcomes)) {
      if (request_.json)
        printJson(QJsonDocument(runJson(commandName(request_.command), set.stamp, outcomes, bringBack.errorText)));
      return exitcode::failed;
    }
    const QStringList names = FolderListing::namesIn(backups);
    return runSteps(restoreRun(service, backups, destination, set.stamp, names, runCredentials()), set.stamp);
  }

  /// Bytes as people read them.
  static QString sizeText(qint64 bytes) {
    if (bytes < 0) return QStringLiteral("?");
    if (bytes < 1024 * 1024) return QStringLiteral("%1 KB").arg(static_cast<double>(bytes) / 1024, 0, 'f', 1);
    if (bytes < qint64{1024} * 1024 * 1024)
      return QStringLiteral("%1 MB").arg(static_cast<double>(bytes) / (1024 * 1024), 0, 'f', 1);
    return QStringLiteral("%1 GB").arg(static_cast<double>(bytes) / (1024 * 1024 * 1024), 0, 'f', 2);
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
    // A command of two words is one label: "archive_list".
    const QString command = commandName(request_.command).replace(' ', '_');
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
