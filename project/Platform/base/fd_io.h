// Whole reads and writes on a descriptor: short transfers and EINTR are retried.
#pragma once

#include <cstdint>

namespace platform {

// Reads up to n bytes at offset (or at the current position when offset is negative); the
// count read, short only at the end of the file, or -1 on an error (errno tells).
int64_t ReadFully(int fd, void* buffer, int64_t n, int64_t offset = -1);

// Writes n bytes at offset (or at the current position when offset is negative); the count
// written, short only when the file took nothing more (errno is then ENOSPC), or -1 on an
// error.
int64_t WriteFully(int fd, const void* data, int64_t n, int64_t offset = -1);

}  // namespace platform
