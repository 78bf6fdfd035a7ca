/*
 * Builds path texts and the launcher's folder names, asking the system only for the executable's
 * path and the working folder. JoinPath relies on NormalizePath for its separator. The default
 * game folder is built from the launcher folder, which is cut from the module path, so the first
 * call works down that chain and later calls return the stored text. No folder is created here.
 */
#include "Launcher/core/paths.h"

#include <unistd.h>

#include <cerrno>
#include <vector>

namespace ktn {

namespace {

// A relative work folder: the base folder "." and the name.
std::string RelativeFolder(const char* name) {
  return std::string(".") + "/" + name;
}

std::string ReadModulePath() {
  std::vector<char> buffer(256);
  for (;;) {
    // readlink neither ends the text with a zero nor reports a cut. A result that fills the buffer
    // may be incomplete, so it is read again with twice the room.
    ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (n < 0) return "";
    if (static_cast<size_t>(n) < buffer.size()) return std::string(buffer.data(), n);
    buffer.resize(buffer.size() * 2);
  }
}

std::string CurrentFolder() {
  std::vector<char> buffer(256);
  while (!::getcwd(buffer.data(), buffer.size())) {
    // ERANGE means only that the buffer is too small; other errors give up.
    if (errno != ERANGE) return "";
    buffer.resize(buffer.size() * 2);
  }
  return buffer.data();
}

}  // namespace

std::string NormalizePath(const std::string& path, bool trailing) {
  std::string copy = path;
  if (trailing) {
    if (copy.empty() || copy.back() != '/') copy += '/';
  } else {
    while (!copy.empty() && copy.back() == '/') copy.pop_back();
  }
  return copy;
}

std::string JoinPath(const std::string& folder, const std::string& name) {
  return NormalizePath(folder, true) + name;
}

bool SplitPath(const std::string& path, std::string& folder, std::string& name) {
  // "./update/a" splits into "./update" and "a", while "/a" and "a" are refused.
  size_t last = path.find_last_of('/');
  if (last == std::string::npos || last == 0) return false;
  folder = path.substr(0, last);
  name = path.substr(last + 1);
  return true;
}

const std::string& GetSaveFolder() {
  static const std::string folder = RelativeFolder("save");
  return folder;
}

const std::string& GetUpdateFolder() {
  static const std::string folder = RelativeFolder("update");
  return folder;
}

const std::string& GetPreDownloadFolder() {
  static const std::string folder = GetUpdateFolder() + "/predownload";
  return folder;
}

const std::string& GetExceptionFolder() {
  static const std::string folder = RelativeFolder("exception");
  return folder;
}

const std::string& GetDefaultGameFolder() {
  static const std::string folder = GetLauncherFolder() + "Kestrune Game";
  return folder;
}

const std::string& GetLauncherModulePath() {
  static const std::string path = ReadModulePath();
  return path;
}

const std::string& GetLauncherFolder() {
  static const std::string folder = [] {
    const std::string& module = GetLauncherModulePath();
    size_t slash = module.find_last_of('/');
    return slash == std::string::npos ? std::string("./") : module.substr(0, slash + 1);
  }();
  return folder;
}

// Works on the text alone, so "." parts stay in. If the working folder cannot be read, the path
// comes back still relative.
std::string MakeAbsolutePath(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  std::string current = CurrentFolder();
  if (current.empty()) return path;
  return JoinPath(current, path);
}

}  // namespace ktn
