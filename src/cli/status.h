#pragma once

#include "restore/catalogue.h"

#include <QDateTime>
#include <QHash>
#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

/// The monitoring plugins' exit codes, which status alone uses: a monitor
/// reads 2 as CRITICAL, so status's own usage errors are UNKNOWN.
namespace statuscode {
constexpr int ok = 0;
constexpr int warning = 1;
constexpr int critical = 2;
constexpr int unknown = 3;
}  // namespace statuscode

/// The ages of the newest verified set at which status warns and at which it
/// is critical, in hours; warn below crit, both above zero.
struct StatusThresholds {
  double warnHours = 26;  ///< a nightly run a couple of hours late
  double critHours = 50;  ///< two nights missed
};

/// Reads --warn-hours and --crit-hours (null for the default); the
/// thresholds, or nothing with error saying what is wrong.
std::optional<StatusThresholds> parseStatusThresholds(const std::optional<QString>& warn,
                                                      const std::optional<QString>& crit, QString& error);

/// What a backup folder holds, as status and the metrics report it.
struct FolderFacts {
  int sets = 0;                       ///< complete sets
  qint64 bytes = 0;                   ///< the size of their files, each file once
  std::optional<ListedSet> newest;    ///< the newest complete set of the past
  qint64 newestBytes = 0;             ///< the size of its two files
  std::optional<ListedSet> verified;  ///< the newest set of the past that a verify restored whole
  QDateTime verifiedDate;             ///< that set's date
  qint64 verifiedAgeSeconds = 0;      ///< now minus that date
  /// The stamp of the newest set of the past that an archive run stored,
  /// whether or not it is still in the folder; empty when none.
  QString archivedStamp;
  qint64 archivedAgeSeconds = 0;  ///< now minus that set's date
};

/// Sets facts' newest archived set from the stamps of the record of
/// archived sets, at now.
void addArchivedFacts(FolderFacts& facts, const QList<QString>& archived, const QDateTime& now);

/// The facts of a folder whose backup files are names, with the stamps in
/// its record of verified sets, at now; size gives a file's size by name.
FolderFacts folderFacts(const QStringList& names, const QHash<QString, QDateTime>& verified, const QDateTime& now,
                        const std::function<qint64(const QString&)>& size);

/// The facts of the backup folder backups, read now. Throws Error when the
/// folder or its record cannot be read.
FolderFacts readFolderFacts(const QString& backups, const QDateTime& now);

/// What status says: its exit code, its one line and the same as JSON.
struct StatusReport {
  int code = statuscode::unknown;
  QString line;
  QJsonObject json;
};

/// Judges a folder's facts against the thresholds.
StatusReport judgeStatus(const FolderFacts& facts, const StatusThresholds& thresholds, const QString& folder);

/// The UNKNOWN report of a status that could not tell, and why.
StatusReport unknownStatus(const QString& why);
