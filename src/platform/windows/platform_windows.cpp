#include "platform/platform.h"
#include "platform/windows/text_windows.h"

#include <windows.h>

#include <fcntl.h>
#include <io.h>
#include <shlobj.h>

#include <csignal>
#include <cwchar>

namespace platform {

namespace {

// Every call below is a wide one: the narrow calls pass paths through the
// system's code page, which loses every letter that code page lacks (all
// Cyrillic ones under code page 1252).

std::wstring fromCodePage(const std::string& text, UINT codePage) {
  if (text.empty()) return {};
  const int length = static_cast<int>(text.size());
  const int size = MultiByteToWideChar(codePage, 0, text.data(), length, nullptr, 0);
  std::wstring result(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(codePage, 0, text.data(), length, result.data(), size);
  return result;
}

std::string toCodePage(const std::wstring& text, UINT codePage) {
  if (text.empty()) return {};
  // No best fit: a letter the code page lacks becomes "?", which no folder
  // name holds, rather than a look-alike ("e" for "é") that may name another
  // folder. UTF-8 takes no flags at all, and may also be the system's code page.
  const DWORD flags = codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(codePage, flags, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string result(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(codePage, flags, text.data(), length, result.data(), size, nullptr, nullptr);
  return result;
}

// A registry string value; false when it is absent or of another type.
bool readString(HKEY key, const wchar_t* name, DWORD& type, std::wstring& value) {
  DWORD size = 0;
  LSTATUS status = RegQueryValueExW(key, name, nullptr, &type, nullptr, &size);
  while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
    if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    DWORD filled = static_cast<DWORD>(buffer.size() * sizeof(wchar_t));
    status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &filled);
    if (status == ERROR_SUCCESS) {
      // Whoever wrote the value decided whether it ends with a null.
      buffer.resize(filled / sizeof(wchar_t));
      value = buffer.substr(0, buffer.find(L'\0'));
      return type == REG_SZ || type == REG_EXPAND_SZ;
    }
    size = filled;  // the value grew between the two calls
  }
  return false;
}

std::wstring expandVariables(const std::wstring& text) {
  DWORD size = ExpandEnvironmentStringsW(text.c_str(), nullptr, 0);
  while (size > 0) {
    std::wstring buffer(size, L'\0');
    const DWORD needed = ExpandEnvironmentStringsW(text.c_str(), buffer.data(), size);
    if (needed == 0) break;
    if (needed <= size) {
      buffer.resize(needed - 1);
      return buffer;
    }
    size = needed;
  }
  return {};
}

}  // namespace

std::string utf8(const std::wstring& text) { return toCodePage(text, CP_UTF8); }

std::wstring wide(const std::string& text) { return fromCodePage(text, CP_UTF8); }

char separator() { return '\\'; }

std::string executablePath() {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    if (length < buffer.size()) return utf8(buffer.substr(0, length));
    buffer.resize(buffer.size() * 2);  // cut short: a long path
  }
}

std::string programFilesFolder() {
  wchar_t buffer[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_PROGRAM_FILES, TRUE)) return {};
  return utf8(buffer);
}

std::string firebirdRoot() {
  // Read access is all the lookup needs. Asking for full access, as a
  // registry class does by default, fails for every operator who is not an
  // administrator, and the server would never be found. The process's own
  // registry view is the right one: it holds the registration of the server
  // whose client library has this process's bitness.
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Firebird Project\\Firebird Server\\Instances", 0, KEY_READ, &key) !=
      ERROR_SUCCESS)
    return {};
  DWORD type = REG_NONE;
  std::wstring root;
  const bool found = readString(key, L"DefaultInstance", type, root);
  RegCloseKey(key);
  if (!found) return {};
  if (type == REG_EXPAND_SZ) root = expandVariables(root);
  return utf8(root);
}

bool setCurrentDirectory(const std::string& path) {
  return !path.empty() && SetCurrentDirectoryW(wide(path).c_str()) != 0;
}

std::string currentDirectory() {
  DWORD size = GetCurrentDirectoryW(0, nullptr);
  while (size > 0) {
    std::wstring buffer(size, L'\0');
    const DWORD length = GetCurrentDirectoryW(size, buffer.data());
    if (length == 0) break;
    if (length < size) return utf8(buffer.substr(0, length));
    size = length;  // changed between the two calls
  }
  return {};
}

