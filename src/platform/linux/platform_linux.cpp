#include "platform/linux/io_linux.h"
#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <pwd.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace platform {

char separator() { return '/'; }

std::string executablePath() {
  std::vector<char> buffer(PATH_MAX + 1, '\0');
  const ssize_t length = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
  if (length <= 0) return {};
  return std::string(buffer.data(), static_cast<size_t>(length));
}

std::string programFilesFolder() { return "/opt"; }

static bool isFolder(const std::string& path) {
  struct stat info {};
  return stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

std::string firebirdRoot() {
  // The official installer's root first, then Debian's, whose multiarch
  // folder is found at run time rather than assumed.
  if (isFolder("/opt/firebird/")) return "/opt/firebird/";
  glob_t found{};
  std::string root;
  if (glob("/usr/lib/*/firebird/3.0/", GLOB_ONLYDIR, nullptr, &found) == 0 && found.gl_pathc > 0)
    root = found.gl_pathv[0];
  globfree(&found);
  if (!root.empty() && root.back() != '/') root += '/';
  return root;
}

bool setCurrentDirectory(const std::string& path) { return !path.empty() && chdir(path.c_str()) == 0; }

std::string currentDirectory() {
  std::vector<char> buffer(PATH_MAX + 1, '\0');
  if (getcwd(buffer.data(), buffer.size()) == nullptr) return {};
  return buffer.data();
}

std::string clientLibraryFileName() { return "libfbclient.so.2"; }

std::string clientLibraryFolder() { return "lib"; }

std::string localServiceConfig() {
  // A host-less service name would load the embedded engine into this
  // process; the loopback provider sends it to the running server instead.
  return "Providers=Loopback";
}

std::string local8BitToUtf8(const std::string& text) { return text; }

std::string utf8ToLocal8Bit(const std::string& text) { return text; }

std::string lineEnding() { return "\n"; }

Exchange exchangeFiles(const std::string& first, const std::string& second) {
  return exchangeAt(AT_FDCWD, first, second);
}

namespace {

struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

bool readAll(int fd, std::string& content, std::size_t limit) {
  char buffer[4096];
  while (content.size() <= limit) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    content.append(buffer, static_cast<size_t>(got));
  }
  return true;
}

}  // namespace

NewFile createNew(const std::string& path, const std::string& contents, std::string* why) {
  return createNewAt(AT_FDCWD, path, contents, why);
}

static std::string userName(uid_t uid) {
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr) return found->pw_name;
  return std::to_string(uid);
}

FileFacts factsOf(const struct stat& info) {
  FileFacts facts;
  if (S_ISREG(info.st_mode))
    facts.kind = FileKind::Regular;
  else if (S_ISLNK(info.st_mode))
    facts.kind = FileKind::Link;
  else if (S_ISDIR(info.st_mode))
    facts.kind = FileKind::Folder;
  else
    facts.kind = FileKind::Other;
  facts.links = info.st_nlink;
  facts.owner = userName(info.st_uid);
  facts.device = info.st_dev;
  facts.inode = info.st_ino;
  facts.size = S_ISREG(info.st_mode) ? static_cast<unsigned long long>(info.st_size) : 0;
  return facts;
}

FileFacts fileFacts(const std::string& path) {
  struct stat info {};
  if (lstat(path.c_str(), &info) != 0) return {};
  return factsOf(info);
}

// Debian's packages and Firebird's own installer both run the server as
// this account, which owns every database the server creates.
std::string serverAccount() { return "firebird"; }

static void (*faultReport)(const char*) = nullptr;

extern "C" void onFatalSignal(int signal) {
  faultReport(strsignal(signal));
  // The default action ends the process as the signal would have, core dump included.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

void onFatalFault(void (*report)(const char* description)) {
  faultReport = report;
  for (int signal : {SIGSEGV, SIGABRT, SIGFPE, SIGILL, SIGBUS}) std::signal(signal, onFatalSignal);
}

void ignoreBrokenPipe() { std::signal(SIGPIPE, SIG_IGN); }

bool sameFile(const std::string& a, const std::string& b) {
  // The same inode on the same device: case-sensitive file systems tell Bk
  // from bk, case-insensitive ones (a FAT stick) do not, and links resolve.
  struct stat first {};
  struct stat second {};
  if (stat(a.c_str(), &first) != 0 || stat(b.c_str(), &second) != 0) return a == b;
  return first.st_dev == second.st_dev && first.st_ino == second.st_ino;
}

std::size_t longestPath() { return PATH_MAX - 1; }

namespace {

ForeignWritable foreign(const std::string& path, const struct stat& info) {
  return {path, userName(info.st_uid), static_cast<unsigned>(info.st_mode & 07777)};
}

bool ownedByUs(const struct stat& info) { return info.st_uid == 0 || info.st_uid == geteuid(); }

// Someone else may change a file or folder they own, and a file or folder
// that their group or everybody may write. A sticky folder is the one
// exception: others may add names there but not replace ours.
bool othersMayChange(const struct stat& info) {
  if (!ownedByUs(info)) return true;
  if (S_ISLNK(info.st_mode)) return false;
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) == 0) return false;
  return !(S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0);
}

