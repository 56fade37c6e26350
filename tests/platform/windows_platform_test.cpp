// The Windows platform layer against the real system calls. The tests write
// to HKEY_LOCAL_MACHINE and the program-files setting, and put every value
// back afterwards; scripts/test-windows.sh runs them in a wine prefix made
// for the run, once under code page 1251 and once under code page 1252.

#include "platform/platform.h"

#include <windows.h>

#include <sddl.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

std::wstring wide(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

std::string utf8(const std::wstring& text) {
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15], ' '};
  return out;
}

bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

std::wstring thisExecutable() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// A folder of the test's own under the temporary folder, removed with
// everything the test put into it.
class ScratchFolder {
 public:
  ScratchFolder() {
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    std::wstring full(32768, L'\0');
    full.resize(GetLongPathNameW(temp.c_str(), full.data(), static_cast<DWORD>(full.size())));
    path_ = full + L"basekeep-platform-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  ~ScratchFolder() { removeTree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return path_; }

 private:
  static void removeTree(const std::wstring& folder) {
    WIN32_FIND_DATAW entry;
    const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &entry);
    if (find != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L"..") continue;
        const std::wstring path = folder + L"\\" + name;
        if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
          removeTree(path);
        else
          DeleteFileW(path.c_str());
      } while (FindNextFileW(find, &entry));
      FindClose(find);
    }
    RemoveDirectoryW(folder.c_str());
  }

  std::wstring path_;
};

struct ProbeRun {
  DWORD exitCode = 0;
  std::string output;
};

// Runs the probe program from the given copy, in the given current directory.
ProbeRun runProbe(const std::wstring& executable, const std::wstring& directory, const std::wstring& argument) {
  ProbeRun run;
  SECURITY_ATTRIBUTES inheritable{sizeof inheritable, nullptr, TRUE};
  HANDLE readEnd = nullptr;
  HANDLE writeEnd = nullptr;
  if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
    ADD_FAILURE() << "no pipe for the probe's output";
    return run;
  }
  SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
  // What the C run-time says about an abort is not the test's business.
  const HANDLE nowhere = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_WRITE, &inheritable, OPEN_EXISTING, 0, nullptr);
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = nowhere;
  startup.hStdOutput = writeEnd;
  startup.hStdError = nowhere;
  std::wstring commandLine = L"\"" + executable + L"\" " + argument;
  PROCESS_INFORMATION process{};
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      directory.c_str(), &startup, &process);
  CloseHandle(writeEnd);
  CloseHandle(nowhere);
  if (!started) {
    ADD_FAILURE() << "the probe did not start, error " << GetLastError();
    CloseHandle(readEnd);
    return run;
  }
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  CloseHandle(readEnd);
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

std::wstring probeExecutable() { return folderOf(thisExecutable()) + L"\\platform_probe.exe"; }

TEST(WindowsPlatform, FixedFacts) {
  const struct {
    const char* what;
    std::string actual;
    std::string expected;
  } facts[] = {
      {"separator", std::string(1, platform::separator()), "\\"},
      {"line ending", platform::lineEnding(), "\r\n"},
      {"client library", platform::clientLibraryFileName(), "fbclient.dll"},
      {"its folder under the root", platform::clientLibraryFolder(), "bin"},
      {"local service configuration", platform::localServiceConfig(), ""},
  };
  for (const auto& fact : facts) EXPECT_EQ(fact.actual, fact.expected) << fact.what;
}

// --- The Firebird root in the registry ---------------------------------------

const wchar_t* const instancesKey = L"SOFTWARE\\Firebird Project\\Firebird Server\\Instances";
const wchar_t* const projectKey = L"SOFTWARE\\Firebird Project";

enum class Key { absent, open, readOnly };

struct RegistryValue {
  const char* name;
  Key key;
  DWORD type;  // REG_NONE: the key holds no DefaultInstance
  std::vector<BYTE> data;
  std::string expected;
};

std::vector<BYTE> stringData(const std::wstring& text, bool withNull = true) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {bytes, bytes + (text.size() + (withNull ? 1 : 0)) * sizeof(wchar_t)};
}

// Gives the key the access list of a security descriptor in SDDL.
void setAccess(HKEY key, const wchar_t* sddl) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
  LocalFree(descriptor);
}

