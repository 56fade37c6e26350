#pragma once

#include "platform/platform.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>
#include <string>

namespace platform {

/// The facts of a file as fstat or lstat gave them.
FileFacts factsOf(const struct stat& info);

/// Gives the file open as fd, made as name in the folder dir (AT_FDCWD:
/// name is a whole path), the group of that folder, and then mode, so that
/// neither the umask nor the maker's own group decides who shares it. False,
/// errno telling why, when the system refused.
bool shareLikeFolder(int fd, int dir, const std::string& name, unsigned mode);

/// The calls of the same names, relative to the folder dir (AT_FDCWD: the
/// names are whole paths).
bool renameNewAt(int fromDir, const std::string& from, int toDir, const std::string& to, std::string* why);
Exchange exchangeAt(int dir, const std::string& first, const std::string& second);
NewFile createNewAt(int dir, const std::string& name, const std::string& contents, std::string* why);

/// Writes all of size bytes from data to fd: at offset at and on where at is
/// 0 or more (the file's position stays), else at the file's position (and
/// at its end for a file opened to append). Interrupted calls are repeated.
/// False, errno telling why, when the system takes no more.
inline bool writeAll(int fd, const char* data, std::size_t size, off_t at = -1) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t put = at >= 0 ? pwrite(fd, data + done, size - done, at + static_cast<off_t>(done))
                                : write(fd, data + done, size - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) {
      if (put == 0) errno = ENOSPC;
      return false;
    }
    done += static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace platform
