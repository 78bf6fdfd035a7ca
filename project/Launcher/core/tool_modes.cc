#include "Launcher/core/tool_modes.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <vector>

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/version_map_json.h"
#include "Platform/base/fd_io.h"
#include "Platform/base/log.h"

namespace ktn {

namespace {

const char* const kFixedFiles[] = {
    kLauncherExeName, kSkinArchiveName, "SourceHanSansCNRegular.ttf", "SourceHanSansCNBold.ttf",
    "LomaN.ttf",      "LomaB.ttf",      "NotoSansHans-Regular.ttf"};

enum class HashOutcome { Hashed, Missing, Failed };

// Links are followed: the map describes what the folder shows. Only a path with nothing at
// it is missing; a dangling link, something that is not a regular file once links are
// followed, or a file whose read fails part-way has failed, with the reason in problem.
HashOutcome HashFile(const std::string& path, FileEntry& entry, std::string& problem) {
  const int fd = platform::OpenRegularFileForReading(path);
  if (fd < 0) {
    const int error = errno;
    struct stat link;
    if (error == ENOENT && ::lstat(path.c_str(), &link) != 0) return HashOutcome::Missing;
    problem = (error == ENOENT ? "dangling symbolic link " : "cannot read ") + path;
    return HashOutcome::Failed;
  }
  if (ComputeStreamMd5(fd, entry.md5, entry.size)) return HashOutcome::Hashed;
  problem = "cannot read " + path;
  return HashOutcome::Failed;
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
    FileEntry entry;
    std::string problem;
    switch (HashFile(path, entry, problem)) {
      case HashOutcome::Hashed:
        map[name] = entry;
        break;
      case HashOutcome::Missing:
        break;
      case HashOutcome::Failed:
        platform::LogError("%s: %s", mode, problem.c_str());
        return 1;
    }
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
  std::string problem;
  if (ListFilesFollowingLinks(folder, entries, problem)) return true;
  platform::LogError("%s: %s", mode, problem.c_str());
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
