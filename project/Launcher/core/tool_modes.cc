#include "Launcher/core/tool_modes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <vector>

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/version_map_json.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"
#include "Platform/base/log.h"

namespace ktn {

namespace {

const char* const kFixedFiles[] = {
    kLauncherExeName, kSkinArchiveName, "SourceHanSansCNRegular.ttf", "SourceHanSansCNBold.ttf",
    "LomaN.ttf",      "LomaB.ttf",      "NotoSansHans-Regular.ttf"};

// Links are followed: the map describes what the folder shows. Only a path with nothing at
// it is missing (success, entry left empty); a dangling link, something that is not a
// regular file once links are followed, or a file whose read fails part-way is a failure.
platform::Result HashFile(const std::string& path, std::optional<FileEntry>& entry) {
  const int fd = platform::OpenRegularFileForReading(path);
  if (fd < 0) {
    const int error = errno;
    struct stat link;
    if (error == ENOENT && ::lstat(path.c_str(), &link) != 0) return platform::Result::Success();
    if (error == ENOENT) {
      return platform::Result::Failure(platform::kErrorFileNotFound,
                                       "dangling symbolic link " + path);
    }
    return platform::Result::Failure(platform::Win32ErrorFromErrno(error), "cannot read " + path);
  }
  FileEntry hashed;
  if (!ComputeStreamMd5(fd, hashed.md5, hashed.size)) {
    return platform::Result::Failure(platform::kErrorReadFault, "cannot read " + path);
  }
  entry = hashed;
  return platform::Result::Success();
}

int WriteMap(const char* mode, const std::vector<std::string>& entries, const std::string& version,
             const char* outputName) {
  const std::string base = NormalizePath(".", true);
  VersionMap map;
  for (const std::string& path : entries) {
    // Every entry starts with the base folder ("./"); the member name is the rest.
    const std::string name = path.substr(base.size());
    // Every launcher refuses a map with such a name, so it must not be published.
    if (!IsSafeRelativeName(name)) {
      platform::LogError("%s: file name not allowed in a version map: %s", mode, path.c_str());
      return 1;
    }
    std::optional<FileEntry> entry;
    const platform::Result hashed = HashFile(path, entry);
    if (!hashed.Ok()) {
      platform::LogError("%s: %s", mode, hashed.message.c_str());
      return 1;
    }
    if (entry) map[name] = *entry;
  }
  const std::string output = base + outputName;
  if (!WriteJsonFile(output, VersionMapToJson(map, version.empty() ? "1.0.0" : version))) {
    platform::LogError("%s: cannot write %s", mode, output.c_str());
    return 1;
  }
  return 0;
}

// Lists every file below folder for WriteMap; false after a message when the folder does
// not show what it holds.
bool ListFolder(const char* mode, const std::string& folder, std::vector<std::string>& entries) {
  const platform::Result listed = ListFilesFollowingLinks(folder, entries);
  if (listed.Ok()) return true;
  platform::LogError("%s: %s", mode, listed.message.c_str());
  return false;
}

}  // namespace

int MakeVersionMap(const std::string& version) {
  const std::string base = NormalizePath(".", true);
  std::vector<std::string> entries;
  for (const char* name : kFixedFiles) entries.push_back(base + name);
  if (!ListFolder("make_version", base + "cef", entries)) return 1;
  return WriteMap("make_version", entries, version, kLauncherMapName);
}

int MakeDependenceVersionMap(const std::string& version) {
  const std::string base = NormalizePath(".", true);
  std::vector<std::string> entries;
  if (!ListFolder("make_dependence_version", base + "dependence", entries)) return 1;
  return WriteMap("make_dependence_version", entries, version, kDependenceMapName);
}

}  // namespace ktn