class FirebirdRegistration : public testing::Test {
 protected:
  void SetUp() override {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, projectKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
      RegCloseKey(key);
      GTEST_SKIP() << "a Firebird server is registered here; run these tests in a wine prefix of their own";
    }
    ours_ = true;
  }
  void TearDown() override {
    if (ours_) unregister();
  }

  void unregister() {
    // A key that only grants reading is first given back to everyone, as
    // its owner may always do.
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, instancesKey, 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
      setAccess(key, L"D:P(A;;KA;;;WD)");
      RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, projectKey);
  }

  void registerServer(const RegistryValue& value) {
    unregister();
    if (value.key == Key::absent) return;
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, instancesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (value.type != REG_NONE) {
      EXPECT_EQ(RegSetValueExW(key, L"DefaultInstance", 0, value.type, value.data.data(),
                               static_cast<DWORD>(value.data.size())),
                ERROR_SUCCESS);
    }
    // Everyone may read, nobody may write: the key as an operator who is
    // not an administrator meets it.
    if (value.key == Key::readOnly) setAccess(key, L"D:P(A;;KR;;;WD)");
    RegCloseKey(key);
  }

  bool ours_ = false;  // no registration was here before the test
};

TEST_F(FirebirdRegistration, RootIsTheDefaultInstanceAsAString) {
  SetEnvironmentVariableW(L"BASEKEEP_TEST_DRIVE", L"D:\\Базы");
  const RegistryValue values[] = {
      {"REG_SZ as the installer writes it", Key::open, REG_SZ,
       stringData(L"C:\\Program Files\\Firebird\\Firebird_3_0\\"), "C:\\Program Files\\Firebird\\Firebird_3_0\\"},
      {"REG_SZ in a key the operator may only read", Key::readOnly, REG_SZ, stringData(L"C:\\Firebird\\"),
       "C:\\Firebird\\"},
      {"REG_SZ in a Cyrillic folder", Key::open, REG_SZ, stringData(L"C:\\Программы\\Firebird"),
       "C:\\Программы\\Firebird"},
      {"REG_SZ stored without its null", Key::open, REG_SZ, stringData(L"C:\\Firebird\\", false), "C:\\Firebird\\"},
      {"REG_SZ longer than a path buffer", Key::open, REG_SZ, stringData(L"C:\\" + std::wstring(1500, L'Ж') + L"\\"),
       "C:\\" + repeat("Ж", 1500) + "\\"},
      {"REG_EXPAND_SZ expanded", Key::open, REG_EXPAND_SZ, stringData(L"%BASEKEEP_TEST_DRIVE%\\Firebird_3_0\\"),
       "D:\\Базы\\Firebird_3_0\\"},
      {"REG_MULTI_SZ is no root", Key::open, REG_MULTI_SZ, stringData(std::wstring(L"C:\\Firebird\\\0", 13)), ""},
      {"REG_DWORD is no root", Key::open, REG_DWORD, {3, 0, 0, 0}, ""},
      {"no DefaultInstance", Key::open, REG_NONE, {}, ""},
      {"no key", Key::absent, REG_NONE, {}, ""},
  };
  for (const RegistryValue& value : values) {
    SCOPED_TRACE(value.name);
    registerServer(value);
    EXPECT_EQ(platform::firebirdRoot(), value.expected);
  }
  SetEnvironmentVariableW(L"BASEKEEP_TEST_DRIVE", nullptr);
}

// --- The program-files folder ------------------------------------------------

// The shell takes the folder from this registry value, so a test can point it
// elsewhere.
const wchar_t* const currentVersionKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

