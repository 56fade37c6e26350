#pragma once

#include <QLockFile>
#include <QString>

#include <memory>

/// The companion's hold on a backup folder, the file ".basekeep-cli.lock"
/// in it: while one run holds it, another run against the same folder waits
/// for it a bounded time, then gives up. A lock left by a process that no
/// longer runs is taken over.
class RunLock {
 public:
  /// Waits up to waitSeconds for the folder.
  RunLock(const QString& folder, int waitSeconds);
  RunLock(const RunLock&) = delete;
  RunLock& operator=(const RunLock&) = delete;

  bool held() const { return refusal_.isEmpty(); }
  /// Why the folder is not held; empty when it is.
  const QString& refusal() const { return refusal_; }

  /// Name of the lock file in a backup folder.
  static QString fileName() { return QStringLiteral(".basekeep-cli.lock"); }

 private:
  std::unique_ptr<QLockFile> file_;
  QString refusal_;
};
