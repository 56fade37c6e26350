#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Locks on files that several operators share, and the flushes that put a
// file or a folder's names on the disk.

namespace platform {

LockAttempt tryLockFile(const std::string& path, bool exclusive) {
  LockAttempt attempt;
  // Writable where the folder lets us, so that the holder can say who it
  // is; a lock file that another operator made may be ours to read only.
  int fd = open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0664);
  if (fd < 0 && errno == EACCES) fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    attempt.problem = errno == ELOOP ? std::string("it is a symbolic link") : strerror(errno);
    return attempt;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_nlink != 1) {
    close(fd);
    attempt.problem = S_ISREG(info.st_mode) ? "it has more than one name (a hard link)" : "it is not a regular file";
    return attempt;
  }
  // Whoever made it, the other operators of the folder must be able to
  // open it to wait their turn.
  if (info.st_uid == geteuid()) fchmod(fd, 0664);
  if (flock(fd, (exclusive ? LOCK_EX : LOCK_SH) | LOCK_NB) != 0) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK) {
      attempt.state = LockAttempt::State::Busy;
    } else {
      attempt.problem = strerror(error);
    }
    return attempt;
  }
  attempt.state = LockAttempt::State::Held;
  attempt.handle = fd;
  return attempt;
}

void describeLockHolder(std::intptr_t handle, const std::string& text) {
  const int fd = static_cast<int>(handle);
  // Best effort: several shared holders may write in turn; the last one's
  // words stay.
  if (ftruncate(fd, 0) == 0 && pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size())) return;
}

void unlockFile(std::intptr_t handle) {
  if (handle >= 0) close(static_cast<int>(handle));
}

std::string lockHolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  std::string text;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) text.assign(buffer, static_cast<size_t>(got));
  }
  close(fd);
  return text;
}

namespace {

std::string syncPath(const std::string& path, int flags) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC | flags);
  if (fd < 0) return strerror(errno);
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  return result == 0 ? std::string() : strerror(error);
}

}  // namespace

std::string syncFile(const std::string& path) { return syncPath(path, O_NONBLOCK); }

std::string syncFolder(const std::string& path) { return syncPath(path, O_DIRECTORY); }

}  // namespace platform
