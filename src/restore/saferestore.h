#pragma once

#include "platform/platform.h"
#include "service/fbservice.h"
#include "service/servicestep.h"

#include <QString>

#include <functional>

/// Restores a backup file over a database so that a failure of any kind,
/// or a run killed at any point, leaves the database as it was or restored,
/// never missing:
/// - a run first repairs what a killed run left beside the target, then
///   removes the leftovers;
/// - it checks that the backup file was made from a database of the target's
///   name, and that the tool may create, rename and delete files beside the
///   target, before anything is written;
/// - the server restores into a new file beside the target (never with
///   replace), the result is checked, the original is taken out of use
///   through the server, and only then do the files change places.
class SafeRestore {
 public:
  /// service carries the library and the credentials; the restore options
  /// are the safe restore's own.
  explicit SafeRestore(FbRestoreService& service) : service_(service) {}

  /// Runs the restore, reporting the server's lines to sink. Throws on failure.
  void run(const QString& backupFile, const QString& target, StepSink& sink);

  /// Names of the files the restore keeps beside the target while it works.
  static QString newFileName(const QString& target) { return target + QStringLiteral(".restoring"); }
  static QString oldFileName(const QString& target) { return target + QStringLiteral(".replaced"); }
  /// Present while the target is shut down by a restore.
  static QString markerFileName(const QString& target) { return target + QStringLiteral(".shutdown"); }

  /// True when the verbose output holds the lines a complete restore ends with.
  static bool outputComplete(const QStringList& lines);
  /// True when a header page listing shows a database that is shut down,
  /// fully or for maintenance.
  static bool headerShowsShutdown(const QStringList& lines);
  /// File name of the database a backup file was made from, as its header
  /// records it; empty when the file cannot be read, is of another form, or
  /// records a name that is not clean UTF-8 text (control characters).
  static QString backupSourceName(const QString& backupFile);

  /// Why backupFile is not a backup of a database of file name: its header
  /// names another database file (letter case and folder aside); empty
  /// when it names this one or cannot be read.
  static QString sourceMismatch(const QString& backupFile, const QString& name);

  /// Has the server restore backupFile into the new database fresh (a path
  /// in folder), with "create" only, and refuses the result unless it is
  /// complete and online; the service stays attached. Throws on failure.
  void restoreNewFile(const QString& backupFile, const platform::Folder& folder, const QString& fresh, StepSink& sink);

  /// The new file as first seen while the server restored into it, kind
  /// Missing until restoreNewFile has seen one.
  const platform::FileFacts& madeFile() const { return made_; }

  /// Whether the files may change places in one step where the system can;
  /// off, the restore moves the original aside and the new file in.
  void setExchangeAllowed(bool allowed) { exchangeAllowed_ = allowed; }
  /// Called at each step boundary with its name: "restoring" (first server
  /// line), "shut-down", "exchanged", "moved-aside", "moved-in".
  void setCheckpoint(std::function<void(const char*)> checkpoint) { checkpoint_ = std::move(checkpoint); }

 private:
  void refuseStrangeFiles(const QString& target);
  void recover(const QString& target);
  void cleanUp(const QString& target);
  void checkBeforeWriting(const QString& backupFile, const QString& target);
  void restoreAndSwap(const QString& backupFile, const QString& target, StepSink& sink);
  void swap(const QString& fresh, const QString& target);
  [[noreturn]] void undoShutdown(const QString& fresh, const QString& target, const QString& why);
  void removeNewFile(const QString& fresh);
  QStringList runAction(const QByteArray& request);
  bool isShutDown(const QString& database);
  void bringOnline(const QString& database);
  /// Throws, keeping original, when the folder of target cannot be flushed
  /// after a swap.
  void keepUntilFlushed(const QString& original, const QString& target);
  // Calls on names in the target's folder.
  bool present(const QString& path) const;
  bool regularFile(const QString& path) const;
  bool removeFile(const QString& path) const;
  bool renameFile(const QString& from, const QString& to) const;
  void checkpoint(const char* name) {
    if (checkpoint_) checkpoint_(name);
  }

  FbRestoreService& service_;
  bool exchangeAllowed_ = true;
  std::function<void(const char*)> checkpoint_;
  platform::FileFacts made_;
  const platform::Folder* folder_ = nullptr;  ///< the target's folder, while run runs
};
