// The Windows platform layer against the real system calls. The tests write
// to HKEY_LOCAL_MACHINE and the program-files setting, and put every value
// back afterwards; scripts/test-windows.sh runs them in a wine prefix made
// for the run, once under code page 1251 and once under code page 1252.

#include "platform/platform.h"
#include "platform/windows/secrets_windows.h"

#include <windows.h>

#include <sddl.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Converts UTF-8 to UTF-16 in two passes. The first call, without a buffer, returns the number of
// wide characters, and the second fills a string of that size. The length is passed explicitly, so
// no terminator is counted, and an empty input gives an empty result.
std::wstring wide(const std::string& utf8) {
  const int size = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring text(static_cast<size_t>(size), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), text.data(), size);
  return text;
}

// The reverse of wide, sized the same way. For example, one Cyrillic letter gives two bytes, since
// such letters take two bytes in UTF-8.
std::string utf8(const std::wstring& text) {
  const int length = static_cast<int>(text.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), length, nullptr, 0, nullptr, nullptr);
  std::string bytes(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, text.data(), length, bytes.data(), size, nullptr, nullptr);
  return bytes;
}

// Builds long expected strings, for example 1500 copies of a two-byte letter, 3000 bytes, for the
// registry value longer than a path buffer.
std::string repeat(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Spells each byte as two lowercase hex digits and a space. A byte with high nibble 3 and low
// nibble 12 becomes "3c ", so a failed comparison shows which byte differs.
std::string hex(const std::string& bytes) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15], ' '};
  return out;
}

// A missing path gives INVALID_FILE_ATTRIBUTES and so false, and an existing file gives false too.
bool isFolder(const std::wstring& path) {
  const DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// 32768 wide characters covers the longest path the system allows. The string is then cut to the
// count the call returns.
std::wstring thisExecutable() {
  std::wstring path(32768, L'\0');
  path.resize(GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size())));
  return path;
}

// Keeps everything before the last backslash. A path without one comes back whole, since rfind
// gives npos.
std::wstring folderOf(const std::wstring& path) { return path.substr(0, path.rfind(L'\\')); }

// A folder of the test's own under the temporary folder, removed with
// everything the test put into it.
class ScratchFolder {
 public:
  // The temporary path is made long first, so paths built from it match what the platform layer
  // reports rather than a short alias. GetTempPathW ends in a backslash, and the process id keeps
  // parallel runs apart.
  ScratchFolder() {
    std::wstring temp(MAX_PATH + 1, L'\0');
    temp.resize(GetTempPathW(static_cast<DWORD>(temp.size()), temp.data()));
    std::wstring full(32768, L'\0');
    full.resize(GetLongPathNameW(temp.c_str(), full.data(), static_cast<DWORD>(full.size())));
    path_ = full + L"basekeep-platform-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(path_.c_str(), nullptr);
  }
  // Removal runs in the destructor, so a test that fails an ASSERT halfway still leaves nothing
  // behind.
  ~ScratchFolder() { removeTree(path_); }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::wstring& path() const { return path_; }

 private:
  // Depth first: files are deleted and subfolders emptied before the folder itself goes. Skipping
  // "." and ".." keeps the walk inside the tree.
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

// The probe's exit code and everything it wrote to standard output.
struct ProbeRun {
  DWORD exitCode = 0;
  std::string output;
};

// Runs the probe program from the given copy, in the given current directory.
ProbeRun runProbe(const std::wstring& executable, const std::wstring& directory, const std::wstring& argument) {
  // Both pipe ends start inheritable so the child can get the write end as its standard output.
  // The read end is then made private, so the child holds no copy of it.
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
  // The executable is quoted because the test folders' names contain spaces, for example
  // "Резервные копии". An empty argument leaves a trailing space, which the probe gets as no
  // argument.
  std::wstring commandLine = L"\"" + executable + L"\" " + argument;
  PROCESS_INFORMATION process{};
  // Inheriting handles is what passes the pipe and NUL to the child. The last directory argument
  // becomes the probe's current directory.
  const BOOL started = CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                      directory.c_str(), &startup, &process);
  // The parent's copy of the write end must close before reading. Otherwise the pipe never reports
  // its end and the read loop below would wait forever after the probe exits.
  CloseHandle(writeEnd);
  CloseHandle(nowhere);
  if (!started) {
    ADD_FAILURE() << "the probe did not start, error " << GetLastError();
    CloseHandle(readEnd);
    return run;
  }
  // All output is read before waiting on the process, so a probe that writes more than the pipe
  // holds cannot block while the parent waits for it.
  char buffer[4096];
  DWORD got = 0;
  while (ReadFile(readEnd, buffer, sizeof buffer, &got, nullptr) && got > 0) run.output.append(buffer, got);
  CloseHandle(readEnd);
  // The exit code is read only after the process has ended. For a crash it is the exception code,
  // and for an abort it is 3.
  WaitForSingleObject(process.hProcess, INFINITE);
  GetExitCodeProcess(process.hProcess, &run.exitCode);
  CloseHandle(process.hProcess);
  CloseHandle(process.hThread);
  return run;
}

