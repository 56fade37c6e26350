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

}  // namespace platform
