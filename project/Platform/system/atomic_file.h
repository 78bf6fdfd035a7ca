// Whole-file reads and crash-safe whole-file replacement.
#pragma once

#include <string>

namespace platform {

// Reads a regular file to its end (short reads are retried). Anything but a regular file
// (a folder, a fifo, a device) is refused without blocking. False leaves content as it was.
bool ReadRegularFile(const std::string& path, std::string& content);

// Writes content to a fresh temporary file beside path, flushes it to disk and renames it
// over path, so a crash leaves the old or the new file, never part of one. The new file
// keeps the old file's permissions (0644 for a new file). An existing file that the caller
// may not write is left alone. Parent folders are not created. On any failure the
// temporary file is removed and the old file stays as it was.
bool WriteFileAtomically(const std::string& path, const std::string& content);

}  // namespace platform
