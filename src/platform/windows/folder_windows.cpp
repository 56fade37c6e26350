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

// Opens the folder path itself (a reparse point there is refused), sharing
// no delete access, so that nobody renames or removes it while it is held.
HANDLE holdFolder(const std::string& path, std::string& why) {
  const HANDLE folder =
      CreateFileW(wide(path).c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (folder == INVALID_HANDLE_VALUE) {
    why = systemError();
    return folder;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileInformationByHandle(folder, &info) == 0 || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
    why = "it is not a folder";
  } else if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0) {
    why = "it is a symbolic link or another reparse point";
  } else {
    return folder;
  }
  CloseHandle(folder);
  return INVALID_HANDLE_VALUE;
}

// Removes everything under the folder path, never through a reparse point:
// a link or a junction goes as itself. Returns why something stayed, or "".
std::string emptyFolder(const std::wstring& path, int depth = 0) {
  if (depth > 64) return "it is nested more than 64 folders deep";
  WIN32_FIND_DATAW found{};
  const HANDLE search = FindFirstFileW((path + L"\\*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_FILE_NOT_FOUND ? std::string() : systemError();
  std::string why;
  do {
    const std::wstring name = found.cFileName;
    if (name == L"." || name == L"..") continue;
    const std::wstring entry = path + L"\\" + name;
    const DWORD attributes = found.dwFileAttributes;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0)
      SetFileAttributesW(entry.c_str(), attributes & ~static_cast<DWORD>(FILE_ATTRIBUTE_READONLY));
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      const std::string inside = emptyFolder(entry, depth + 1);
      if (!inside.empty()) {
        why = utf8(name) + "\\" + inside;
        continue;
      }
    }
    const bool gone = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? RemoveDirectoryW(entry.c_str()) != 0
                                                                   : DeleteFileW(entry.c_str()) != 0;
    if (!gone) why = utf8(name) + ": " + systemError();
  } while (FindNextFileW(search, &found) != 0);
  FindClose(search);
  return why;
}

// Removes the folder path held as folder: everything in it while it is held,
// then the folder.
std::string removeHeldFolder(const std::string& path, HANDLE folder) {
  std::string why = emptyFolder(wide(path));
  CloseHandle(folder);
  if (why.empty() && RemoveDirectoryW(wide(path).c_str()) == 0) why = systemError();
  return why;
}

}  // namespace

Folder::Folder(const std::string& path) : path_(path) {
  const HANDLE folder = holdFolder(path, why_);
  if (folder != INVALID_HANDLE_VALUE) handle_ = reinterpret_cast<std::intptr_t>(folder);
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

// The folder takes its parent's access list; held without delete sharing,
// its name leads to it for as long as it is held.
OwnFolder::OwnFolder(const Folder& parent, const std::string& name) : name_(name) {
  if (!parent.ok() || !plainName(name)) {
    why_ = parent.ok() ? badName(name) : parent.why();
    return;
  }
  const std::string path = parent.pathOf(name);
  if (CreateDirectoryW(wide(path).c_str(), nullptr) == 0) {
    why_ = systemError();
    return;
  }
  const HANDLE folder = holdFolder(path, why_);
  if (folder == INVALID_HANDLE_VALUE) return;
  handle_ = reinterpret_cast<std::intptr_t>(folder);
  path_ = path;
}

OwnFolder::~OwnFolder() { remove(); }

std::string OwnFolder::remove() {
  if (!ok()) return why_;
  const std::string why = removeHeldFolder(path_, reinterpret_cast<HANDLE>(handle_));
  handle_ = invalid;
  why_ = why.empty() ? "it was removed" : why;
  return why;
}

bool removeOwnFolder(const Folder& folder, const std::string& name, std::string* why) {
  if (!folder.ok() || !plainName(name)) return false;
  const std::string path = folder.pathOf(name);
  std::string refused;
  const HANDLE held = holdFolder(path, refused);
  if (held == INVALID_HANDLE_VALUE) return false;
  // Windows keeps owners the tool does not compare: any owner counts.
  const FileFacts facts = fileFacts(path);
  if (!facts.owner.empty() && facts.owner != currentUserName()) {
    CloseHandle(held);
    return false;
  }
  const std::string problem = removeHeldFolder(path, held);
  if (why != nullptr) *why = problem;
  return problem.empty();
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
