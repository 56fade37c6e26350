#include "platform/platform.h"
#include "platform/windows/secrets_windows.h"
#include "platform/windows/text_windows.h"

#include <windows.h>

#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <csignal>
#include <cwchar>
#include <vector>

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

// The installer makes the folder owned by Administrators, with a list that
// lets SYSTEM and Administrators in and nobody else, inheriting nothing from
// the program-data folder, where every user may make folders.
std::string credentialsFile() {
  wchar_t buffer[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, buffer, CSIDL_COMMON_APPDATA, FALSE)) return {};
  return utf8(buffer) + "\\Basekeep\\credentials";
}

namespace {

// The path the file system itself gives the folder: links and short names
// resolved, in one letter case, without the "\\?\" prefix; "" when it
// cannot be opened.
std::wstring canonicalFolder(const std::string& folder) {
  const HANDLE handle =
      CreateFileW(wide(folder).c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return {};
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle, path.data(), static_cast<DWORD>(path.size()), VOLUME_NAME_DOS);
  }
  CloseHandle(handle);
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0)
    path = L"\\\\" + path.substr(8);
  else if (path.rfind(L"\\\\?\\", 0) == 0)
    path = path.substr(4);
  while (path.size() > 3 && path.back() == L'\\') path.pop_back();
  // Windows file systems do not tell names apart by letter case.
  if (!path.empty())
    LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, path.data(), static_cast<int>(path.size()), path.data(),
                  static_cast<int>(path.size()), nullptr, nullptr, 0);
  return path;
}

}  // namespace

std::string databaseFolderLockFile(const std::string& folder, const std::string& name) {
  const std::string inFolder = folder + '\\' + name;
  wchar_t data[MAX_PATH] = {};
  if (!SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, FALSE)) return inFolder;
  const std::wstring locks = std::wstring(data) + L"\\Basekeep\\locks";
  const DWORD attributes = GetFileAttributesW(locks.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return inFolder;
  const std::wstring canonical = canonicalFolder(folder);
  if (canonical.empty()) return inFolder;
  // The path in a form a file name takes, its last part where it is long,
  // and the digest of all of it, which tells apart the paths the first
  // part makes the same.
  std::wstring readable;
  for (const wchar_t c : canonical) readable += c < 0x20 || std::wcschr(L"\\/:*?\"<>|", c) != nullptr ? L'_' : c;
  if (readable.size() > 80) readable = readable.substr(readable.size() - 80);
  Sha256 digest;
  const std::string bytes = utf8(canonical);
  digest.add(bytes.data(), bytes.size());
  return utf8(locks) + '\\' + utf8(readable) + '~' + digest.hex().substr(0, 16) + name;
}

namespace {

// Closes a handle however the function that opened it ends.
class OwnedHandle {
 public:
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() {
    if (valid()) CloseHandle(handle_);
  }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  bool valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Every right that changes a file or a folder: its contents, its attributes,
// its name, its access list and its owner, and in a folder the files in it.
constexpr ACCESS_MASK changingRights = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_WRITE_ATTRIBUTES |
                                       FILE_DELETE_CHILD | DELETE | WRITE_DAC | WRITE_OWNER | GENERIC_WRITE |
                                       GENERIC_ALL;

// Every right that reads what a file holds.
constexpr ACCESS_MASK readingRights = FILE_READ_DATA | GENERIC_READ | GENERIC_ALL;

// Accounts that stand for every user of the machine, or of the network: a
// group of the site's operators may read the secrets, as group firebird
// does on Linux, but not all of them.
bool everybody(PSID sid) {
  for (const WELL_KNOWN_SID_TYPE type :
       {WinWorldSid, WinLocalSid, WinBuiltinUsersSid, WinAuthenticatedUserSid, WinInteractiveSid, WinNetworkSid,
        WinBuiltinGuestsSid, WinAnonymousSid, WinCreatorOwnerSid, WinCreatorGroupSid})
    if (IsWellKnownSid(sid, type)) return true;
  return false;
}

bool trustedAccount(PSID sid, PSID ownUser) {
  return IsWellKnownSid(sid, WinBuiltinAdministratorsSid) || IsWellKnownSid(sid, WinLocalSystemSid) ||
         (ownUser != nullptr && EqualSid(sid, ownUser));
}

// The account as the system names it, in the system's language, and its SID,
// which says exactly which one it is.
std::string accountName(PSID sid) {
  wchar_t* text = nullptr;
  if (!ConvertSidToStringSidW(sid, &text)) return "an account without a readable SID";
  const std::string id = utf8(text);
  LocalFree(text);
  wchar_t name[256] = {};
  wchar_t domain[256] = {};
  DWORD nameSize = 256;
  DWORD domainSize = 256;
  SID_NAME_USE use{};
  if (!LookupAccountSidW(nullptr, sid, name, &nameSize, domain, &domainSize, &use)) return id;
  const std::wstring full = domain[0] != L'\0' ? std::wstring(domain) + L"\\" + name : std::wstring(name);
  return utf8(full) + " (" + id + ")";
}

// The running user's SID, kept in the buffer given; null when the process's
// token does not say.
PSID currentUser(std::vector<BYTE>& buffer) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return nullptr;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  buffer.assign(size, 0);
  const bool known = size > 0 && GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
  CloseHandle(token);
  return known ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid : nullptr;
}

// The security descriptor of an open file or folder, judged.
std::string descriptorProblem(HANDLE handle, const std::string& subject, PSID ownUser, bool holdsSecrets) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD error = GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                      nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (error != ERROR_SUCCESS)
    return subject + " has no security descriptor that can be read (error " + std::to_string(error) + ")";
  const std::string problem = secretsDescriptorProblem(descriptor, subject, ownUser, holdsSecrets);
  LocalFree(descriptor);
  return problem;
}

}  // namespace

