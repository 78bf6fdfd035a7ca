#include "Platform/system/mount_point.h"

#include <stdlib.h>
#include <sys/stat.h>

namespace platform {
namespace {

std::string Parent(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return "/";
  return path.substr(0, slash);
}

std::string WithoutTrailingSlashes(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

}  // namespace

// Walks up while the device stays the same; the last folder on the starting device is its
// mount point. Links are resolved first, as the free-space query follows them too.
std::string MountPointOf(const std::string& absolutePath) {
  if (absolutePath.empty() || absolutePath[0] != '/') return "";
  std::string path = WithoutTrailingSlashes(absolutePath);
  struct stat st;
  while (stat(path.c_str(), &st) != 0) {
    if (path == "/") return "";
    path = Parent(path);
  }
  if (char* resolved = realpath(path.c_str(), nullptr)) {
    path = resolved;
    free(resolved);
    if (stat(path.c_str(), &st) != 0) return "";
  }
  while (path != "/") {
    std::string parent = Parent(path);
    struct stat up;
    if (stat(parent.c_str(), &up) != 0 || up.st_dev != st.st_dev) return path;
    path = parent;
  }
  return path;
}

}  // namespace platform
