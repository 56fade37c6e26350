/*
 * Windows versions of the platform calls for shared lock files, lock-holder records, flushes,
 * appends, bounded reads, whole-file replacement, SHA-256 through CNG, and the new-file writer and
 * read handle. Files are opened by path with FILE_FLAG_OPEN_REPARSE_POINT, so a link is opened as
 * itself. The handle's own facts are then checked before anything is trusted: not a folder, not a
 * reparse point, one name. A lock follows tryLockFile, describeLockHolder on the handle it
 * returns, lockHolder on the path from any other run, and unlockFile, which closes the handle and
 * so ends the lock. Failures report "error N", with N taken from GetLastError.
 */
#include "platform/platform.h"
#include "platform/windows/text_windows.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstdlib>

#include <string>

// Locks on files that several operators share, and the flushes that put a
// file on the disk.

namespace platform {

// OPEN_ALWAYS creates a missing lock file. The wide sharing lets other runs open the same file to
// take their own lock or read the holder's record.
LockAttempt tryLockFile(const std::string& path, bool exclusive) {
  LockAttempt attempt;
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // A user who may only read an existing lock file still gets a handle to lock with;
  // describeLockHolder's write then fails on it and records nothing.
  if (file == INVALID_HANDLE_VALUE)
    file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    attempt.problem = "error " + std::to_string(GetLastError());
    return attempt;
  }
  // The facts come from the opened handle, not the name, so a name swapped after the open cannot
  // pass. On refusal the state stays Refused.
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0 ||
      info.nNumberOfLinks != 1) {
    CloseHandle(file);
    attempt.problem = "it is not a regular file with one name";
    return attempt;
  }
  // One byte far beyond the text is what is locked, so that others can
  // still read who holds it.
  OVERLAPPED lockByte{};
  // With Offset 0 and OffsetHigh 1, the single locked byte sits at offset 4294967296, beyond any
  // record the holder writes.
  lockByte.OffsetHigh = 1;
  // Without LOCKFILE_EXCLUSIVE_LOCK the lock is shared, so several shared holders coexist while an
  // exclusive request comes back Busy.
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(file, flags, 0, 1, 0, &lockByte) == 0) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    // Only these two errors mean another holder; any other error is a refusal that names its
    // number.
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      attempt.state = LockAttempt::State::Busy;
    } else {
      attempt.problem = "error " + std::to_string(error);
    }
    return attempt;
  }
  attempt.state = LockAttempt::State::Held;
  // The lock lasts as long as this handle stays open.
  attempt.handle = reinterpret_cast<std::intptr_t>(file);
  return attempt;
}

namespace {

// When a process began, in the system's 100 ns ticks, or 0 where it is gone
// or may not be asked.
unsigned long long processStart(DWORD pid) {
  // Limited query rights suffice for the times and the exit code, so processes of other users can
  // often still be asked.
  const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (process == nullptr) return 0;
  FILETIME created{}, exited{}, kernel{}, user{};
  DWORD code = 0;
  unsigned long long start = 0;
  // A process that has exited can still be opened while handles to it remain; the STILL_ACTIVE
  // check makes it count as gone and yields 0.
  if (GetProcessTimes(process, &created, &exited, &kernel, &user) != 0 && GetExitCodeProcess(process, &code) != 0 &&
      code == STILL_ACTIVE)
    start = (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
  CloseHandle(process);
  return start;
}

}  // namespace

// The writer's process number and start lead the holder's words, so that a
// waiting run shows them only while that process lives: anyone who may open
// the file can hold it through a handle that writes nothing, and the words of
// a holder gone long ago would stay. The start tells a reused number apart.
void describeLockHolder(std::intptr_t handle, const std::string& text) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  const DWORD pid = GetCurrentProcessId();
  // The record has the form "pid start", a newline, then the caller's text, e.g. "4120 1335\nrun
  // by an operator".
  const std::string record = std::to_string(pid) + ' ' + std::to_string(processStart(pid)) + '\n' + text;
  DWORD written = 0;
  // The write starts at offset 0, and SetEndOfFile trims whatever remained of a longer earlier
  // record. Any failure leaves the file as it was, silently.
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return;
  if (WriteFile(file, record.data(), static_cast<DWORD>(record.size()), &written, nullptr) != 0) SetEndOfFile(file);
}

void unlockFile(std::intptr_t handle) {
  // -1 is LockAttempt's default handle, so passing an attempt that never held a lock does nothing.
  if (handle != -1) CloseHandle(reinterpret_cast<HANDLE>(handle));
}

