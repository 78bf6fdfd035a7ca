/*
 * Whole-file reading and replacement on top of the descriptor helpers in fd_io.h. Both functions
 * build their result aside, in a local string or a temporary file, and hand it over in one step at
 * the end. That last step runs only if everything before it succeeded, so a failure leaves the
 * caller's string or the old file alone.
 */
#include "Platform/system/atomic_file.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "Platform/base/fd_io.h"

namespace platform {

namespace {

// The folder part of path ("." for a bare name), used for the temporary file and the
// folder flush after the rename.
std::string FolderOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Makes the rename itself durable; a file system that cannot flush folders is no error.
void SyncFolder(const std::string& folder) {
  int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  ::fsync(fd);
  ::close(fd);
}

}  // namespace

bool ReadRegularFile(const std::string& path, std::string& content) {
  const int fd = OpenRegularFileForReading(path);
  if (fd < 0) return false;
  std::string data;
  struct stat st;
  // The size is only a hint for the allocation: files under /proc report 0 yet have content, so
  // the loop reads until the data ends.
  if (::fstat(fd, &st) == 0) data.reserve(static_cast<size_t>(st.st_size));
  char buffer[65536];
  bool ok = true;
  for (;;) {
    const int64_t n = ReadFully(fd, buffer, sizeof buffer);
    if (n < 0) {
      ok = false;
      break;
    }
    data.append(buffer, static_cast<size_t>(n));
    // A block that is not full marks the end. A file of exactly 65536 bytes takes a second pass,
    // which reads 0 bytes.
    if (n < static_cast<int64_t>(sizeof buffer)) break;
  }
  ::close(fd);
  if (ok) content.swap(data);
  return ok;
}

bool WriteFileAtomically(const std::string& path, const std::string& content) {
  if (path.empty() || path.back() == '/') return false;
  mode_t mode = 0644;
  struct stat old;
  if (::stat(path.c_str(), &old) == 0) {
    if (!S_ISREG(old.st_mode)) return false;
    // Renaming needs write permission on the folder only, so without this test a read-only file
    // would be replaced.
    if (::access(path.c_str(), W_OK) != 0) return false;
    mode = old.st_mode & 07777;
  }
  // The temporary file must share the folder of path because rename cannot cross file systems.
  std::string temp = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) return false;
  // mkostemp creates the file with mode 0600, hence the explicit fchmod, which the umask does not
  // alter. The fsync has to come before the rename, or a crash could leave the new name on
  // incomplete data.
  bool ok = ::fchmod(fd, mode) == 0 &&
            WriteFully(fd, content.data(), static_cast<int64_t>(content.size())) ==
                static_cast<int64_t>(content.size()) &&
            ::fsync(fd) == 0;
  // Closing comes first so the descriptor is released on failure too; an error reported here also
  // prevents the rename.
  if (::close(fd) != 0) ok = false;
  if (ok && ::rename(temp.c_str(), path.c_str()) != 0) ok = false;
  if (!ok) {
    ::unlink(temp.c_str());
    return false;
  }
  SyncFolder(FolderOf(path));
  return true;
}

}  // namespace platform
