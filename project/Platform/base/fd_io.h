// Opening files for reading, and whole reads and writes on a descriptor: short transfers and
// EINTR are retried.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Opens path for reading when it is a regular file. The open itself never waits: a fifo
// without a writer, or a device, could block it for ever, so the file is opened with
// O_NONBLOCK, refused unless it is a regular file, and then read in the normal blocking
// way. With followLink false a symbolic link at path is refused too (errno ELOOP). The
// descriptor (close-on-exec), or -1 with errno set: EISDIR for a folder, EINVAL for any
// other kind of file that is not regular.
int OpenRegularFileForReading(const std::string& path, bool followLink = true);

// Reads up to n bytes at offset (or at the current position when offset is negative); the
// count read, short only at the end of the file, or -1 on an error (errno tells).
int64_t ReadFully(int fd, void* buffer, int64_t n, int64_t offset = -1);

// Writes n bytes at offset (or at the current position when offset is negative); the count
// written, short only when the file took nothing more (errno is then ENOSPC), or -1 on an
// error.
int64_t WriteFully(int fd, const void* data, int64_t n, int64_t offset = -1);

}  // namespace platform