void pushComponents(std::deque<std::string>& pending, const std::string& path) {
  std::deque<std::string> parts;
  size_t start = 0;
  while (start <= path.size()) {
    const size_t end = path.find('/', start);
    const std::string part = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!part.empty() && part != ".") parts.push_back(part);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  pending.insert(pending.begin(), parts.begin(), parts.end());
}

std::string parentOf(const std::string& folder) {
  const size_t cut = folder.find_last_of('/');
  return cut == 0 || cut == std::string::npos ? "/" : folder.substr(0, cut);
}

// Writes bytes into a new file beside path and renames it over path. The new
// file takes old's owner, group and mode before it gets the name; without
// old it is made as any new file is, the umask and a setgid folder deciding.
bool replaceFile(const std::string& path, const std::string& bytes, const struct stat* old) {
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; fd < 0 && attempt < 100; ++attempt) {
    temporary = path + '.' + std::to_string(getpid()) + '.' + std::to_string(attempt);
    fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, old != nullptr ? 0600 : 0666);
    if (fd < 0 && errno != EEXIST) return false;
  }
  if (fd < 0) return false;
  Descriptor file(fd);
  bool written = writeAll(fd, bytes.data(), bytes.size(), 0);
  if (written && old != nullptr) {
    // Owner first: a change of owner clears the setgid bit that the mode may carry.
    written = fchown(fd, old->st_uid, old->st_gid) == 0 && fchmod(fd, old->st_mode & 07777) == 0;
  }
  if (written && fsync(fd) == 0 && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace

std::optional<ForeignWritable> changeableByOthers(const std::string& path) {
  std::deque<std::string> pending;
  pushComponents(pending, path.empty() || path[0] == '/' ? path : currentDirectory() + '/' + path);
  std::string current = "/";
  struct stat info {};
  if (lstat("/", &info) != 0) return std::nullopt;
  if (othersMayChange(info)) return foreign("/", info);
  int links = 0;
  // Walked one name at a time, as the kernel resolves the path, so that a
  // link anywhere on the way is judged by the folder it sits in and then
  // followed, and its target is judged too.
  while (!pending.empty()) {
    const std::string name = pending.front();
    pending.pop_front();
    if (name == "..") {
      current = parentOf(current);
      continue;
    }
    const std::string next = current == "/" ? '/' + name : current + '/' + name;
    if (lstat(next.c_str(), &info) != 0) return std::nullopt;  // loading it fails anyway
    if (othersMayChange(info)) return foreign(next, info);
    if (!S_ISLNK(info.st_mode)) {
      current = next;
      continue;
    }
    if (++links > 40) return foreign(next, info);
    std::vector<char> target(PATH_MAX + 1, '\0');
    const ssize_t length = readlink(next.c_str(), target.data(), PATH_MAX);
    if (length <= 0) return foreign(next, info);
    const std::string to(target.data(), static_cast<size_t>(length));
    if (to[0] == '/') current = "/";
    pushComponents(pending, to);
  }
  return std::nullopt;
}

std::string credentialsFile() { return "/etc/basekeep/credentials"; }

// The database folder's group lets its operators create the lock file there.
std::string databaseFolderLockFile(const std::string& folder, const std::string& name) { return folder + '/' + name; }

SecretFile readSecretFile(const std::string& path, bool ownUserMayOwn) {
  SecretFile result;
  const auto refuse = [&result](const std::string& problem) {
    result.state = SecretFile::State::Refused;
    result.problem = problem;
    return result;
  };
  // Not followed through a link, and never waiting on a FIFO.
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return result;
    if (errno == ELOOP) return refuse("it is a symbolic link");
    return refuse(std::string("it cannot be read (") + strerror(errno) + ")");
  }
  struct stat info {};
  const bool stated = fstat(fd, &info) == 0;
  std::string text;
  char buffer[4096];
  ssize_t got = 0;
  while (stated && S_ISREG(info.st_mode) && text.size() < 65536 && (got = read(fd, buffer, sizeof buffer)) > 0)
    text.append(buffer, static_cast<size_t>(got));
  const int readError = got < 0 ? errno : 0;
  close(fd);
  if (!stated || !S_ISREG(info.st_mode)) return refuse("it is not a regular file");
  const bool owner = info.st_uid == 0 || (ownUserMayOwn && info.st_uid == geteuid());
  char mode[8];
  snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(info.st_mode & 07777));
  if (!owner)
    return refuse("it is owned by " + userName(info.st_uid) +
                  (ownUserMayOwn ? ", neither root nor you" : ", not root"));
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return refuse(std::string("others may write it (mode ") + mode + ")");
  if ((info.st_mode & S_IRWXO) != 0) return refuse(std::string("every user may read it (mode ") + mode + ")");
  if (const std::optional<ForeignWritable> way = changeableByOthers(path)) {
    snprintf(mode, sizeof mode, "%04o", way->mode);
    return refuse(way->path + " may be changed by others (owner " + way->owner + ", mode " + mode + ")");
  }
  if (readError != 0) return refuse(std::string("it cannot be read (") + strerror(readError) + ")");
  if (text.size() >= 65536) return refuse("it is too large for a credentials file");
  result.state = SecretFile::State::Read;
  result.text = text;
  return result;
}