std::string lockHolder(const std::string& path) {
  const HANDLE file =
      CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return {};
  char buffer[512];
  DWORD got = 0;
  std::string text;
  // One ReadFile of at most 512 bytes, so a longer record comes back cut at that size.
  if (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) text.assign(buffer, got);
  CloseHandle(file);
  const std::string::size_type blank = text.find(' ');
  const std::string::size_type end = text.find('\n');
  // The header must be 1 to 10 digits, one blank, then 1 to 19 digits up to the newline, with
  // nothing else before it. For "4120 1335\n", blank is 4 and end is 9, so the start has 4 digits.
  // Any other shape gives "".
  if (blank == 0 || blank > 10 || end == std::string::npos || end <= blank + 1 || end > blank + 20 ||
      text.substr(0, end).find_first_not_of("0123456789 ") != std::string::npos || text.find(' ', blank + 1) < end)
    return {};
  // At most ten and nineteen digits: both numbers fit.
  const unsigned long long pid = std::stoull(text.substr(0, blank));
  const unsigned long long start = std::stoull(text.substr(blank + 1, end - blank - 1));
  // A pid beyond a DWORD, a start of 0, or a start that differs from the live process's gives "".
  // A dead holder, or a new process that reuses its number, shows no words.
  if (pid > 0xFFFFFFFFull || start == 0 || processStart(static_cast<DWORD>(pid)) != start) return {};
  return text.substr(end + 1);
}

std::string syncFile(const std::string& path) {
  // Write access is asked for because FlushFileBuffers works only on such a handle.
  const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Windows flushes only a file opened for writing: a file the server made
    // where this user may only read cannot be put on the disk by this user.
    if (error == ERROR_ACCESS_DENIED)
      return "this user may not write the file, and Windows flushes only files one may write; let the operators "
             "modify files in the folder (error 5)";
    return "error " + std::to_string(error);
  }
  const bool flushed = FlushFileBuffers(file) != 0;
  // The error is read before CloseHandle, which may overwrite it; it is used only when the flush
  // failed.
  const DWORD error = GetLastError();
  CloseHandle(file);
  return flushed ? std::string() : "error " + std::to_string(error);
}

std::string syncFolder(const std::string&) {
  // NTFS keeps its own journal of names; a folder cannot be flushed.
  return {};
}

std::string currentUserName() {
  wchar_t buffer[257] = {};
  DWORD size = 257;
  // When GetUserNameW fails, the name is "".
  return GetUserNameW(buffer, &size) != 0 ? utf8(buffer) : std::string();
}

// Windows has no owner, group and mode bits to carry over, and making a link
// there takes a privilege; the caller keeps its own save.
Rewrite rewriteFile(const std::string&, const std::function<std::string(const std::string&)>&, std::size_t) {
  return Rewrite::Unsupported;
}

Sha256::Sha256() : state_(nullptr) {
  // Opened once for the process; the provider serves any number of hashes.
  static const BCRYPT_ALG_HANDLE algorithm = [] {
    BCRYPT_ALG_HANDLE opened = nullptr;
    if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&opened, BCRYPT_SHA256_ALGORITHM, nullptr, 0))) std::abort();
    return opened;
  }();
  BCRYPT_HASH_HANDLE hash = nullptr;
  if (!BCRYPT_SUCCESS(BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0))) std::abort();
  state_ = hash;
}

Sha256::~Sha256() {
  if (state_ != nullptr) BCryptDestroyHash(static_cast<BCRYPT_HASH_HANDLE>(state_));
}

void Sha256::add(const char* data, std::size_t size) {
  while (size > 0) {
    // BCryptHashData takes a ULONG length, so a larger buffer is fed in pieces of at most 2^30
    // bytes.
    const ULONG piece = static_cast<ULONG>(std::min<std::size_t>(size, 1u << 30));
    BCryptHashData(static_cast<BCRYPT_HASH_HANDLE>(state_), reinterpret_cast<PUCHAR>(const_cast<char*>(data)), piece,
                   0);
    data += piece;
    size -= piece;
  }
}

std::string Sha256::hex() {
  UCHAR digest[32];
  // The hash handle is finished here; its result is 32 bytes, which becomes 64 hex digits.
  BCryptFinishHash(static_cast<BCRYPT_HASH_HANDLE>(state_), digest, sizeof digest, 0);
  static const char digits[] = "0123456789abcdef";
  std::string text;
  for (const UCHAR byte : digest) {
    // The high nibble comes first, so byte 0xa7 becomes "a7".
    text += digits[byte >> 4];
    text += digits[byte & 15];
  }
  return text;
}

