#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <cstdlib>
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

Sha256::Sha256() : state_(EVP_MD_CTX_new()) {
  if (state_ == nullptr || EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(state_), EVP_sha256(), nullptr) != 1)
    std::abort();
}

Sha256::~Sha256() { EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(state_)); }

void Sha256::add(const char* data, std::size_t size) { EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(state_), data, size); }

std::string Sha256::hex() {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(state_), digest, &length);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    text += digits[digest[i] >> 4];
    text += digits[digest[i] & 15];
  }
  return text;
}

NewFileWriter::NewFileWriter(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0664);
  if (fd < 0) {
    why_ = strerror(errno);
    return;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    facts_.kind = FileKind::Regular;
    facts_.links = info.st_nlink;
    facts_.device = info.st_dev;
    facts_.inode = info.st_ino;
    facts_.owner = fileFacts(path).owner;
  }
  handle_ = fd;
}

NewFileWriter::~NewFileWriter() {
  if (handle_ != invalid) close(static_cast<int>(handle_));
}

bool NewFileWriter::write(const char* data, std::size_t size) {
  if (handle_ == invalid) return false;
  while (size > 0) {
    const ssize_t done = ::write(static_cast<int>(handle_), data, size);
    if (done < 0 && errno == EINTR) continue;
    if (done <= 0) {
      why_ = done < 0 ? strerror(errno) : "nothing was written";
      return false;
    }
    data += done;
    size -= static_cast<std::size_t>(done);
  }
  return true;
}

bool NewFileWriter::finish() {
  if (handle_ == invalid) return false;
  const int fd = static_cast<int>(handle_);
  handle_ = invalid;
  const bool synced = fsync(fd) == 0;
  if (!synced) why_ = strerror(errno);
  if (close(fd) != 0 && synced) {
    why_ = strerror(errno);
    return false;
  }
  return synced;
}

bool renameNew(const std::string& from, const std::string& to, std::string* why) {
  if (renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    if (why != nullptr) *why = strerror(errno);
    return false;
  }
  // File systems without the flag: a second name refuses an existing one
  // just as well, and the first then goes.
  if (link(from.c_str(), to.c_str()) != 0) {
    if (why != nullptr) *why = strerror(errno);
    return false;
  }
  unlink(from.c_str());
  return true;
}

}  // namespace platform