// The probe is built next to the test executable.
std::wstring probeExecutable() { return folderOf(thisExecutable()) + L"\\platform_probe.exe"; }

// Fixed answers of the Windows layer. An empty local service configuration means the layer names
// no such file here.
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
// unregister deletes this whole tree, so everything a case made under it goes.
const wchar_t* const projectKey = L"SOFTWARE\\Firebird Project";

// absent leaves no Instances key. open makes the key with full access. readOnly makes it and then
// lets everyone only read it.
enum class Key { absent, open, readOnly };

// One registry setup and the root platform::firebirdRoot must report for it. An empty expected
// text means no root is found.
struct RegistryValue {
  const char* name;
  Key key;
  DWORD type;  // REG_NONE: the key holds no DefaultInstance
  std::vector<BYTE> data;
  std::string expected;
};

// The bytes of a UTF-16 string as the registry stores them. For example L"C:\\" of three
// characters gives 8 bytes with its null, or 6 without, as in the case of a value stored without
// its null.
std::vector<BYTE> stringData(const std::wstring& text, bool withNull = true) {
  const BYTE* bytes = reinterpret_cast<const BYTE*>(text.c_str());
  return {bytes, bytes + (text.size() + (withNull ? 1 : 0)) * sizeof(wchar_t)};
}

// Gives the key the access list of a security descriptor in SDDL.
void setAccess(HKEY key, const wchar_t* sddl) {
  // An ASSERT failure here only returns from this helper, so the caller goes on with the key as it
  // was.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &descriptor, nullptr));
  EXPECT_EQ(RegSetKeySecurity(key, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
  LocalFree(descriptor);
}

class FirebirdRegistration : public testing::Test {
 protected:
  // When a registration already exists, the test is skipped with ours_ false, so TearDown never
  // deletes a server's real keys.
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
    // If the Instances key is absent the open fails and nothing changes. The tree delete that
    // follows then has nothing below the project key to be refused.
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, instancesKey, 0, WRITE_DAC, &key) == ERROR_SUCCESS) {
      setAccess(key, L"D:P(A;;KA;;;WD)");
      RegCloseKey(key);
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, projectKey);
  }

  // Every case starts from no registration. Without this, the read-only key of one case would make
  // the next case's writes fail.
  void registerServer(const RegistryValue& value) {
    unregister();
    if (value.key == Key::absent) return;
    HKEY key = nullptr;
    // One handle with full access serves the value write and the later change of the access list.
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, instancesKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // This table uses REG_NONE to mean that no DefaultInstance value is written.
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
  // Only the REG_EXPAND_SZ case uses this variable. "%BASEKEEP_TEST_DRIVE%\\Firebird_3_0\\" must
  // expand to "D:\\Базы\\Firebird_3_0\\", and the variable is removed after the loop.
  SetEnvironmentVariableW(L"BASEKEEP_TEST_DRIVE", L"D:\\Базы");
  // Only REG_SZ and REG_EXPAND_SZ yield a root, with the stored trailing separator kept. A missing
  // terminator and a value longer than a fixed path buffer must still read in full.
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
  // Each iteration replaces the previous registration, so the order of the table does not matter.
  for (const RegistryValue& value : values) {
    SCOPED_TRACE(value.name);
    registerServer(value);
    EXPECT_EQ(platform::firebirdRoot(), value.expected);
  }
  // A null value deletes the variable from the process environment.
  SetEnvironmentVariableW(L"BASEKEEP_TEST_DRIVE", nullptr);
}

// --- The program-files folder ------------------------------------------------

// The shell takes the folder from this registry value, so a test can point it
// elsewhere.
const wchar_t* const currentVersionKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";

// Points the ProgramFilesDir value at a test folder and puts back the saved bytes and type in
// TearDown.
class ProgramFilesSetting : public testing::Test {
 protected:
  void SetUp() override {
    // If the open fails, key_ stays null and TearDown does nothing. If the query fails, saved_ is
    // empty and no value is written back.
    ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, currentVersionKey, 0, KEY_ALL_ACCESS, &key_), ERROR_SUCCESS);
    std::vector<BYTE> value(4096);
    DWORD size = static_cast<DWORD>(value.size());
    ASSERT_EQ(RegQueryValueExW(key_, L"ProgramFilesDir", nullptr, &savedType_, value.data(), &size), ERROR_SUCCESS);
    // The query leaves size at the stored byte count, so saved_ holds exactly the original bytes,
    // terminator included.
    saved_.assign(value.begin(), value.begin() + size);
  }
  void TearDown() override {
    if (key_ == nullptr) return;
    if (!saved_.empty())
      RegSetValueExW(key_, L"ProgramFilesDir", 0, savedType_, saved_.data(), static_cast<DWORD>(saved_.size()));
    RegCloseKey(key_);
  }

  // The folder is written as REG_SZ with its null, the way stringData builds it.
  void point(const std::wstring& folder) {
    const std::vector<BYTE> data = stringData(folder);
    ASSERT_EQ(RegSetValueExW(key_, L"ProgramFilesDir", 0, REG_SZ, data.data(), static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
  }

  HKEY key_ = nullptr;
  DWORD savedType_ = REG_NONE;
  std::vector<BYTE> saved_;
};

// Bit 0 of GetLogicalDrives is A and bit 2 is C. The search runs from Z down to D for a clear bit,
// so with only C and D present it returns "Z:". It returns empty when every letter from D to Z is
// taken.
std::string missingDrive() {
  const DWORD drives = GetLogicalDrives();
  for (char letter = 'Z'; letter >= 'D'; --letter)
    if ((drives & (1u << (letter - 'A'))) == 0) return std::string(1, letter) + ":";
  return {};
}

// An existing folder comes back as set, a missing one is created, and one on an absent drive
// cannot be created and gives "".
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
    // Each case rewrites the value, and TearDown restores the original once at the end.
    point(wide(c.folder));
    EXPECT_EQ(platform::programFilesFolder(), c.expected);
    if (!c.expected.empty()) {
      // The missing Cyrillic folder must exist after the call, which shows the call created it.
      EXPECT_TRUE(isFolder(wide(c.expected)));
    }
  }
}