std::string secretsDescriptorProblem(PSECURITY_DESCRIPTOR descriptor, const std::string& subject, PSID ownUser,
                                     bool holdsSecrets) {
  if (descriptor == nullptr || !IsValidSecurityDescriptor(descriptor))
    return subject + " has no security descriptor that can be read";
  PSID owner = nullptr;
  BOOL defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr) return subject + " has no owner";
  // The owner may always change the access list, whatever it says.
  if (!trustedAccount(owner, ownUser))
    return subject + " is owned by " + accountName(owner) +
           (ownUser != nullptr ? ", neither Administrators, SYSTEM nor you" : ", not Administrators or SYSTEM");
  BOOL present = FALSE;
  PACL list = nullptr;
  if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted))
    return subject + " has an access list that cannot be read";
  // No list at all lets everyone do everything; an empty one lets nobody
  // but the owner in.
  if (!present || list == nullptr) return subject + " has no access list, so everyone may write it";
  for (DWORD index = 0; index < list->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(list, index, &entry)) return subject + " has an access list that cannot be read";
    const BYTE type = static_cast<ACE_HEADER*>(entry)->AceType;
    // Denials take rights away and audits grant none. An entry that grants
    // only under a condition is read as if it always did; one that grants
    // by object type is of no use on a file and is refused unread. Entries
    // a folder only hands down count too: a folder that gives its new files
    // to others is no place for the credentials.
    if (type == ACCESS_ALLOWED_ACE_TYPE || type == ACCESS_ALLOWED_CALLBACK_ACE_TYPE) {
      // Both kinds begin alike: header, rights, SID.
      auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
      PSID sid = &allowed->SidStart;
      if ((allowed->Mask & changingRights) != 0 && !trustedAccount(sid, ownUser))
        return accountName(sid) + " may write " + subject;
      if (holdsSecrets && (allowed->Mask & readingRights) != 0 && everybody(sid))
        return accountName(sid) + " may read " + subject;
    } else if (type == ACCESS_ALLOWED_COMPOUND_ACE_TYPE || type == ACCESS_ALLOWED_OBJECT_ACE_TYPE ||
               type == ACCESS_ALLOWED_CALLBACK_OBJECT_ACE_TYPE) {
      return subject + " has an access entry of a kind not read here (type " + std::to_string(type) + ")";
    }
  }
  return {};
}

SecretFile readSecretFile(const std::string& path, bool ownUserMayOwn) {
  SecretFile result;
  const auto refuse = [&result](const std::string& problem) {
    result.state = SecretFile::State::Refused;
    result.problem = problem;
    return result;
  };
  const std::wstring name = wide(path);
  const std::size_t cut = name.find_last_of(L"\\/");
  std::wstring folderName = cut == std::wstring::npos ? L"." : name.substr(0, cut);
  if (folderName.empty() || folderName.back() == L':') folderName += L'\\';
  std::string shownFolder = utf8(folderName);
  std::replace(shownFolder.begin(), shownFolder.end(), '/', '\\');
  const std::string folderSubject = "its folder " + shownFolder;

  // The folder is held without leave to delete it until the file is read,
  // so nobody renames it or puts another in its place meanwhile; a link in
  // its place is opened as itself.
  const OwnedHandle folder(CreateFileW(folderName.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                       FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!folder.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return result;
    return refuse(folderSubject + " cannot be opened (error " + std::to_string(error) + ")");
  }
  BY_HANDLE_FILE_INFORMATION folderInfo{};
  if (!GetFileInformationByHandle(folder.get(), &folderInfo))
    return refuse(folderSubject + " cannot be read (error " + std::to_string(GetLastError()) + ")");
  if (folderInfo.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
    return refuse(folderSubject + " is a link or another reparse point");
  if (!(folderInfo.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) return refuse(folderSubject + " is not a folder");

  // Backup semantics open a folder too, so that one in the file's place is
  // refused as what it is rather than as a file that cannot be read.
  const OwnedHandle file(CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                     FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS,
                                     nullptr));
  if (!file.valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return result;
    return refuse("it cannot be read (error " + std::to_string(error) + ")");
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(file.get()) != FILE_TYPE_DISK || !GetFileInformationByHandle(file.get(), &info))
    return refuse("it is not a regular file");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return refuse("it is a link or another reparse point");
  if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return refuse("it is not a regular file");
  if (info.nNumberOfLinks != 1) return refuse("it has " + std::to_string(info.nNumberOfLinks) + " names");

  // Whoever may change the file or its folder chooses the account every
  // run logs in with. Wine keeps no access lists: it makes the descriptor up from the
  // file's POSIX owner and mode, with the wine user's SID as the owner of
  // what its user owns, so there a site's file is always refused as owned
  // by that user, and only the service manager's copy, which the running
  // user may own, is read.
  std::vector<BYTE> user;
  const PSID ownUser = ownUserMayOwn ? currentUser(user) : nullptr;
  // The site's own file; a copy handed to this user alone is that user's
  // to share.
  std::string problem = descriptorProblem(file.get(), "it", ownUser, !ownUserMayOwn);
  if (problem.empty()) problem = descriptorProblem(folder.get(), folderSubject, ownUser, false);
  if (!problem.empty()) return refuse(problem);

  std::string text;
  char buffer[4096];
  DWORD got = 0;
  BOOL read = TRUE;
  while (text.size() < 65536 && (read = ReadFile(file.get(), buffer, sizeof buffer, &got, nullptr)) != 0 && got > 0)
    text.append(buffer, got);
  if (read == 0) return refuse("it cannot be read (error " + std::to_string(GetLastError()) + ")");
  if (text.size() >= 65536) return refuse("it is too large for a credentials file");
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
