#pragma once

#include <errno.h>
#include <sys/types.h>
#include <unistd.h>

#include <cstddef>

namespace platform {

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