// --- The executable's path and the current directory -------------------------

TEST(Folders, ExecutablePathAndCurrentDirectoryInAFolderOfAnyName) {
  // Each name becomes a folder holding a copy of the probe, so the probe's own path and current
  // directory contain that name.
  ScratchFolder scratch;
  const char* const names[] = {
      "Basekeep", "Резервные копии", "Ёлка № 5",
      "Αντίγραφα 备份",  // in neither code page 1251 nor 1252
  };
  // The starting directory is restored after every name and compared at the end.
  const std::string before = platform::currentDirectory();
  for (const char* name : names) {
    SCOPED_TRACE(name);
    const std::string folder = utf8(scratch.path()) + "\\" + name;
    ASSERT_TRUE(CreateDirectoryW(wide(folder).c_str(), nullptr));
    const std::string copy = folder + "\\platform_probe.exe";
    // The copy lives in the named folder, so the path the probe reports for itself has the name in
    // it.
    ASSERT_TRUE(CopyFileW(probeExecutable().c_str(), wide(copy).c_str(), FALSE));

    // The probe prints its own path and then its current directory, each ending in "\n", in UTF-8
    // as the expected text is built.
    const ProbeRun run = runProbe(wide(copy), wide(folder), L"");
    EXPECT_EQ(run.exitCode, 0u);
    EXPECT_EQ(run.output, copy + "\n" + folder + "\n");

    // Setting and reading back the directory must round-trip the same UTF-8 text, including
    // letters outside both code pages.
    EXPECT_TRUE(platform::setCurrentDirectory(folder));
    EXPECT_EQ(platform::currentDirectory(), folder);
    ASSERT_TRUE(platform::setCurrentDirectory(before));
  }
  // A missing folder and an empty path are both refused, and the directory stays where it was.
  EXPECT_FALSE(platform::setCurrentDirectory(utf8(scratch.path()) + "\\Нет такой папки"));
  EXPECT_FALSE(platform::setCurrentDirectory(""));
  EXPECT_EQ(platform::currentDirectory(), before);
}

// --- A run's own folder in a shared folder ----------------------------------

