#pragma once

// The archive of checked sets: a restic repository, encrypted, deduplicated
// and compressed by restic itself, which runs as a program of its own and
// whose JSON output is read. Each set is one snapshot tagged "basekeep" and
// "set:<stamp>", holding the set's two backup files and its checksum file,
// dated with the set's own date so that restic's keep policy goes by the
// dates of the sets.

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

/// The repository password of a site, or why there is none to use.
struct ArchivePassword {
  QString password;
  QString refusal;  ///< why none may be used; empty when password is one
};

/// Where the repository password may come from; each field empty when absent.
struct ArchivePasswordSources {
  QString environment;  ///< BASEKEEP_ARCHIVE_PASSWORD
  /// The file a service manager handed over (systemd's LoadCredential=).
  QString serviceFile;
  /// The site's file, beside the site's credentials file.
  QString siteFile;

  /// The sources of this process.
  static ArchivePasswordSources ofProcess();
};

/// The repository password: BASEKEEP_ARCHIVE_PASSWORD when set; else the
/// service manager's credential archive-password; else the site's file
/// archive-password, trusted only as the credentials file is. The file holds
/// the password on its first line. A file that exists but may not be
/// trusted, or holds no password, is refused, never skipped; no source at
/// all is refused too, as an archive without a password is none.
ArchivePassword archivePassword(const ArchivePasswordSources& sources = ArchivePasswordSources::ofProcess());

/// The restic program this run would call: beside the executable first
/// (where the Windows installer puts it), then on the PATH. Empty when
/// there is none.
QString resticProgram();

/// What to tell the operator when there is no restic program.
QString missingResticMessage();

/// A repository as messages and the journal show it: a password written in
/// its address (rest:https://user:secret@host/) is masked.
QString shownRepository(const QString& repository);

/// A stamp restic can carry as a tag: letters, digits and "_.-" only.
bool archivableStamp(const QString& stamp);

/// One set as the repository holds it.
struct ArchivedSet {
  QString snapshot;  ///< restic's snapshot id
  QString stamp;
  QDateTime time;     ///< the snapshot's time: the set's date
  qint64 bytes = -1;  ///< the set's files as archived; -1 when not recorded
  QString host;
  QStringList paths;  ///< the files as restic stored them
};

/// The sets among restic's "snapshots --json" output, oldest first; snapshots
/// that are not sets of this tool are left out. Nothing when the text is not
/// restic's JSON.
std::optional<std::vector<ArchivedSet>> parseArchivedSets(const QByteArray& json);

/// What one restic call did.
struct ResticCall {
  bool ok = false;
  QByteArray out;       ///< its standard output
  QString error;        ///< why it failed, from restic's own words; empty when it did not
  bool locked = false;  ///< it failed because another restic holds the repository
};

/// restic over one repository with one password. The password reaches
/// restic through its standard input, never its arguments or environment;
/// restic's own variables for passwords and repositories are taken out of
/// the environment it gets, so that nothing but this run's choice is used.
class Restic {
 public:
  /// lockWaitSeconds: how long a call retries while another restic holds
  /// the repository's lock exclusively.
  Restic(QString program, QString repository, QString password, int lockWaitSeconds);

  const QString& repository() const { return repository_; }

  /// Runs restic with arguments after the repository and the JSON options.
  ResticCall run(const QStringList& arguments) const;

  /// The sets in the repository, oldest first; with stamp, only that set's
  /// snapshots. Nothing with error set when they cannot be read.
  std::optional<std::vector<ArchivedSet>> sets(QString& error, const QString& stamp = {}) const;

 private:
  ResticCall runOnce(const QStringList& arguments) const;

  QString program_;
  QString repository_;
  QString password_;
  int lockWaitSeconds_;
};

/// What restic's "backup --json" output says it stored.
struct StoredSnapshot {
  QString snapshot;   ///< the new snapshot's id; empty when it named none
  qint64 added = -1;  ///< bytes new in the repository; -1 when not said
};
StoredSnapshot parseStoredSnapshot(const QByteArray& json);

/// The room the repository takes, from restic's "stats --json" output; -1
/// when it does not say.
qint64 parseRepositoryBytes(const QByteArray& json);

/// The sets restic's "forget --json" output kept and forgot, over all its
/// groups.
struct ForgetOutcome {
  std::vector<ArchivedSet> kept;
  std::vector<ArchivedSet> forgotten;
};
ForgetOutcome parseForgetOutcome(const QByteArray& json);

/// The tags of a set's snapshot.
QStringList archiveTags(const QString& stamp, qint64 bytes);

/// The restic arguments that store the files paths (absolute) of the set
/// stamp, dated when, as one snapshot.
QStringList archiveArguments(const QString& stamp, const QDateTime& when, qint64 bytes, const QStringList& paths);

/// The restic arguments of forget with a keep policy: sets of this tool
/// only, grouped by host (each set has paths of its own), and prune after.
QStringList forgetArguments(int daily, int weekly, int monthly);

/// The folder, relative to a restore's target, where restic restores a
/// file stored as path: a Windows drive's letter becomes a folder.
QString restoredFolder(const QString& path);
