/*
 * Opens regular files without waiting and moves whole blocks through a descriptor. The transfer
 * loops go on until the count is reached, the file ends or takes no more, or a real error comes.
 */
#include "Platform/base/fd_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform {

int OpenRegularFileForReading(const std::string& path, bool followLink) {
  if (path.empty()) {
    // No system call has run yet, so errno is set by hand.
    errno = ENOENT;
    return -1;
  }
  // O_NOCTTY keeps a terminal at this path from becoming the controlling terminal.
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return -1;
  struct stat st;
  int error = 0;
  if (::fstat(fd, &st) != 0) {
    error = errno;
  } else if (!S_ISREG(st.st_mode)) {
    error = S_ISDIR(st.st_mode) ? EISDIR : EINVAL;
  } else {
    const int flags = ::fcntl(fd, F_GETFL);
    // O_NONBLOCK was only for the open; the caller gets a descriptor in blocking mode.
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) error = errno;
  }
  if (error != 0) {
    ::close(fd);
    // Restored after close, which may change errno itself.
    errno = error;
    return -1;
  }
  return fd;
}

int64_t ReadFully(int fd, void* buffer, int64_t n, int64_t offset) {
  auto* bytes = static_cast<char*>(buffer);
  int64_t done = 0;
  while (done < n) {
    const size_t want = static_cast<size_t>(n - done);
    // A read without an offset moves the file position; pread leaves it where it is.
    const ssize_t r = offset < 0 ? ::read(fd, bytes + done, want)
                                 : ::pread(fd, bytes + done, want, offset + done);
    if (r < 0) {
      if (errno == EINTR) continue;
      // The count of bytes already read is lost with the error.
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
    // Without this exit a write that keeps taking 0 bytes would loop for ever.
    if (r == 0) {
      errno = ENOSPC;
      break;
    }
    done += r;
  }
  return done;
}

}  // namespace platform