// Held while the run works in it, nobody renames it; its removal takes all
// it holds, read-only files and nested folders included, and a leftover of a
// killed run goes only when it is a folder.
TEST(OwnFolder, IsHeldWhileUsedAndRemovedWithAllItHolds) {
  ScratchFolder scratch;
  const std::string shared = utf8(scratch.path()) + "\\Копии";
  ASSERT_TRUE(CreateDirectoryW(wide(shared).c_str(), nullptr));
  const platform::Folder folder(shared);
  ASSERT_TRUE(folder.ok()) << folder.why();
  {
    // The inner scope destroys own before the leftover checks below.
    platform::OwnFolder own(folder, ".basekeep-fromrepo-1");
    ASSERT_TRUE(own.ok()) << own.why();
    EXPECT_EQ(own.path(), shared + "\\.basekeep-fromrepo-1");
    EXPECT_FALSE(platform::OwnFolder(folder, ".basekeep-fromrepo-1").ok()) << "never over a name that is there";
    // The rename must fail while own is alive. That proves the run's handle keeps others from
    // moving the folder.
    EXPECT_FALSE(MoveFileW(wide(own.path()).c_str(), wide(shared + "\\moved").c_str()))
        << "nobody renames it while it is held";
    ASSERT_TRUE(CreateDirectoryW(wide(own.path() + "\\srv").c_str(), nullptr));
    const std::string set = own.path() + "\\srv\\CBASE_set.FBK";
    ASSERT_EQ(platform::createNew(set, "set"), platform::NewFile::Created);
    // A read-only file inside must not stop removal, which must return "" for success.
    ASSERT_TRUE(SetFileAttributesW(wide(set).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(own.remove(), "");
    EXPECT_FALSE(isFolder(wide(own.path())));
    // The second remove reports an error instead of succeeding again.
    EXPECT_NE(own.remove(), "") << "removed once";
  }

  const std::string left = shared + "\\left";
  ASSERT_TRUE(CreateDirectoryW(wide(left).c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(wide(left + "\\deep").c_str(), nullptr));
  ASSERT_EQ(platform::createNew(left + "\\deep\\half", "half"), platform::NewFile::Created);
  ASSERT_EQ(platform::createNew(shared + "\\file", "file"), platform::NewFile::Created);
  // A plain file, a missing name, dot-dot and a nested path are each refused, and the nested
  // folder survives.
  for (const char* name : {"file", "missing", "..", "left\\deep"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(platform::removeOwnFolder(folder, name));
  }
  EXPECT_TRUE(isFolder(wide(left + "\\deep")));
  std::string why;
  // "left" is a real folder, so it goes along with its nested folder and file.
  EXPECT_TRUE(platform::removeOwnFolder(folder, "left", &why)) << why;
  EXPECT_FALSE(isFolder(wide(left)));
}

// --- The local 8-bit encoding ------------------------------------------------

struct Conversion {
  // A UTF-8 text and the exact local bytes it must become. The local bytes are compared through
  // hex, so a mismatch shows the differing byte.
  const char* name;
  std::string utf8;
  std::string local;
  bool both;  // false: the code page lacks a letter, so there is no way back
};

// Each code page has its own table, and other code pages get none. The test treats an empty table
// as a failure.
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
  // GetACP gives the code page the conversions follow.
  const UINT codePage = GetACP();
  // The test script names the code page it asked wine for through LC_ALL.
  if (const char* wanted = std::getenv("BASEKEEP_CODE_PAGE")) {
    // When the test script names the code page it asked for, a different active code page stops
    // the test before any case runs.
    ASSERT_EQ(std::to_string(codePage), wanted);
  }
  const std::vector<Conversion> conversions = conversionsFor(codePage);
  ASSERT_FALSE(conversions.empty()) << "no cases for code page " << codePage << "; run under 1251 or 1252";
  for (const Conversion& c : conversions) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hex(platform::utf8ToLocal8Bit(c.utf8)), hex(c.local));
    // Only the conversions marked both are checked backwards, because "?" in place of a missing
    // letter cannot map back to it.
    if (c.both) {
      EXPECT_EQ(platform::local8BitToUtf8(c.local), c.utf8);
    }
  }
}

// --- Fatal faults ------------------------------------------------------------

TEST(FatalFault, IsReportedAndEndsTheProcessAsBefore) {
  // Each fault is passed to the probe by name. Crash faults must end with their exception code,
  // and an abort or an uncaught exception with code 3.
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
    // Only the first line of output is compared. With no newline, substr up to npos takes the
    // whole output.
    EXPECT_EQ(run.output.substr(0, run.output.find('\n')), std::string("fault: ") + f.description);
    EXPECT_EQ(run.exitCode, f.exitCode);
  }
}

// --- The site's credentials file ---------------------------------------------

// A "…" in an expected refusal stands for the account's name, which the
// system gives in its own language; the SID after it is exact.
bool refusalMatches(const std::string& problem, const std::string& expected) {
  // The placeholder is a three-byte UTF-8 sequence. The expected text is split around it into a
  // head and a tail that the problem must start and end with.
  const std::string any = "…";
  const std::string::size_type at = expected.find(any);
  if (at == std::string::npos) return problem == expected;
  const std::string head = expected.substr(0, at);
  const std::string tail = expected.substr(at + any.size());
  // The length check keeps head and tail from overlapping. For example, "… (S-1-1-0) may read it"
  // has an empty head and needs a problem at least as long as its tail, such as "Everyone
  // (S-1-1-0) may read it".
  return problem.size() >= head.size() + tail.size() && problem.compare(0, head.size(), head) == 0 &&
         problem.compare(problem.size() - tail.size(), tail.size(), tail) == 0;
}

