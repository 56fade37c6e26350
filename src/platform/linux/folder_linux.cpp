#include "platform/linux/io_linux.h"
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

// Files opened, made, renamed and removed relative to a folder's descriptor
// (or to the current directory, for the calls that take whole paths), so
// that a name is looked up once, in the folder the run checked.

namespace platform {

namespace {

// The descriptor of a folder opened by Folder, or AT_FDCWD for whole paths.
int at(const Folder& folder) { return static_cast<int>(folder.handle()); }

bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string badName(const std::string& name) { return "\"" + name + "\" is not a plain file name"; }

int makeShared(int dir, const std::string& name, unsigned mode, std::string& why, FileFacts& facts) {
  // Made for its maker alone until it has its group and mode.
  const int fd = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    why = strerror(errno);
    return -1;
  }
  if (!shareLikeFolder(fd, dir, name, mode)) {
    why = strerror(errno);
    // Only the file made here goes, should the name hold another by now.
    struct stat made {};
    struct stat named {};
    if (fstat(fd, &made) == 0 && fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 &&
        made.st_dev == named.st_dev && made.st_ino == named.st_ino)
      unlinkat(dir, name.c_str(), 0);
    close(fd);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) == 0) facts = factsOf(info);
  return fd;
}

int openForReading(int dir, const std::string& name, unsigned long long cap, bool& missing, std::string& why,
                   FileFacts& facts) {
  // O_NONBLOCK: a pipe or a device planted under the name must not hold the
  // run; a regular file ignores the flag.
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    missing = errno == ENOENT;
    why = errno == ELOOP   ? std::string("it is a symbolic link")
          : errno == ENXIO ? "it is not a regular file"
                           : strerror(errno);
    return -1;
  }
  struct stat info {};
  if (fstat(fd, &info) != 0) {
    why = strerror(errno);
  } else if (!S_ISREG(info.st_mode)) {
    why = S_ISDIR(info.st_mode) ? "it is a folder" : "it is not a regular file (a pipe, socket or device)";
  } else if (info.st_nlink != 1) {
    why = "it has " + std::to_string(info.st_nlink) + " names (hard links)";
  } else if (cap > 0 && static_cast<unsigned long long>(info.st_size) > cap) {
    why = "it is larger than " + std::to_string(cap) + " bytes";
  } else {
    facts = factsOf(info);
    return fd;
  }
  close(fd);
  return -1;
}

}  // namespace

bool shareLikeFolder(int fd, int dir, const std::string& name, unsigned mode) {
  struct stat made {};
  struct stat parent {};
  if (fstat(fd, &made) != 0) return false;
  if (dir == AT_FDCWD) {
    const std::string::size_type slash = name.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    if (stat(folder.c_str(), &parent) != 0) return false;
  } else if (fstat(dir, &parent) != 0) {
    return false;
  }
  // Where the maker is no member of the folder's group the file keeps the
  // maker's; its mode still lets the group and the server read it.
  if (made.st_gid != parent.st_gid && fchown(fd, static_cast<uid_t>(-1), parent.st_gid) != 0 && errno != EPERM)
    return false;
  // After the group: a change of group may clear a setgid bit.
  return fchmod(fd, static_cast<mode_t>(mode)) == 0;
}

bool renameNewAt(int fromDir, const std::string& from, int toDir, const std::string& to, std::string* why) {
  if (renameat2(fromDir, from.c_str(), toDir, to.c_str(), RENAME_NOREPLACE) == 0) return true;
  if (errno != EINVAL && errno != ENOSYS) {
    if (why != nullptr) *why = strerror(errno);
    return false;
  }
  // File systems without the flag: a second name refuses an existing one
  // just as well, and the first then goes.
  if (linkat(fromDir, from.c_str(), toDir, to.c_str(), 0) != 0) {
    if (why != nullptr) *why = strerror(errno);
    return false;
  }
  unlinkat(fromDir, from.c_str(), 0);
  return true;
}

Exchange exchangeAt(int dir, const std::string& first, const std::string& second) {
  if (renameat2(dir, first.c_str(), dir, second.c_str(), RENAME_EXCHANGE) == 0) return Exchange::Done;
  // Older kernels and some file systems (network, FUSE) know no exchange.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return Exchange::Unsupported;
  return Exchange::Failed;
}

NewFile createNewAt(int dir, const std::string& name, const std::string& contents, std::string* why) {
  // O_EXCL refuses every existing name, a dangling link included, and
  // O_NOFOLLOW keeps a link out even where a file system ignored O_EXCL.
  const int file = openat(dir, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0660);
  if (file < 0) {
    const int error = errno;
    if (why != nullptr) *why = strerror(error);
    return error == EEXIST || error == ELOOP ? NewFile::Exists : NewFile::Failed;
  }
  if (!writeAll(file, contents.data(), contents.size(), 0)) {
    if (why != nullptr) *why = strerror(errno);
    close(file);
    unlinkat(dir, name.c_str(), 0);
    return NewFile::Failed;
  }
  if (close(file) != 0) {
    if (why != nullptr) *why = strerror(errno);
    unlinkat(dir, name.c_str(), 0);
    return NewFile::Failed;
  }
  return NewFile::Created;
}

