/*
 * Asks the file system for its block counts, climbing from the given path towards the root or the
 * current folder until a part exists.
 */
#include "Platform/system/disk_space.h"

#include <sys/statvfs.h>

#include <cerrno>

namespace platform {

namespace {

// The path without its last part; "" once nothing is left to take away.
std::string ParentOf(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return path == "." ? "" : ".";
  // The root has no parent, so the climb ends there: /x/y, /x, /, then "". A relative a/b goes
  // through a and "." instead.
  if (slash == 0) return path == "/" ? "" : "/";
  return path.substr(0, slash);
}

}  // namespace

bool GetDiskSpace(const std::string& path, uint64_t& total, uint64_t& free) {
  std::string probe = path.empty() ? "." : path;
  while (!probe.empty()) {
    struct statvfs st;
    if (::statvfs(probe.c_str(), &st) == 0) {
      total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;
      free = static_cast<uint64_t>(st.f_bavail) * st.f_frsize;
      return true;
    }
    // Only a missing part sends the search upwards; other errors, such as denied access, end it.
    if (errno != ENOENT && errno != ENOTDIR) return false;
    probe = ParentOf(probe);
  }
  return false;
}

}  // namespace platform
