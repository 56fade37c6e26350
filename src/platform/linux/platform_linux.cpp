#include "platform/platform.h"

#include <errno.h>
#include <fcntl.h>
#include <glob.h>
#include <limits.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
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
  if (renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0) return Exchange::Done;
  // Older kernels and some file systems (network, FUSE) know no exchange.
  if (errno == EINVAL || errno == ENOSYS || errno == ENOTSUP) return Exchange::Unsupported;
  return Exchange::Failed;
}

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

struct Descriptor {
  explicit Descriptor(int value) : fd(value) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
  int fd;
};

bool readAll(int fd, std::string& content) {
  char buffer[4096];
  for (;;) {
    const ssize_t got = read(fd, buffer, sizeof buffer);
    if (got == 0) return true;
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return false;
    content.append(buffer, static_cast<size_t>(got));
  }
}

bool writeAll(int fd, const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t put = pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<size_t>(put);
  }
  return true;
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
  bool written = writeAll(fd, bytes);
  if (written && old != nullptr) {
    // Owner first: a change of owner clears the setgid bit that the mode may carry.
    written = fchown(fd, old->st_uid, old->st_gid) == 0 && fchmod(fd, old->st_mode & 07777) == 0;
  }
  if (written && fsync(fd) == 0 && rename(temporary.c_str(), path.c_str()) == 0) return true;
  unlink(temporary.c_str());
  return false;
}

}  // namespace

Rewrite rewriteFile(const std::string& path, const std::function<std::string(const std::string&)>& change) {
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
  if (!readAll(file.fd, content)) return Rewrite::Refused;
  const std::string updated = change(content);
  if (replaceFile(path, updated, &opened)) return Rewrite::Done;
  // The folder takes no new file from this process, or the new file could not
  // take the old one's owner and group: the file itself is written. A crash
  // now may leave it half written; that is the price of a shared file in a
  // folder its writers may not change.
  if (writeAll(file.fd, updated) && ftruncate(file.fd, static_cast<off_t>(updated.size())) == 0 && fsync(file.fd) == 0)
    return Rewrite::Done;
  return Rewrite::Refused;
}

}  // namespace platform