// Each case is a descriptor in SDDL, whether the running user may own it, and the refusal
// expected, where "" means accepted.
TEST(SecretsDescriptor, OnlyAdministratorsOrSystemOwnItAndNobodyElseMayChangeIt) {
  // Accounts no system here knows, so refusals name them by SID alone.
  const std::string you = "S-1-5-21-1-2-3-1001";
  const std::string other = "S-1-5-21-1-2-3-1002";
  // A protected list giving full access to SYSTEM and Administrators only. Cases append an owner
  // before it and extra entries after it.
  const std::string admins = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
  const struct {
    const char* name;
    std::string sddl;
    bool youMayOwn;  // as for the service manager's copy, which the running user may own
    std::string problem;
  } cases[] = {
      {"owner Administrators, full access to SYSTEM and Administrators", "O:BA" + admins, false, ""},
      {"owner SYSTEM", "O:SY" + admins, false, ""},
      {"the folder as the installer makes it", "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false, ""},
      {"a file made in that folder", "O:BAD:AI(A;ID;FA;;;SY)(A;ID;FA;;;BA)", false, ""},
      {"Users may only read", "O:BA" + admins + "(A;;FR;;;BU)", false, "… (S-1-5-32-545) may read it"},
      {"Everyone may read and list", "O:BA" + admins + "(A;OICI;0x1200a9;;;WD)", false, "… (S-1-1-0) may read it"},
      {"Users may read its attributes and list", "O:BA" + admins + "(A;;0x1200a0;;;BU)", false, ""},
      {"Users may read, generically", "O:BA" + admins + "(A;;GR;;;BU)", false, "… (S-1-5-32-545) may read it"},
      {"Authenticated Users may read", "O:BA" + admins + "(A;;FR;;;AU)", false, "… (S-1-5-11) may read it"},
      {"a group of operators may read", "O:BA" + admins + "(A;;FR;;;" + other + ")", false, ""},
      {"others only denied", "O:BA" + admins + "(D;;FA;;;WD)(D;;FW;;;BU)", false, ""},
      {"an empty list: only the owner", "O:BAD:P", false, ""},
      {"owned by a user", "O:" + other + admins, false, "it is owned by " + other + ", not Administrators or SYSTEM"},
      {"owned by Users", "O:BU" + admins, false, "it is owned by … (S-1-5-32-545), not Administrators or SYSTEM"},
      {"no owner", admins, false, "it has no owner"},
      {"Everyone may write", "O:BA" + admins + "(A;;FW;;;WD)", false, "… (S-1-1-0) may write it"},
      {"Users may write", "O:BA" + admins + "(A;;FW;;;BU)", false, "… (S-1-5-32-545) may write it"},
      {"Users may append", "O:BA" + admins + "(A;;0x4;;;BU)", false, "… (S-1-5-32-545) may write it"},
      {"Users may delete it", "O:BA" + admins + "(A;;SD;;;BU)", false, "… (S-1-5-32-545) may write it"},
      {"Users may delete what a folder holds", "O:BA" + admins + "(A;;DC;;;BU)", false,
       "… (S-1-5-32-545) may write it"},
      {"Users may change the list", "O:BA" + admins + "(A;;WD;;;BU)", false, "… (S-1-5-32-545) may write it"},
      {"Users may take ownership", "O:BA" + admins + "(A;;WO;;;BU)", false, "… (S-1-5-32-545) may write it"},
      {"Users have all rights, generically", "O:BA" + admins + "(A;;GA;;;BU)", false, "… (S-1-5-32-545) may write it"},
      {"interactive users may write, generically", "O:BA" + admins + "(A;;GW;;;IU)", false, "… (S-1-5-4) may write it"},
      {"Authenticated Users may modify", "O:BA" + admins + "(A;;0x1301bf;;;AU)", false, "… (S-1-5-11) may write it"},
      {"CREATOR OWNER has full access, as the program-data folder hands down", "O:BA" + admins + "(A;OICIIO;FA;;;CO)",
       false, "… (S-1-3-0) may write it"},
      {"a user has full access", "O:BA" + admins + "(A;;FA;;;" + other + ")", false, other + " may write it"},
      {"no list at all", "O:BA", false, "it has no access list, so everyone may write it"},
      {"owned by the running user, where it may be", "O:" + you + "D:P(A;;FA;;;SY)(A;;FA;;;" + you + ")", true, ""},
      {"owned by the running user, where it may not be", "O:" + you + "D:P(A;;FA;;;SY)(A;;FA;;;" + you + ")", false,
       "it is owned by " + you + ", not Administrators or SYSTEM"},
      {"owned by another user, where the running user may own it", "O:" + other + admins, true,
       "it is owned by " + other + ", neither Administrators, SYSTEM nor you"},
      {"another user may write, where the running user may own it", "O:" + you + admins + "(A;;FW;;;" + other + ")",
       true, other + " may write it"},
  };
  // The made-up SID stands in for the running user in the cases where youMayOwn is true.
  PSID running = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(wide(you).c_str(), &running));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(wide(c.sddl).c_str(), SDDL_REVISION_1, &descriptor,
                                                                     nullptr))
        << c.sddl;
    // Passing nullptr as the running user applies the stricter rule, where only Administrators or
    // SYSTEM may own the file.
    const std::string problem = platform::secretsDescriptorProblem(descriptor, "it", c.youMayOwn ? running : nullptr);
    LocalFree(descriptor);
    // With an empty expected text, refusalMatches demands an empty problem, so accepted cases fail
    // on any refusal.
    EXPECT_TRUE(refusalMatches(problem, c.problem)) << "refusal: \"" << problem << "\"";
  }
  LocalFree(running);

  // Others may list the folder, though not read the file in it.
  PSECURITY_DESCRIPTOR listed = nullptr;
  // With false as the last argument, the Everyone entry the table refuses as "may read it" is
  // accepted here, so others may list a folder.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(wide("O:BA" + admins + "(A;;0x1200a9;;;WD)").c_str(),
                                                                   SDDL_REVISION_1, &listed, nullptr));
  EXPECT_EQ(platform::secretsDescriptorProblem(listed, "its folder C:\\ProgramData\\Basekeep", nullptr, false), "");
  LocalFree(listed);

  // A folder's refusal names the folder.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  // The folder is owned by Users, so the refusal must name the folder description given.
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(L"O:BUD:P(A;;FA;;;BA)", SDDL_REVISION_1, &descriptor,
                                                                   nullptr));
  EXPECT_TRUE(refusalMatches(platform::secretsDescriptorProblem(descriptor, "its folder C:\\ProgramData\\Basekeep"),
                             "its folder C:\\ProgramData\\Basekeep is owned by … (S-1-5-32-545), not Administrators "
                             "or SYSTEM"));
  LocalFree(descriptor);
}

