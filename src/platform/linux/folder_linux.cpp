#include "platform/linux/io_linux.h"
#include "platform/platform.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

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

// Removes everything the folder open as dir holds, never following a link:
// a link goes by its own name like any other file. Returns why something
// stayed, or "".
std::string emptyFolderAt(int dir, int depth = 0) {
  if (depth > 64) return "it is nested more than 64 folders deep";
  // A description of its own, so that reading the entries moves no offset
  // the caller's descriptor shares.
  const int listing = openat(dir, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  DIR* const entries = listing < 0 ? nullptr : fdopendir(listing);
  if (entries == nullptr) {
    const std::string why = strerror(errno);
    if (listing >= 0) close(listing);
    return why;
  }
  std::vector<std::string> names;
  while (const dirent* entry = readdir(entries)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  closedir(entries);
  std::string why;
  for (const std::string& name : names) {
    struct stat info {};
    if (fstatat(dir, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(info.st_mode)) {
      const int sub = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
      if (sub < 0) {
        why = name + ": " + strerror(errno);
        continue;
      }
      const std::string inside = emptyFolderAt(sub, depth + 1);
      close(sub);
      if (!inside.empty()) {
        why = name + "/" + inside;
        continue;
      }
      if (unlinkat(dir, name.c_str(), AT_REMOVEDIR) != 0) why = name + ": " + strerror(errno);
    } else if (unlinkat(dir, name.c_str(), 0) != 0 && errno != ENOENT) {
      why = name + ": " + strerror(errno);
    }
  }
  return why;
}

// Removes the folder open as fd, named name in dir: everything in it, then
// the name, where it still leads to this folder.
std::string removeFolderAt(int dir, const std::string& name, int fd) {
  const std::string inside = emptyFolderAt(fd);
  if (!inside.empty()) return inside;
  struct stat held {};
  struct stat named {};
  if (fstat(fd, &held) != 0) return strerror(errno);
  if (fstatat(dir, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != held.st_dev ||
      named.st_ino != held.st_ino)
    return "its name \"" + name + "\" no longer leads to it";
  return unlinkat(dir, name.c_str(), AT_REMOVEDIR) == 0 ? std::string() : strerror(errno);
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

OwnFolder::OwnFolder(const Folder& parent, const std::string& name) : name_(name) {
  if (!parent.ok() || !plainName(name)) {
    why_ = parent.ok() ? badName(name) : parent.why();
    return;
  }
  // The folder's own description, so that this one lives on without it.
  const int dir = openat(at(parent), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0 || mkdirat(dir, name.c_str(), 0700) != 0) {
    why_ = strerror(errno);
    if (dir >= 0) close(dir);
    return;
  }
  const int fd = openat(dir, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  struct stat info {};
  if (fd < 0 || fstat(fd, &info) != 0) {
    why_ = strerror(errno);
  } else if (info.st_uid != geteuid()) {
    // Between the making and the opening another put a folder of theirs
    // under the name.
    why_ = "the folder made was swapped for another";
  } else if (fchmod(fd, 0700) != 0) {
    // The folder's default access list may have let others in.
    why_ = strerror(errno);
    removeFolderAt(dir, name, fd);
  } else {
    parent_ = dir;
    handle_ = fd;
    path_ = "/proc/" + std::to_string(getpid()) + "/fd/" + std::to_string(fd);
    return;
  }
  if (fd >= 0) close(fd);
  close(dir);
}

OwnFolder::~OwnFolder() { remove(); }

std::string OwnFolder::remove() {
  if (!ok()) return why_;
  const std::string why = removeFolderAt(static_cast<int>(parent_), name_, static_cast<int>(handle_));
  close(static_cast<int>(handle_));
  close(static_cast<int>(parent_));
  handle_ = parent_ = invalid;
  why_ = why.empty() ? "it was removed" : why;
  return why;
}

bool removeOwnFolder(const Folder& folder, const std::string& name, std::string* why) {
  if (!folder.ok() || !plainName(name)) return false;
  const int fd = openat(at(folder), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  std::string problem;
  const bool own = fstat(fd, &info) == 0 && info.st_uid == geteuid();
  if (own) problem = removeFolderAt(at(folder), name, fd);
  close(fd);
  if (why != nullptr) *why = problem;
  return own && problem.empty();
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
