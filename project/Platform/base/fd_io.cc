#include "Platform/base/fd_io.h"

#include <unistd.h>

#include <cerrno>

namespace platform {

int64_t ReadFully(int fd, void* buffer, int64_t n, int64_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const size_t want = static_cast<size_t>(n - done);
    const ssize_t r = offset < 0 ? ::read(fd, bytes + done, want)
                                 : ::pread(fd, bytes + done, want, offset + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) break;
    done += r;
  }
  return done;
}

int64_t WriteFully(int fd, const void* data, int64_t n, int64_t offset) {
  const auto* bytes = static_cast<const char*>(data);
  int64_t done = 0;
  while (done < n) {
    const size_t want = static_cast<size_t>(n - done);
    const ssize_t r = offset < 0 ? ::write(fd, bytes + done, want)
                                 : ::pwrite(fd, bytes + done, want, offset + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    if (r == 0) {
      errno = ENOSPC;
      break;
    }
    done += r;
  }
  return done;
}

}  // namespace platform