// Descriptors that SDDL cannot spell under wine, whose parser gives an empty
// list for "D:NO_ACCESS_CONTROL" and knows no object entries: built by hand.
TEST(SecretsDescriptor, ANullListAndAnEntryOfAnotherKindAreRefused) {
  // An owner of Administrators keeps the list as the only thing the checks below can refuse.
  BYTE administrators[SECURITY_MAX_SID_SIZE];
  DWORD administratorsSize = sizeof administrators;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &administratorsSize));
  SECURITY_DESCRIPTOR descriptor;
  ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, administrators, FALSE));

  // A list that is there but null lets everyone do everything.
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullptr, FALSE));
  // A list that is present but null must be refused with the same text as a descriptor with no
  // list at all.
  EXPECT_EQ(platform::secretsDescriptorProblem(&descriptor), "it has no access list, so everyone may write it");

  // An entry that grants Users reading by object type: of no use on a file,
  // and refused unread, whatever it grants.
  BYTE users[SECURITY_MAX_SID_SIZE];
  DWORD usersSize = sizeof users;
  ASSERT_TRUE(CreateWellKnownSid(WinBuiltinUsersSid, nullptr, users, &usersSize));
  // The entry is the header, then the rights mask, then a flags word left zero so that no object
  // types follow, then the SID appended below.
  std::vector<BYTE> entry(sizeof(ACE_HEADER) + 2 * sizeof(DWORD));  // header, rights, no object types
  auto* header = reinterpret_cast<ACE_HEADER*>(entry.data());
  header->AceType = ACCESS_ALLOWED_OBJECT_ACE_TYPE;
  const DWORD rights = FILE_GENERIC_READ;
  // The rights are copied in bytewise right after the header, because the vector's bytes carry no
  // DWORD alignment.
  std::copy_n(reinterpret_cast<const BYTE*>(&rights), sizeof rights, entry.data() + sizeof(ACE_HEADER));
  entry.insert(entry.end(), users, users + GetLengthSid(users));
  // insert may have moved the vector's storage, so the header pointer is taken again before
  // AceSize is set.
  header = reinterpret_cast<ACE_HEADER*>(entry.data());
  header->AceSize = static_cast<WORD>(entry.size());
  // An ACL must be DWORD aligned. 256 bytes hold the list header and this single entry.
  alignas(DWORD) BYTE listBuffer[256];
  auto* list = reinterpret_cast<PACL>(listBuffer);
  // Object entries need the DS revision of the list, or AddAce would refuse them.
  ASSERT_TRUE(InitializeAcl(list, sizeof listBuffer, ACL_REVISION_DS));
  // MAXDWORD as the index appends the entry at the end of the list.
  ASSERT_TRUE(AddAce(list, ACL_REVISION_DS, MAXDWORD, entry.data(), static_cast<DWORD>(entry.size())));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, list, FALSE));
  EXPECT_EQ(platform::secretsDescriptorProblem(&descriptor), "it has an access entry of a kind not read here (type " +
                                                                 std::to_string(ACCESS_ALLOWED_OBJECT_ACE_TYPE) + ")");
}

// Returns "" if the token or its user cannot be read. A 512-byte buffer holds a TOKEN_USER with
// its SID.
std::wstring runningUserSid() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
  std::vector<BYTE> buffer(512);
  DWORD size = 0;
  std::wstring text;
  wchar_t* sid = nullptr;
  if (GetTokenInformation(token, TokenUser, buffer.data(), static_cast<DWORD>(buffer.size()), &size) &&
      ConvertSidToStringSidW(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid, &sid)) {
    text = sid;
    LocalFree(sid);
  }
  CloseHandle(token);
  return text;
}

// Makes a file that the running user owns and only SYSTEM, Administrators and
// that user may open, whatever the folder hands down.
bool writePrivateFile(const std::wstring& path, const std::string& text) {
  // The list is protected, so nothing the folder hands down is added.
  const std::wstring user = runningUserSid();
  const std::wstring sddl = L"O:" + user + L"D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;" + user + L")";
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                            &attributes.lpSecurityDescriptor, nullptr))
    return false;
  // CREATE_NEW fails on an existing name, so each case needs a name of its own. The descriptor is
  // needed only at creation and is freed right after.
  const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_NEW, 0, nullptr);
  LocalFree(attributes.lpSecurityDescriptor);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // Empty text is written by making the file alone.
  const bool wrote =
      text.empty() ||
      (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) && written == text.size());
  CloseHandle(file);
  return wrote;
}