// The mode is not used here. Share mode 0 keeps every other opener out while the file is written.
NewFileWriter::NewFileWriter(const std::string& path, unsigned) {
  // CREATE_NEW refuses every existing name, a link included.
  const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    why_ = "error " + std::to_string(GetLastError());
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // When the facts cannot be read, kind stays Missing even though the file is open; size is left
  // 0.
  if (GetFileInformationByHandle(file, &info) != 0) {
    facts_.kind = FileKind::Regular;
    facts_.links = info.nNumberOfLinks;
    facts_.device = info.dwVolumeSerialNumber;
    facts_.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  }
  handle_ = reinterpret_cast<std::intptr_t>(file);
}

NewFileWriter::~NewFileWriter() {
  if (handle_ != invalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

bool NewFileWriter::write(const char* data, std::size_t size) {
  if (handle_ == invalid) return false;
  while (size > 0) {
    DWORD done = 0;
    // WriteFile takes a DWORD count, so at most 2^30 bytes are written per call. A call that
    // writes nothing counts as a failure, which keeps the loop from spinning.
    const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (WriteFile(reinterpret_cast<HANDLE>(handle_), data, piece, &done, nullptr) == 0 || done == 0) {
      why_ = "error " + std::to_string(GetLastError());
      return false;
    }
    data += done;
    size -= done;
  }
  return true;
}

bool NewFileWriter::finish() {
  if (handle_ == invalid) return false;
  const HANDLE file = reinterpret_cast<HANDLE>(handle_);
  // handle_ is cleared before the flush so that, even on failure, ok() turns false and the
  // destructor does not close the handle a second time.
  handle_ = invalid;
  const bool flushed = FlushFileBuffers(file) != 0;
  if (!flushed) why_ = "error " + std::to_string(GetLastError());
  return CloseHandle(file) != 0 && flushed;
}

ReadHandle::ReadHandle(const std::string& path, unsigned long long cap) {
  // The reparse point itself, never what it leads to; others may go on
  // reading, but nobody writes or renames the file while it is open here.
  const HANDLE file =
      CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // Only an absent name or folder counts as missing; a denied or shared-out open is a refusal.
    missing_ = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND;
    why_ = "error " + std::to_string(error);
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  // GetFileType refuses pipes and devices. The checks run in order (kind, reparse point, name
  // count, then size), and only the first failing reason is kept.
  if (GetFileType(file) != FILE_TYPE_DISK || GetFileInformationByHandle(file, &info) == 0 ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    why_ = "it is not a regular file";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    why_ = "it is a symbolic link or another reparse point";
  } else if (info.nNumberOfLinks != 1) {
    why_ = "it has " + std::to_string(info.nNumberOfLinks) + " names (hard links)";
  } else {
    facts_.kind = FileKind::Regular;
    facts_.links = info.nNumberOfLinks;
    facts_.device = info.dwVolumeSerialNumber;
    facts_.inode = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    facts_.size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    // A cap of 0 means no limit; with cap 1000, a file of 1001 bytes is refused.
    if (cap > 0 && facts_.size > cap) {
      why_ = "it is larger than " + std::to_string(cap) + " bytes";
    } else {
      handle_ = reinterpret_cast<std::intptr_t>(file);
      return;
    }
  }
  // Every refusal closes the file and leaves handle_ invalid.
  CloseHandle(file);
}

ReadHandle::~ReadHandle() {
  if (handle_ != invalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

long long ReadHandle::read(char* data, std::size_t size) {
  if (handle_ == invalid) return -1;
  DWORD got = 0;
  // One ReadFile of at most 2^30 bytes per call, so a reader loops until it gets 0.
  const DWORD piece = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  if (ReadFile(reinterpret_cast<HANDLE>(handle_), data, piece, &got, nullptr) == 0) {
    why_ = "error " + std::to_string(GetLastError());
    return -1;
  }
  return got;
}

bool renameNew(const std::string& from, const std::string& to, std::string* why) {
  // Without MOVEFILE_REPLACE_EXISTING an existing name is never replaced.
  if (MoveFileExW(wide(from).c_str(), wide(to).c_str(), MOVEFILE_WRITE_THROUGH) != 0) return true;
  if (why != nullptr) *why = "error " + std::to_string(GetLastError());
  return false;
}

namespace {

// Neither a folder nor a reparse point (a link), and one name only.
bool plainFile(HANDLE file) {
  BY_HANDLE_FILE_INFORMATION info{};
  // FILE_TYPE_DISK also rules out pipes and character devices.
  return GetFileInformationByHandle(file, &info) != 0 &&
         (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) == 0 &&
         info.nNumberOfLinks == 1 && GetFileType(file) == FILE_TYPE_DISK;
}

bool writeWhole(HANDLE file, const std::string& bytes) {
  DWORD written = 0;
  // One WriteFile call; a short write counts as a failure.
  return WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) != 0 &&
         written == bytes.size();
}

}  // namespace

Append appendToFile(const std::string& path, const std::string& contents, std::string* why) {
  // Append-only access places every write at the end of the file, so concurrent appenders do not
  // overwrite each other. FILE_READ_ATTRIBUTES is what lets plainFile read the handle's facts.
  const HANDLE file =
      CreateFileW(wide(path).c_str(), FILE_APPEND_DATA | FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE,
                  nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    if (why != nullptr) *why = "error " + std::to_string(GetLastError());
    return Append::Failed;
  }
  // A refused existing file is closed without a byte written.
  if (!plainFile(file)) {
    CloseHandle(file);
    if (why != nullptr) *why = "it is not a regular file with one name";
    return Append::Refused;
  }
  // Done only after the bytes are both written and flushed.
  const bool done = writeWhole(file, contents) && FlushFileBuffers(file) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (done) return Append::Done;
  if (why != nullptr) *why = "error " + std::to_string(error);
  return Append::Failed;
}

SmallFile readSmallFile(const std::string& path, std::size_t limit) {
  SmallFile result;
  const HANDLE file =
      CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    // A missing file or folder leaves the state Missing.
    if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return result;
    result.state = SmallFile::State::Refused;
    result.problem = "error " + std::to_string(error);
    return result;
  }
  // From here on, every early return reports Refused.
  result.state = SmallFile::State::Refused;
  LARGE_INTEGER size{};
  if (!plainFile(file) || GetFileSizeEx(file, &size) == 0) {
    result.problem = "it is not a regular file with one name";
    CloseHandle(file);
    return result;
  }
  const auto whole = static_cast<unsigned long long>(size.QuadPart);
  // For a 10000-byte file and a limit of 4096, reading starts at 5904 and cut is set; a 100-byte
  // file is read from 0.
  const unsigned long long from = whole > limit ? whole - limit : 0;
  LARGE_INTEGER start{};
  start.QuadPart = static_cast<LONGLONG>(from);
  std::string text(static_cast<std::size_t>(whole - from), '\0');
  DWORD got = 0;
  if (SetFilePointerEx(file, start, nullptr, FILE_BEGIN) != 0 &&
      (text.empty() || ReadFile(file, text.data(), static_cast<DWORD>(text.size()), &got, nullptr) != 0)) {
    // got may be short when the file shrank after its size was read; text keeps only what arrived.
    text.resize(got);
    result.state = SmallFile::State::Read;
    result.text = text;
    result.cut = from > 0;
  } else {
    result.problem = "error " + std::to_string(GetLastError());
  }
  CloseHandle(file);
  return result;
}

std::string replaceWhole(const std::string& temporary, const std::string& path, const std::string& contents) {
  // CREATE_NEW refuses anything already under temporary, a link included, and share mode 0 keeps
  // others out of it while it is written.
  const HANDLE file = CreateFileW(wide(temporary).c_str(), GENERIC_WRITE | DELETE, 0, nullptr, CREATE_NEW,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "cannot make " + temporary + ": error " + std::to_string(GetLastError());
  const bool written = writeWhole(file, contents) && FlushFileBuffers(file) != 0;
  const DWORD error = GetLastError();
  CloseHandle(file);
  if (!written) {
    // Only the file this call made is removed, since CREATE_NEW guaranteed it was new.
    DeleteFileW(wide(temporary).c_str());
    return "cannot write " + temporary + ": error " + std::to_string(error);
  }
  // The replace and the write-through happen in this one call, so no separate folder flush
  // follows; syncFolder does nothing on this system.
  if (MoveFileExW(wide(temporary).c_str(), wide(path).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) ==
      0) {
    const DWORD moveError = GetLastError();
    // Removing the temporary file leaves the old file under path as it was.
    DeleteFileW(wide(temporary).c_str());
    return "cannot rename " + temporary + " to " + path + ": error " + std::to_string(moveError);
  }
  return {};
}

}  // namespace platform
