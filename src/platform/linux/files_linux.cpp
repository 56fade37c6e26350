#include "platform/linux/io_linux.h"
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

// The writer's process number leads the holder's words, so that a waiting
// run shows them only while that process still holds the lock: anyone who
// may open the file can hold it through a descriptor that writes nothing,
// and the words of a holder gone long ago would stay.
void describeLockHolder(std::intptr_t handle, const std::string& text) {
  const int fd = static_cast<int>(handle);
  const std::string record = std::to_string(getpid()) + '\n' + text;
  // Best effort: several shared holders may write in turn; the last one's
  // words stay.
  if (ftruncate(fd, 0) == 0 && pwrite(fd, record.data(), record.size(), 0) == static_cast<ssize_t>(record.size()))
    return;
}

void unlockFile(std::intptr_t handle) {
  if (handle >= 0) close(static_cast<int>(handle));
}

namespace {

// Whether the process holds a lock made with flock on the file inode, as the
// kernel lists them. The device is not compared: the list names a file
// system's own device, which stat gives otherwise for a btrfs subvolume or
// an overlay.
bool holdsFlock(long pid, ino_t inode) {
  FILE* locks = fopen("/proc/locks", "re");
  if (locks == nullptr) return false;
  bool held = false;
  char line[256];
  while (!held && fgets(line, sizeof line, locks) != nullptr) {
    // "1: FLOCK  ADVISORY  WRITE 1234 fe:00:5678 0 EOF"; a waiter's line
    // has "->" before the kind, and holds nothing.
    char kind[16] = {};
    long holder = 0;
    unsigned major = 0, minor = 0;
    unsigned long long number = 0;
    if (sscanf(line, "%*d: %15s %*s %*s %ld %x:%x:%llu", kind, &holder, &major, &minor, &number) == 5)
      held = strcmp(kind, "FLOCK") == 0 && holder == pid && number == inode;
  }
  fclose(locks);
  return held;
}

}  // namespace

std::string lockHolder(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return {};
  struct stat info {};
  std::string record;
  if (fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
    char buffer[512];
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got > 0) record.assign(buffer, static_cast<size_t>(got));
  }
  close(fd);
  const std::string::size_type end = record.find('\n');
  if (end == std::string::npos || end == 0 || end > 10 || record.find_first_not_of("0123456789") < end) return {};
  if (!holdsFlock(std::stol(record.substr(0, end)), info.st_ino)) return {};
  return record.substr(end + 1);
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

namespace {

// A name under which anything but a plain file of one name stands is left
// alone: a co-user may have put a link to someone else's file there.
std::string notPlainFile(const struct stat& info) {
  if (!S_ISREG(info.st_mode)) return "it is not a regular file";
  if (info.st_nlink != 1) return "it has more than one name (a hard link)";
  return {};
}

std::string openProblem(int error) {
  // ENXIO: a pipe without a reader, opened without waiting for one.
  if (error == ELOOP) return "it is a symbolic link";
  if (error == ENXIO || error == EISDIR) return "it is not a regular file";
  return strerror(error);
}

}  // namespace

Append appendToFile(const std::string& path, const std::string& contents, std::string* why) {
  const auto fail = [why](Append result, const std::string& reason) {
    if (why != nullptr) *why = reason;
    return result;
  };
  // O_NONBLOCK: opening a pipe planted under the name must not wait for a
  // reader; a regular file ignores it.
  constexpr int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  bool made = true;
  int fd = open(path.c_str(), flags | O_CREAT | O_EXCL, 0664);
  if (fd < 0 && errno == EEXIST) {
    made = false;
    fd = open(path.c_str(), flags);
  }
  if (fd < 0) {
    const int error = errno;
    return fail(error == ELOOP || error == ENXIO || error == EISDIR ? Append::Refused : Append::Failed,
                openProblem(error));
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    const int error = errno;
    close(fd);
    return fail(Append::Failed, strerror(error));
  }
  if (const std::string strange = notPlainFile(info); !strange.empty()) {
    close(fd);
    return fail(Append::Refused, strange);
  }
  // Every operator of the folder appends to the one record, whoever made it
  // and whatever the maker's umask.
  if (made) shareLikeFolder(fd, AT_FDCWD, path, 0664);
  if (!writeAll(fd, contents.data(), contents.size()) || fsync(fd) != 0) {
    const int error = errno;
    close(fd);
    return fail(Append::Failed, strerror(error));
  }
  if (close(fd) != 0) return fail(Append::Failed, strerror(errno));
  return Append::Done;
}

SmallFile readSmallFile(const std::string& path, std::size_t limit) {
  SmallFile file;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    const int error = errno;
    if (error == ENOENT) return file;
    file.state = SmallFile::State::Refused;
    file.problem = openProblem(error);
    return file;
  }
  struct stat info {};
  file.state = SmallFile::State::Refused;
  if (fstat(fd, &info) != 0) {
    file.problem = strerror(errno);
  } else if (file.problem = notPlainFile(info); file.problem.empty()) {
    const auto size = static_cast<std::size_t>(info.st_size);
    const std::size_t from = size > limit ? size - limit : 0;
    std::vector<char> buffer(std::min(size, limit));
    std::size_t got = 0;
    while (got < buffer.size()) {
      const ssize_t part = pread(fd, buffer.data() + got, buffer.size() - got, static_cast<off_t>(from + got));
      if (part < 0 && errno == EINTR) continue;
      if (part <= 0) break;
      got += static_cast<std::size_t>(part);
    }
    file.state = SmallFile::State::Read;
    file.text.assign(buffer.data(), got);
    file.cut = from > 0;
  }
  close(fd);
  return file;
}

std::string replaceWhole(const std::string& temporary, const std::string& path, const std::string& contents) {
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0644);
  if (fd < 0) return "cannot make " + temporary + ": " + strerror(errno);
  struct stat made {};
  fstat(fd, &made);
  // Only the file this call made goes: a co-user may have renamed it away
  // and put something else under the name since.
  const auto removeMade = [&temporary, &made] {
    struct stat now {};
    if (lstat(temporary.c_str(), &now) == 0 && now.st_dev == made.st_dev && now.st_ino == made.st_ino)
      unlink(temporary.c_str());
  };
  // Readable by the collector that reads it, whatever this process's umask.
  if (!shareLikeFolder(fd, AT_FDCWD, temporary, 0644) || !writeAll(fd, contents.data(), contents.size()) ||
      fsync(fd) != 0) {
    const std::string problem = "cannot write " + temporary + ": " + strerror(errno);
    close(fd);
    removeMade();
    return problem;
  }
  if (close(fd) != 0) {
    const std::string problem = "cannot write " + temporary + ": " + strerror(errno);
    removeMade();
    return problem;
  }
  if (rename(temporary.c_str(), path.c_str()) != 0) {
    const std::string problem = "cannot rename " + temporary + " to " + path + ": " + strerror(errno);
    removeMade();
    return problem;
  }
  const std::string::size_type slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string unsynced = syncFolder(folder);
  return unsynced.empty() ? std::string() : "cannot flush the folder " + folder + ": " + unsynced;
}

}  // namespace platform