// Only wine's ntdll exports wine_get_version, so finding it tells the two systems apart.
bool underWine() {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  return ntdll != nullptr && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A folder whose list lets Everyone write. Wine keeps no access lists, so
// none made here would read back so; there the host's /tmp (mode 1777) is one.
std::wstring folderEveryoneMayWrite(const std::wstring& scratch) {
  // Outside wine the folder is made with full access for Everyone, handed down to what it holds.
  // If that fails, the path is still returned and the case using it fails at creation.
  if (underWine() && isFolder(L"Z:\\tmp")) return L"Z:\\tmp";
  const std::wstring folder = scratch + L"\\open to all";
  SECURITY_ATTRIBUTES attributes{sizeof attributes, nullptr, FALSE};
  if (ConvertStringSecurityDescriptorToSecurityDescriptorW(L"D:P(A;OICI;FA;;;WD)", SDDL_REVISION_1,
                                                           &attributes.lpSecurityDescriptor, nullptr)) {
    CreateDirectoryW(folder.c_str(), &attributes);
    LocalFree(attributes.lpSecurityDescriptor);
  }
  return folder;
}

// The file and its folder are opened once each, without following a link,
// and judged on those handles. Wine makes a file's descriptor up from its
// POSIX owner and mode, with the wine user as the owner of all a test can
// make, so most cases read as the service manager's copy, which the running
// user may own; the site's own rule is the case of a file of that user.
TEST(SecretsFile, IsReadThroughItsHandleOnlyWhenItAndItsFolderMayBeTrusted) {
  ScratchFolder scratch;
  const std::wstring base = scratch.path();
  const std::string shownBase = utf8(base);
  const std::string user = utf8(runningUserSid());
  ASSERT_FALSE(user.empty());
  const std::string open = utf8(folderEveryoneMayWrite(base));
  // The process id keeps the file name apart from other runs in the shared folder, and the file is
  // deleted after the loop.
  const std::string inOpen = open + "\\basekeep-secrets-" + std::to_string(GetCurrentProcessId());
  using State = platform::SecretFile::State;
  const struct {
    const char* name;
    std::function<bool()> make;
    std::string path;
    bool youMayOwn;
    State state;
    std::string problem;  // or, when read, the text
  } cases[] = {
      {"a file only SYSTEM, Administrators and its owner may open",
       [&] { return writePrivateFile(base + L"\\handed", "ISC_USER=svc\r\n"); }, shownBase + "\\handed", true,
       State::Read, "ISC_USER=svc\r\n"},
      {"the same file as the site's: its owner is a user",
       [&] { return writePrivateFile(base + L"\\site", "ISC_USER=svc\r\n"); }, shownBase + "\\site", false,
       State::Refused, "it is owned by … (" + user + "), not Administrators or SYSTEM"},
      {"no such file", [] { return true; }, shownBase + "\\none", false, State::Missing, ""},
      {"no such folder", [] { return true; }, shownBase + "\\none\\credentials", false, State::Missing, ""},
      {"a folder in its place", [&] { return CreateDirectoryW((base + L"\\folder").c_str(), nullptr) != 0; },
       shownBase + "\\folder", true, State::Refused, "it is not a regular file"},
      {"a second name",
       [&] {
         return writePrivateFile(base + L"\\first", "ISC_USER=svc\r\n") &&
                CreateHardLinkW((base + L"\\second").c_str(), (base + L"\\first").c_str(), nullptr);
       },
       shownBase + "\\second", true, State::Refused, "it has 2 names"},
      {"too large", [&] { return writePrivateFile(base + L"\\large", std::string(65536, '#')); }, shownBase + "\\large",
       true, State::Refused, "it is too large for a credentials file"},
      {"in a folder Everyone may write", [&] { return writePrivateFile(wide(inOpen), "ISC_USER=svc\r\n"); }, inOpen,
       true, State::Refused, "… (S-1-1-0) may write its folder " + open},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case makes its files and then reads through platform::readSecretFile with its own
    // youMayOwn.
    ASSERT_TRUE(c.make());
    const platform::SecretFile file = platform::readSecretFile(c.path, c.youMayOwn);
    // The states are compared as ints so a mismatch prints numbers.
    EXPECT_EQ(static_cast<int>(file.state), static_cast<int>(c.state));
    if (c.state == State::Read) {
      // For a read case the problem field holds the expected text.
      EXPECT_EQ(file.text, c.problem);
    } else {
      EXPECT_TRUE(refusalMatches(file.problem, c.problem)) << "refusal: \"" << file.problem << "\"";
      // A refused or missing file must yield no text.
      EXPECT_EQ(file.text, "");
    }
  }
  DeleteFileW(wide(inOpen).c_str());
}

// The program-data folder's "Basekeep\locks", made for the test where the
// installer has not made it, and removed again with what the test left.
class LocksFolder : public testing::Test {
 protected:
  // Each made flag is true only when this SetUp created that folder, so TearDown removes nothing
  // that was there before.
  void SetUp() override {
    wchar_t data[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, data, CSIDL_COMMON_APPDATA, FALSE));
    basekeep_ = std::wstring(data) + L"\\Basekeep";
    locks_ = basekeep_ + L"\\locks";
    madeBasekeep_ = CreateDirectoryW(basekeep_.c_str(), nullptr) != 0;
    madeLocks_ = CreateDirectoryW(locks_.c_str(), nullptr) != 0;
    // Whether made here or already there, the locks folder must exist for the tests.
    ASSERT_TRUE(isFolder(locks_));
  }
  void TearDown() override {
    // Every lock file a test asked for is deleted, and repeated names just fail quietly the second
    // time.
    for (const std::string& file : made_) DeleteFileW(wide(file).c_str());
    if (madeLocks_) RemoveDirectoryW(locks_.c_str());
    if (madeBasekeep_) RemoveDirectoryW(basekeep_.c_str());
  }
  // Records each lock file name so TearDown can delete it.
  std::string lockOf(const std::wstring& folder) {
    const std::string file = platform::databaseFolderLockFile(utf8(folder), ".basekeep-databases.lock");
    made_.push_back(file);
    return file;
  }

  std::wstring basekeep_, locks_;
  bool madeBasekeep_ = false, madeLocks_ = false;
  std::vector<std::string> made_;
};