std::string currentUserName() { return userName(geteuid()); }

Rewrite rewriteFile(const std::string& path, const std::function<std::string(const std::string&)>& change,
                    std::size_t limit) {
  struct stat named {};
  if (lstat(path.c_str(), &named) != 0) {
    if (errno != ENOENT) return Rewrite::Refused;
    return replaceFile(path, change({}), nullptr) ? Rewrite::Done : Rewrite::Refused;
  }
  // What is not a plain file of one name is not opened at all: a link would
  // lead the write to its target, a pipe would block, and a second name
  // would change with it.
  if (!S_ISREG(named.st_mode) || named.st_nlink != 1 || (named.st_mode & S_IWUSR) == 0) return Rewrite::Refused;
  // Opened for writing even when it is replaced, so that only one who may
  // write the file itself saves it.
  Descriptor file(open(path.c_str(), O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat opened {};
  if (file.fd < 0 || fstat(file.fd, &opened) != 0 || opened.st_dev != named.st_dev || opened.st_ino != named.st_ino ||
      !S_ISREG(opened.st_mode) || opened.st_nlink != 1)
    return Rewrite::Refused;
  std::string content;
  if (!readAll(file.fd, content, limit)) return Rewrite::Refused;
  const std::string updated = change(content);
  if (replaceFile(path, updated, &opened)) return Rewrite::Done;
  // The folder takes no new file from this process, or the new file could not
  // take the old one's owner and group: the file itself is written. A crash
  // now may leave it half written; that is the price of a shared file in a
  // folder its writers may not change.
  if (writeAll(file.fd, updated.data(), updated.size(), 0) &&
      ftruncate(file.fd, static_cast<off_t>(updated.size())) == 0 && fsync(file.fd) == 0)
    return Rewrite::Done;
  return Rewrite::Refused;
}

std::string superuserHome() {
  if (geteuid() != 0) return {};
  std::vector<char> buffer(16384);
  passwd entry{};
  passwd* found = nullptr;
  if (getpwuid_r(0, &entry, buffer.data(), buffer.size(), &found) != 0 || found == nullptr ||
      found->pw_dir == nullptr || found->pw_dir[0] != '/')
    return "/root";
  return found->pw_dir;
}

namespace {

// What is wrong with a folder of this user's own, as its handle shows it.
std::string notOwnFolder(const struct stat& info) {
  if (!S_ISDIR(info.st_mode)) return "it is not a folder";
  if (info.st_uid != geteuid()) return "it is owned by " + userName(info.st_uid);
  return {};
}

}  // namespace

std::string makeOwnFolder(const std::string& path) {
  if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return strerror(errno);
  const Descriptor folder(open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  if (folder.fd < 0) return errno == ELOOP || errno == ENOTDIR ? "it is not a folder" : strerror(errno);
  struct stat info {};
  if (fstat(folder.fd, &info) != 0) return strerror(errno);
  if (std::string problem = notOwnFolder(info); !problem.empty()) return problem;
  // An older run made it with the default rights.
  if ((info.st_mode & 07777) != 0700 && fchmod(folder.fd, 0700) != 0) return strerror(errno);
  return {};
}

int openOwnFile(const std::string& path, bool append, std::string* why) {
  const auto fail = [why](const std::string& problem) {
    if (why != nullptr) *why = problem;
    return -1;
  };
  const std::string::size_type slash = path.rfind('/');
  const std::string folderPath = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
  const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
  const Descriptor folder(open(folderPath.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat info {};
  if (folder.fd < 0 || fstat(folder.fd, &info) != 0)
    return fail(errno == ELOOP || errno == ENOTDIR ? "its folder is not a folder" : strerror(errno));
  if (std::string problem = notOwnFolder(info); !problem.empty()) return fail("its folder: " + problem);
  if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) return fail("others may write its folder");
  Descriptor file(openat(folder.fd, name.c_str(),
                         O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (append ? O_APPEND : 0),
                         0600));
  if (file.fd < 0) return fail(errno == ELOOP ? "it is a symbolic link" : strerror(errno));
  if (fstat(file.fd, &info) != 0) return fail(strerror(errno));
  if (!S_ISREG(info.st_mode)) return fail("it is not a regular file");
  if (info.st_nlink != 1) return fail("it has more than one name (a hard link)");
  if (info.st_uid != geteuid()) return fail("it is owned by " + userName(info.st_uid));
  if (((info.st_mode & 07777) != 0600 && fchmod(file.fd, 0600) != 0) || (!append && ftruncate(file.fd, 0) != 0))
    return fail(strerror(errno));
  const int taken = file.fd;
  file.fd = -1;
  return taken;
}

}  // namespace platform
