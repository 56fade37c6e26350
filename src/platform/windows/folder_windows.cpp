#include "platform/platform.h"
#include "platform/windows/text_windows.h"

#include <windows.h>

#include <string>

// A folder held open while a run works in it. Windows looks names up by
// whole paths, so the calls below join the folder's path and the name; the
// open handle, which shares no delete access, keeps anyone from renaming or
// removing the folder (or a folder on its way) meanwhile, so that the path
// still leads to the folder the run checked.

namespace platform {

namespace {

bool plainName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find_first_of("/\\:") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

std::string badName(const std::string& name) { return "\"" + name + "\" is not a plain file name"; }

std::string systemError() { return "error " + std::to_string(GetLastError()); }

}  // namespace

Folder::Folder(const std::string& path) : path_(path) {
  const HANDLE folder =
      CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    why_ = systemError();
    return;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(folder, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    why_ = "it is not a folder";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    why_ = "it is a symbolic link or another reparse point";
  } else {
    handle_ = reinterpret_cast<std::intptr_t>(folder);
    return;
  }
  CloseHandle(folder);
}

Folder::~Folder() {
  if (handle_ != invalid) CloseHandle(reinterpret_cast<HANDLE>(handle_));
}

std::string Folder::pathOf(const std::string& name) const {
  return path_.empty() || path_.back() == '\\' || path_.back() == '/' ? path_ + name : path_ + '\\' + name;
}

FileFacts Folder::facts(const std::string& name) const {
  if (!ok() || !plainName(name)) return {};
  return fileFacts(pathOf(name));
}

bool Folder::remove(const std::string& name, std::string* why) const {
  if (!ok() || !plainName(name)) {
    if (why != nullptr) *why = ok() ? badName(name) : why_;
    return false;
  }
  if (DeleteFileW(wide(pathOf(name)).c_str()) != 0) return true;
  const DWORD error = GetLastError();
  if (error == ERROR_FILE_NOT_FOUND) return true;
  if (why != nullptr) *why = "error " + std::to_string(error);
  return false;
}

bool Folder::rename(const std::string& from, const std::string& to, bool replace, std::string* why) const {
  if (!ok() || !plainName(from) || !plainName(to)) {
    if (why != nullptr) *why = ok() ? badName(plainName(from) ? to : from) : why_;
    return false;
  }
  if (!replace) return renameNew(pathOf(from), pathOf(to), why);
  if (MoveFileExW(wide(pathOf(from)).c_str(), wide(pathOf(to)).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0)
    return true;
  if (why != nullptr) *why = systemError();
  return false;
}

Exchange Folder::exchange(const std::string& first, const std::string& second) const {
  if (!ok() || !plainName(first) || !plainName(second)) return Exchange::Failed;
  return exchangeFiles(pathOf(first), pathOf(second));
}

NewFile Folder::createNew(const std::string& name, const std::string& contents, std::string* why) const {
  if (!ok() || !plainName(name)) {
    if (why != nullptr) *why = ok() ? badName(name) : why_;
    return NewFile::Failed;
  }
  return platform::createNew(pathOf(name), contents, why);
}

std::string Folder::sync() const { return ok() ? syncFolder(path_) : why_; }

std::string Folder::syncFile(const std::string& name) const {
  if (!ok() || !plainName(name)) return ok() ? badName(name) : why_;
  return platform::syncFile(pathOf(name));
}

NewFileWriter::NewFileWriter(const Folder& folder, const std::string& name, unsigned mode)
    : NewFileWriter(folder.ok() && plainName(name) ? folder.pathOf(name) : std::string(), mode) {
  if (!folder.ok() || !plainName(name)) why_ = folder.ok() ? badName(name) : folder.why();
}

ReadHandle::ReadHandle(const Folder& folder, const std::string& name, unsigned long long cap)
    : ReadHandle(folder.ok() && plainName(name) ? folder.pathOf(name) : std::string(), cap) {
  if (folder.ok() && plainName(name)) return;
  missing_ = false;
  why_ = folder.ok() ? badName(name) : folder.why();
}

}  // namespace platform
