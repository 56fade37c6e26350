#pragma once

#include "platform/platform.h"

#include <errno.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace platform {

/// The facts of a file as fstat or lstat gave them.
FileFacts factsOf(const struct stat& info);

/// Gives the file open as fd the group of the folder it was made in, and
/// then mode, so that neither the umask nor the maker's own group decides
/// who shares it. False, errno telling why, when the system refused.
bool shareLikeFolder(int fd, const std::string& path, unsigned mode);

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