std::string clientLibraryFileName() { return "fbclient.dll"; }

std::string clientLibraryFolder() { return "bin"; }

std::string localServiceConfig() { return {}; }

std::string local8BitToUtf8(const std::string& text) { return utf8(fromCodePage(text, GetACP())); }

std::string utf8ToLocal8Bit(const std::string& text) { return toCodePage(wide(text), GetACP()); }

std::string lineEnding() { return "\r\n"; }

Exchange exchangeFiles(const std::string&, const std::string&) {
  // No call swaps two names in one step here; the caller renames twice.
  return Exchange::Unsupported;
}

NewFile createNew(const std::string& path, const std::string& contents, std::string* why) {
  // CREATE_NEW fails on any existing name; a reparse point is opened as
  // itself, never followed.
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (why != nullptr) *why = "system error " + std::to_string(error);
    return error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS ? NewFile::Exists : NewFile::Failed;
  }
  DWORD written = 0;
  const bool wrote = contents.empty() ||
                     (WriteFile(file, contents.data(), static_cast<DWORD>(contents.size()), &written, nullptr) != 0 &&
                      written == contents.size());
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!wrote) {
    if (why != nullptr) *why = "system error " + std::to_string(error);
    DeleteFileW(wide(path).c_str());
    return NewFile::Failed;
  }
  return NewFile::Created;
}

FileFacts fileFacts(const std::string& path) {
  FileFacts facts;
  const std::wstring name = wide(path);
  const DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return facts;
  if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    facts.kind = FileKind::Link;
  else if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    facts.kind = FileKind::Folder;
  else if (attributes & FILE_ATTRIBUTE_DEVICE)
    facts.kind = FileKind::Other;
  else
    facts.kind = FileKind::Regular;
  HANDLE handle = CreateFileW(name.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle != INVALID_HANDLE_VALUE) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (GetFileInformationByHandle(handle, &info) != 0) {
      facts.links = info.nNumberOfLinks;
      facts.device = info.dwVolumeSerialNumber;
      facts.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
      if (facts.kind == FileKind::Regular)
        facts.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    }
    CloseHandle(handle);
  }
  return facts;
}

// The server's files belong to whatever account runs the service, often a
// built-in one; owners are not compared here.
std::string serverAccount() { return {}; }

namespace {

void (*faultReport)(const char*) = nullptr;

const char* describeException(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION:
    case EXCEPTION_IN_PAGE_ERROR:
    case EXCEPTION_DATATYPE_MISALIGNMENT:
    case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
      return "Access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION:
    case EXCEPTION_PRIV_INSTRUCTION:
      return "Illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO:
    case EXCEPTION_INT_OVERFLOW:
    case EXCEPTION_FLT_DIVIDE_BY_ZERO:
    case EXCEPTION_FLT_INVALID_OPERATION:
    case EXCEPTION_FLT_OVERFLOW:
    case EXCEPTION_FLT_UNDERFLOW:
    case EXCEPTION_FLT_INEXACT_RESULT:
    case EXCEPTION_FLT_DENORMAL_OPERAND:
    case EXCEPTION_FLT_STACK_CHECK:
      return "Arithmetic fault";
    case EXCEPTION_STACK_OVERFLOW:
      return "Stack overflow";
    default:
      return "Unhandled exception";
  }
}

LONG WINAPI onUnhandledException(EXCEPTION_POINTERS* fault) {
  faultReport(describeException(fault->ExceptionRecord->ExceptionCode));
  // The report is the one the operator gets: the process ends at once with
  // the exception's code as its exit code, as without the filter, but with
  // no second report from the system's error dialog or a registered debugger.
  return EXCEPTION_EXECUTE_HANDLER;
}

extern "C" void onAbort(int signal) {
  faultReport("Aborted");
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

}  // namespace

void onFatalFault(void (*report)(const char* description)) {
  faultReport = report;
  // Faults reach the filter from every thread; an abort (an uncaught C++
  // exception among them) is a signal of the C run-time instead.
  SetUnhandledExceptionFilter(onUnhandledException);
  std::signal(SIGABRT, onAbort);
}