bool renameNew(const std::string& from, const std::string& to, std::string* why) {
  return renameNewAt(AT_FDCWD, from, AT_FDCWD, to, why);
}

Folder::Folder(const std::string& path) : path_(path) {
  // The path is followed once, links and all, as the operator gave it; from
  // here on the descriptor is the folder, wherever the path leads later.
  // Whether others could have changed the way is the writers' own check.
  const int fd = open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    why_ = errno == ENOTDIR ? std::string("it is not a folder") : strerror(errno);
    return;
  }
  handle_ = fd;
}

Folder::~Folder() {
  if (handle_ != invalid) close(static_cast<int>(handle_));
}

std::string Folder::pathOf(const std::string& name) const {
  return path_.empty() || path_.back() == '/' ? path_ + name : path_ + '/' + name;
}

FileFacts Folder::facts(const std::string& name) const {
  struct stat info {};
  if (!ok() || !plainName(name) || fstatat(at(*this), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return factsOf(info);
}

bool Folder::remove(const std::string& name, std::string* why) const {
  if (!ok() || !plainName(name)) {
    if (why != nullptr) *why = ok() ? badName(name) : why_;
    return false;
  }
  if (unlinkat(at(*this), name.c_str(), 0) == 0 || errno == ENOENT) return true;
  if (why != nullptr) *why = strerror(errno);
  return false;
}

bool Folder::rename(const std::string& from, const std::string& to, bool replace, std::string* why) const {
  if (!ok() || !plainName(from) || !plainName(to)) {
    if (why != nullptr) *why = ok() ? badName(plainName(from) ? to : from) : why_;
    return false;
  }
  if (!replace) return renameNewAt(at(*this), from, at(*this), to, why);
  if (renameat(at(*this), from.c_str(), at(*this), to.c_str()) == 0) return true;
  if (why != nullptr) *why = strerror(errno);
  return false;
}

Exchange Folder::exchange(const std::string& first, const std::string& second) const {
  if (!ok() || !plainName(first) || !plainName(second)) return Exchange::Failed;
  return exchangeAt(at(*this), first, second);
}

NewFile Folder::createNew(const std::string& name, const std::string& contents, std::string* why) const {
  if (!ok() || !plainName(name)) {
    if (why != nullptr) *why = ok() ? badName(name) : why_;
    return NewFile::Failed;
  }
  return createNewAt(at(*this), name, contents, why);
}

std::string Folder::sync() const {
  if (!ok()) return why_;
  return fsync(at(*this)) == 0 ? std::string() : strerror(errno);
}

std::string Folder::syncFile(const std::string& name) const {
  if (!ok() || !plainName(name)) return ok() ? badName(name) : why_;
  const int fd = openat(at(*this), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return strerror(errno);
  const int result = fsync(fd);
  const int error = errno;
  close(fd);
  return result == 0 ? std::string() : strerror(error);
}

NewFileWriter::NewFileWriter(const std::string& path, unsigned mode) {
  handle_ = makeShared(AT_FDCWD, path, mode, why_, facts_);
}

NewFileWriter::NewFileWriter(const Folder& folder, const std::string& name, unsigned mode) {
  if (!folder.ok() || !plainName(name))
    why_ = folder.ok() ? badName(name) : folder.why();
  else
    handle_ = makeShared(at(folder), name, mode, why_, facts_);
}

NewFileWriter::~NewFileWriter() {
  if (handle_ != invalid) close(static_cast<int>(handle_));
}

bool NewFileWriter::write(const char* data, std::size_t size) {
  if (handle_ == invalid) return false;
  if (writeAll(static_cast<int>(handle_), data, size)) return true;
  why_ = strerror(errno);
  return false;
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

ReadHandle::ReadHandle(const std::string& path, unsigned long long cap) {
  handle_ = openForReading(AT_FDCWD, path, cap, missing_, why_, facts_);
}

ReadHandle::ReadHandle(const Folder& folder, const std::string& name, unsigned long long cap) {
  if (!folder.ok() || !plainName(name))
    why_ = folder.ok() ? badName(name) : folder.why();
  else
    handle_ = openForReading(at(folder), name, cap, missing_, why_, facts_);
}

ReadHandle::~ReadHandle() {
  if (handle_ != invalid) close(static_cast<int>(handle_));
}

long long ReadHandle::read(char* data, std::size_t size) {
  if (handle_ == invalid) return -1;
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), data, size);
    if (got >= 0) return got;
    if (errno == EINTR) continue;
    why_ = strerror(errno);
    return -1;
  }
}

}  // namespace platform
