#include "platform/platform.h"
#include "platform/windows/text_windows.h"

#include <windows.h>

#include <string>

// Locks on files that several operators share, and the flushes that put a
// file on the disk.

namespace platform {

LockAttempt tryLockFile(const std::string& path, bool exclusive) {
  LockAttempt attempt;
  HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    file = CreateFileW(wide(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    attempt.problem = "error " + std::to_string(GetLastError());
    return attempt;
  }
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
  lockByte.OffsetHigh = 1;
  const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
  if (LockFileEx(file, flags, 0, 1, 0, &lockByte) == 0) {
    const DWORD error = GetLastError();
    CloseHandle(file);
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING) {
      attempt.state = LockAttempt::State::Busy;
    } else {
      attempt.problem = "error " + std::to_string(error);
    }
    return attempt;
  }
  attempt.state = LockAttempt::State::Held;
  attempt.handle = reinterpret_cast<std::intptr_t>(file);
  return attempt;
}

void describeLockHolder(std::intptr_t handle, const std::string& text) {
  const HANDLE file = reinterpret_cast<HANDLE>(handle);
  DWORD written = 0;
  if (SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER) return;
  if (WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr) != 0) SetEndOfFile(file);
}

void unlockFile(std::intptr_t handle) {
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
  if (ReadFile(file, buffer, sizeof buffer, &got, nullptr) != 0) text.assign(buffer, got);
  CloseHandle(file);
  return text;
}

std::string syncFile(const std::string& path) {
  const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                  FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "error " + std::to_string(GetLastError());
  const bool flushed = FlushFileBuffers(file) != 0;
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
  return GetUserNameW(buffer, &size) != 0 ? utf8(buffer) : std::string();
}

// Windows has no owner, group and mode bits to carry over, and making a link
// there takes a privilege; the caller keeps its own save.
Rewrite rewriteFile(const std::string&, const std::function<std::string(const std::string&)>&) {
  return Rewrite::Unsupported;
}

}  // namespace platform
