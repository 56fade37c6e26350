#pragma once

#include "backup/backupnaming.h"
#include "core/clock.h"
#include "core/sharednames.h"

#include <QDateTime>
#include <QSet>
#include <QString>

#include <functional>
#include <memory>

/// The longest database path, in bytes of UTF-8, that a backup file records
/// whole. The server cuts a longer one to this length without failing, and
/// the file it writes then cannot be restored.
constexpr qsizetype maxDatabasePathBytes = 255;

/// Why the server would not take the paths of one backup step whole, or
/// empty when it takes them.
QString serverPathProblem(const QString& databasePath, const QString& backupFile);

/// Takes a failed step's backup file out of its set: removes it, or, where
/// the file may not be removed, renames it out of the set's name. Returns
/// what was done, for the record; empty when there was no file.
QString discardFailedBackup(const QString& path);

/// The stamp of one backup run, held in the backup folder for the run: no
/// file of its set exists when it is chosen, and no other run, in this
/// process or another, gets it while this one holds it.
class BackupSetReservation {
 public:
  using Sleep = std::function<void(int milliseconds)>;

  /// Chooses the stamp of the moment the clock gives, waiting for the next
  /// second as long as that stamp is taken.
  BackupSetReservation(const QString& folder, const RegionalFormats& formats, const Clock& clock,
                       const Sleep& sleep = {});
  /// Lets the stamp go.
  ~BackupSetReservation();
  BackupSetReservation(const BackupSetReservation&) = delete;
  BackupSetReservation& operator=(const BackupSetReservation&) = delete;

  const QString& stamp() const { return stamp_; }
  /// Why no step of the run may write into the folder; empty when they may.
  const QString& refusal() const { return refusal_; }
  /// The file that holds the stamp; empty when none could be made.
  const QString& lockFile() const { return lockFile_; }
  /// Name of the file in the backup folder that holds stamp while a run works.
  static QString lockFileName(const QString& stamp);
  /// The stamps that backup runs, of this process or another, hold in folder
  /// now: each has its lock file there, written within the last day.
  static QSet<QString> heldStamps(const QString& folder, const QDateTime& now);

 private:
  QString stamp_;
  QString refusal_;
  QString lockFile_;
  /// The backup folder, opened once, where it exists.
  std::unique_ptr<platform::Folder> folder_;
};
