#include "Launcher/core/tool_modes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/version_map_json.h"

namespace {

const char* const kFixedFiles[] = {
    "launcher.exe", "resources.zip", "SourceHanSansCNRegular.ttf", "SourceHanSansCNBold.ttf",
    "LomaN.ttf",    "LomaB.ttf",     "NotoSansHans-Regular.ttf"};

enum class HashOutcome { Hashed, Missing, Failed };

// A path that does not open is missing; one that opens but is not a regular file, or whose
// read fails part-way, has failed.
HashOutcome HashFile(const std::string& path, FileEntry& entry) {
  // O_NONBLOCK keeps the open of a fifo from waiting for a writer; such a file is refused
  // below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return HashOutcome::Missing;
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return HashOutcome::Failed;
  }
  return ComputeStreamMd5(fd, entry.md5, entry.size) ? HashOutcome::Hashed : HashOutcome::Failed;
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
      std::fprintf(stderr, "%s: file name not allowed in a version map: %s\n", mode, path.c_str());
      return 1;
    }
    FileEntry entry;
    switch (HashFile(path, entry)) {
      case HashOutcome::Hashed:
        map[name] = entry;
        break;
      case HashOutcome::Missing:
        break;
      case HashOutcome::Failed:
        std::fprintf(stderr, "%s: cannot read %s\n", mode, path.c_str());
        return 1;
    }
  }
  const std::string output = base + outputName;
  if (!WriteJsonFile(output, VersionMapToJson(map, version.empty() ? "1.0.0" : version))) {
    std::fprintf(stderr, "%s: cannot write %s\n", mode, output.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int MakeVersionMap(const std::string& version) {
  const std::string base = NormalizePath(".", true);
  std::vector<std::string> entries;
  for (const char* name : kFixedFiles) entries.push_back(base + name);
  ListFilesRecursive(base + "cef", entries, {});
  return WriteMap("make_version", entries, version, "launcher_version_map.txt");
}

int MakeDependenceVersionMap(const std::string& version) {
  const std::string base = NormalizePath(".", true);
  std::vector<std::string> entries;
  ListFilesRecursive(base + "dependence", entries, {});
  return WriteMap("make_dependence_version", entries, version, "dependence_version_map.txt");
}