class ProgramFilesSetting : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, currentVersionKey, 0, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
    std::vector<BYTE> value(4096);
    DWORD size = static_cast<DWORD>(value.size());
    ASSERT_EQ(RegQueryValueExW(key_, L"ProgramFilesDir", nullptr, &savedType_, value.data(), &size), ERROR_SUCCESS);
    saved_.assign(value.begin(), value.begin() + size);
  }
  void TearDown() override {
    if (key_ == nullptr) return;
    if (!saved_.empty())
      RegSetValueExW(key_, L"ProgramFilesDir", 0, savedType_, saved_.data(), static_cast<DWORD>(saved_.size()));
    RegCloseKey(key_);
  }

  void point(const std::wstring& folder) {
    const std::vector<BYTE> data = stringData(folder);
    ASSERT_EQ(RegSetValueExW(key_, L"ProgramFilesDir", 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  DWORD savedType_ = REG_NONE;
  std::vector<BYTE> saved_;
};

std::string missingDrive() {
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Z'; letter >= 'D'; --letter)
    if ((drives & (1u << (letter - 'A'))) == 0) return std::string(1, letter) + ":";
  return {};
}

TEST_F(ProgramFilesSetting, FolderComesFromTheShellAndIsCreatedWhenMissing) {
  ScratchFolder scratch;
  const std::string scratchUtf8 = utf8(scratch.path());
  const std::string drive = missingDrive();
  ASSERT_FALSE(drive.empty());
  const struct {
    const char* name;
    std::string folder;
    std::string expected;
  } cases[] = {
      {"existing folder", scratchUtf8, scratchUtf8},
      {"missing Cyrillic folder", scratchUtf8 + "\\Программы", scratchUtf8 + "\\Программы"},
      {"folder on a drive that does not exist", drive + "\\Programs", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    point(wide(c.folder));
    EXPECT_EQ(platform::programFilesFolder(), c.expected);
    if (!c.expected.empty()) {
      EXPECT_TRUE(isFolder(wide(c.expected)));
    }
  }
}

// --- The executable's path and the current directory -------------------------

TEST(Folders, ExecutablePathAndCurrentDirectoryInAFolderOfAnyName) {
  ScratchFolder scratch;
  const char* const names[] = {
      "Basekeep", "Резервные копии", "Ёлка № 5",
      "Αντίγραφα 备份",  // in neither code page 1251 nor 1252
  };
  const std::string before = platform::currentDirectory();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string folder = utf8(scratch.path()) + "\\" + name;
    ASSERT_TRUE(CreateDirectoryW(wide(folder).c_str(), nullptr));
    const std::string copy = folder + "\\platform_probe.exe";
    ASSERT_TRUE(CopyFileW(probeExecutable().c_str(), wide(copy).c_str(), FALSE));

    const ProbeRun run = runProbe(wide(copy), wide(folder), L"");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, copy + "\n" + folder + "\n");

    EXPECT_TRUE(platform::setCurrentDirectory(folder));
    EXPECT_EQ(platform::currentDirectory(), folder);
    ASSERT_TRUE(platform::setCurrentDirectory(before));
  }
  EXPECT_FALSE(platform::setCurrentDirectory(utf8(scratch.path()) + "\\Нет такой папки"));
  EXPECT_FALSE(platform::setCurrentDirectory(""));
  EXPECT_EQ(platform::currentDirectory(), before);
}

// --- The local 8-bit encoding ------------------------------------------------

struct Conversion {
  const char* name;
  std::string utf8;
  std::string local;
  bool both;  // false: the code page lacks a letter, so there is no way back
};

std::vector<Conversion> conversionsFor(UINT codePage) {
  if (codePage == 1251)
    return {
        {"ASCII path", "C:\\Koru\\Server\\DB", "C:\\Koru\\Server\\DB", true},
        {"Cyrillic words", "Резервные копии", "\xD0\xE5\xE7\xE5\xF0\xE2\xED\xFB\xE5 \xEA\xEE\xEF\xE8\xE8", true},
        {"Yo and the numero sign", "Ёё №", "\xA8\xB8 \xB9", true},
        {"euro sign", "€", "\x88", true},
        {"nothing", "", "", true},
        {"Latin letter with accent, no best fit", "Café", "Caf?", false},
        {"Chinese", "备份", "??", false},
    };
  if (codePage == 1252)
    return {
        {"ASCII path", "C:\\Koru\\Server\\DB", "C:\\Koru\\Server\\DB", true},
        {"Latin letter with accent", "Café", "Caf\xE9", true},
        {"euro sign", "€", "\x80", true},
        {"nothing", "", "", true},
        {"Cyrillic", "Базы", "????", false},
        {"A with macron, no best fit", "Ā", "?", false},
    };
  return {};
}

TEST(LocalEightBit, FollowsTheSystemCodePage) {
  const UINT codePage = GetACP();
  // The test script names the code page it asked wine for through LC_ALL.
  if (const char* wanted = std::getenv("BASEKEEP_CODE_PAGE")) {
    ASSERT_EQ(std::to_string(codePage), wanted);
  }
  const std::vector<Conversion> conversions = conversionsFor(codePage);
  ASSERT_FALSE(conversions.empty()) << "no cases for code page " << codePage << "; run under 1251 or 1252";
  for (const Conversion& c : conversions) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(platform::utf8ToLocal8Bit(c.utf8)), hex(c.local));
    if (c.both) {
      EXPECT_EQ(platform::local8BitToUtf8(c.local), c.utf8);
    }
  }
}

// --- Fatal faults ------------------------------------------------------------

TEST(FatalFault, IsReportedAndEndsTheProcessAsBefore) {
  const struct {
    const wchar_t* fault;
    const char* description;
    DWORD exitCode;
  } faults[] = {
      {L"access-violation", "Access violation", EXCEPTION_ACCESS_VIOLATION},
      {L"division-by-zero", "Arithmetic fault", EXCEPTION_INT_DIVIDE_BY_ZERO},
      {L"illegal-instruction", "Illegal instruction", EXCEPTION_ILLEGAL_INSTRUCTION},
      {L"abort", "Aborted", 3},
      {L"uncaught-exception", "Aborted", 3},
  };
  const std::wstring probe = probeExecutable();
  for (const auto& f : faults) {
    SCOPED_TRACE(utf8(f.fault));
    const ProbeRun run = runProbe(probe, folderOf(probe), f.fault);
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), std::string("fault: ") + f.description);
    EXPECT_EQ(run.exitCode, f.exitCode);
  }
}

}  // namespace