// A database folder's lock file lives in the locks folder, named after the
// folder's canonical path: every spelling of one folder gives one file, two
// folders give two, and the file takes the lock as one in the folder did.
TEST_F(LocksFolder, OneFilePerFolderWhateverItsSpelling) {
  ScratchFolder scratch;
  const std::wstring folder = scratch.path() + L"\\Базы данных";
  const std::wstring other = scratch.path() + L"\\Базы данных 2";
  ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  ASSERT_TRUE(CreateDirectoryW(other.c_str(), nullptr));
  const std::string file = lockOf(folder);
  // rfind with position 0 is a prefix test: the file must lie directly under the locks folder.
  EXPECT_EQ(file.rfind(utf8(locks_) + "\\", 0), 0u) << file;
  // The file name contains the folder's name in upper case followed by "~".
  EXPECT_NE(file.find("БАЗЫ ДАННЫХ~"), std::string::npos) << "named after the folder: " << file;
  // The distance from the last suffix to the end equals the suffix's length, so the name ends with
  // it.
  EXPECT_EQ(file.size() - file.rfind(".basekeep-databases.lock"), sizeof ".basekeep-databases.lock" - 1) << file;
  std::wstring lower = folder;
  CharLowerBuffW(lower.data(), static_cast<DWORD>(lower.size()));
  std::wstring slashes = folder;
  std::replace(slashes.begin(), slashes.end(), L'\\', L'/');
  const std::vector<std::pair<const char*, std::wstring>> spellings = {
      {"letter case", lower},
      {"a trailing separator", folder + L"\\"},
      {"forward slashes", slashes},
      {"a detour through its parent", folder + L"\\..\\Базы данных"},
  };
  // Each spelling of the one folder must give exactly the same file, while the second folder below
  // gives another.
  for (const auto& [what, spelling] : spellings) EXPECT_EQ(lockOf(spelling), file) << what;
  EXPECT_NE(lockOf(other), file);

  // While the first attempt holds the file, a second attempt through the lower-case spelling must
  // find it busy, which shows both spellings lock the same file.
  const platform::LockAttempt held = platform::tryLockFile(file, true);
  ASSERT_EQ(held.state, platform::LockAttempt::State::Held) << held.problem;
  EXPECT_EQ(platform::tryLockFile(lockOf(lower), false).state, platform::LockAttempt::State::Busy);
  platform::unlockFile(held.handle);
  // Nothing is made in the database folder itself.
  EXPECT_FALSE(isFolder(folder + L"\\.basekeep-databases.lock"));
  EXPECT_EQ(GetFileAttributesW((folder + L"\\.basekeep-databases.lock").c_str()), INVALID_FILE_ATTRIBUTES);
}

// Without the locks folder (no installer ran), and for a folder that is not
// there, the lock file stays in the folder itself.
TEST_F(LocksFolder, InTheFolderWhereThereIsNoLocksFolder) {
  ScratchFolder scratch;
  const std::string missing = utf8(scratch.path() + L"\\none");
  // A folder that does not exist gets its lock file in the folder itself, even when the locks
  // folder exists.
  EXPECT_EQ(platform::databaseFolderLockFile(missing, ".lock"), missing + "\\.lock");
  // The test deletes the locks folder, so it runs only when SetUp made it.
  if (!madeLocks_) GTEST_SKIP() << "the locks folder was there before the test";
  ASSERT_TRUE(RemoveDirectoryW(locks_.c_str()));
  // Cleared so TearDown does not try to remove the folder a second time.
  madeLocks_ = false;
  const std::string folder = utf8(scratch.path());
  EXPECT_EQ(platform::databaseFolderLockFile(folder, ".lock"), folder + "\\.lock");
}

}  // namespace
