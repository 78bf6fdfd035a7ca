#include "Platform/system/xdg_dirs.h"

#include <sys/stat.h>

#include <cstdlib>

namespace platform {

std::string XdgConfigHome() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') return config;
  const char* home = std::getenv("HOME");
  if (home && home[0] == '/') return std::string(home) + "/.config";
  return "";
}

bool EnsureFolder(const std::string& path) {
  if (path.empty() || path[0] != '/') return false;
  // Failures along the way (a folder that exists, a parent we may not write) are judged by
  // the final check alone.
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    ::mkdir(path.substr(0, slash).c_str(), 0700);
    if (slash == std::string::npos) break;
  }
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

}  // namespace platform