// A write to a closed pipe fails here without a signal.
void ignoreBrokenPipe() {}

static bool identity(const std::wstring& path, BY_HANDLE_FILE_INFORMATION& info) {
  // Backup semantics open folders as well as files.
  HANDLE handle = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  const bool known = GetFileInformationByHandle(handle, &info) != 0;
  CloseHandle(handle);
  return known;
}

bool sameFile(const std::string& a, const std::string& b) {
  const std::wstring first = wide(a);
  const std::wstring second = wide(b);
  BY_HANDLE_FILE_INFORMATION one{};
  BY_HANDLE_FILE_INFORMATION two{};
  if (identity(first, one) && identity(second, two))
    return one.dwVolumeSerialNumber == two.dwVolumeSerialNumber && one.nFileIndexHigh == two.nFileIndexHigh &&
           one.nFileIndexLow == two.nFileIndexLow;
  return _wcsicmp(first.c_str(), second.c_str()) == 0;
}

// The longest path Windows takes at all; where the server's own file
// functions stop earlier, it refuses the path itself rather than cutting it.
std::size_t longestPath() { return 32767; }

std::optional<ForeignWritable> changeableByOthers(const std::string&) {
  // The programs' folders under the program-files folder take their rights
  // from it: only administrators may write there. Access lists are not read.
  return std::nullopt;
}

std::string credentialsFile() {
  wchar_t buffer[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE)) return {};
  return utf8(buffer) + "\\Basekeep\\credentials";
}

SecretFile readSecretFile(const std::string& path, bool) {
  SecretFile result;
  // Backup semantics open a folder too, so that one in the file's place is
  // refused as what it is rather than as a file that cannot be read.
  const HANDLE file =
      CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return result;
    result.state = SecretFile::State::Refused;
    result.problem = "it cannot be read (error " + std::to_string(error) + ")";
    return result;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  std::string text;
  bool regular = GetFileInformationByHandle(file, &info) != 0 &&
                 (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0;
  char buffer[4096];
  DWORD got = 0;
  while (regular && text.size() < 65536 && ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0 && got > 0)
    text.append(buffer, got);
  CloseHandle(file);
  if (!regular) {
    result.state = SecretFile::State::Refused;
    result.problem = "it is not a regular file";
    return result;
  }
  result.state = SecretFile::State::Read;
  result.text = text;
  return result;
}

// Each user's own folders are the profile's, which only that user and the
// administrators may change; an administrator's run keeps them too.
std::string superuserHome() { return {}; }

namespace {

// A name that is a link or a junction is never gone through.
bool plain(HANDLE handle, bool folder, std::string& problem) {
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(handle, &info) == 0) {
    problem = "error " + std::to_string(GetLastError());
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    problem = "it is a link";
  } else if (((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder) {
    problem = folder ? "it is not a folder" : "it is not a regular file";
  } else if (!folder && info.nNumberOfLinks != 1) {
    problem = "it has more than one name (a hard link)";
  }
  return problem.empty();
}

}  // namespace

std::string makeOwnFolder(const std::string& path) {
  const std::wstring name = wide(path);
  if (CreateDirectoryW(name.c_str(), nullptr) == 0 && GetLastError() != ERROR_ALREADY_EXISTS)
    return "error " + std::to_string(GetLastError());
  const HANDLE folder =
      CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
  std::string problem;
  plain(folder, true, problem);
  CloseHandle(folder);
  return problem;
}

int openOwnFile(const std::string& path, bool append, std::string* why) {
  const auto fail = [why](const std::string& problem) {
    if (why != nullptr) *why = problem;
    return -1;
  };
  const HANDLE file =
      CreateFileW(wide(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail("error " + std::to_string(GetLastError()));
  std::string problem;
  if (plain(file, false, problem) && !append && SetEndOfFile(file) == 0)
    problem = "error " + std::to_string(GetLastError());
  if (!problem.empty()) {
    CloseHandle(file);
    return fail(problem);
  }
  const int fd = _open_osfhandle(reinterpret_cast<intptr_t>(file), append ? _O_APPEND : 0);
  if (fd < 0) {
    CloseHandle(file);
    return fail("no descriptor for it");
  }
  return fd;
}

}  // namespace platform
