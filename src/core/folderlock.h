#pragma once

#include <QString>

#include <cstdint>

/// A run's hold on a folder: the system's lock on a file of its own, shared
/// among runs that may work side by side, or exclusive. The system lets go
/// of it when the process ends, however it ends, so no stale lock stays.
class FolderLock {
 public:
  /// What the folder is to the run; each has a lock file of its own, so
  /// that one folder may serve as both. Archive is the backup folder as
  /// archive runs take it, one at a time, beside their hold on it as Backups.
  enum class Role { Databases, Backups, Archive };
  enum class Mode { Shared, Exclusive };

  /// Takes the lock, waiting up to waitSeconds for a holder to let go.
  FolderLock(const QString& folder, Role role, Mode mode, int waitSeconds);
  ~FolderLock();
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;

  bool held() const { return refusal_.isEmpty(); }
  /// Why the folder is not held, naming the holder where it is known.
  const QString& refusal() const { return refusal_; }

  /// Name of the lock file of a role in its folder.
  static QString fileName(Role role);

 private:
  std::intptr_t handle_ = -1;
  QString refusal_;
};
