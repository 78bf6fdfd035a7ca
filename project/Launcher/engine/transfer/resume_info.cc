#include "Launcher/engine/transfer/resume_info.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/paths.h"
#include "Platform/base/fd_io.h"

namespace ktn {

namespace {

std::string ResumePath(const std::string& path) {
  return path + ".cfg";
}

// Replaced through a temporary file and a rename, so a killed process leaves the old or the
// new resume file, never part of one. It is not forced to disk: it is rewritten every second
// per part, and after a power loss an outdated entry only costs a refetch (the whole-file MD5
// check catches any gap).
void ReplaceFile(const std::string& path, const std::string& content) {
  const std::string temp = path + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return;
  const int64_t size = static_cast<int64_t>(content.size());
  bool ok = platform::WriteFully(fd, content.data(), size) == size;
  if (::close(fd) != 0) ok = false;
  if (!ok || std::rename(temp.c_str(), path.c_str()) != 0) ::unlink(temp.c_str());
}

bool ReadResumeJson(const std::string& path, Json::Value& root) {
  std::string text;
  if (!ReadWholeFile(ResumePath(path), text)) return false;
  std::string errors;
  return ParseJson(text, root, errors) && root.isObject();
}

// A missing member counts as 0; anything but an integer that fits makes the file unusable.
bool ReadPartNumber(const Json::Value& element, const char* name, int& out) {
  const Json::Value& v = element[name];
  if (v.isNull()) {
    out = 0;
    return true;
  }
  if (!v.isInt()) return false;
  out = v.asInt();
  return true;
}

enum class ResumeContent { Unusable, NothingMissing, PartsMissing };

// Fills parts with the ranges still missing.
ResumeContent ReadUsableParts(const Json::Value& root, const std::string& md5, int size,
                              std::vector<PartEntry>& parts) {
  const Json::Value& md5Value = root["md5"];
  if (!md5Value.isString() || md5Value.asString() != md5) return ResumeContent::Unusable;
  const Json::Value& list = root["infoList"];
  if (!list.isArray()) return ResumeContent::Unusable;
  std::vector<PartEntry> found;
  for (const Json::Value& element : list) {
    if (!element.isObject()) return ResumeContent::Unusable;
    PartEntry entry;
    if (!ReadPartNumber(element, "index", entry.index) ||
        !ReadPartNumber(element, "begin", entry.begin) ||
        !ReadPartNumber(element, "end", entry.end)) {
      return ResumeContent::Unusable;
    }
    if (entry.end < entry.begin) continue;
    // A range outside the file would write outside it, or never complete.
    if (entry.begin < 0 || entry.end > size - 1) return ResumeContent::Unusable;
    found.push_back(entry);
  }
  if (found.empty()) return ResumeContent::NothingMissing;
  parts.insert(parts.end(), found.begin(), found.end());
  return ResumeContent::PartsMissing;
}

}  // namespace

bool LoadResumeInfo(const std::string& path, const std::string& md5, int size,
                    std::vector<PartEntry>& parts) {
  std::string text;
  if (!ReadWholeFile(ResumePath(path), text)) return false;
  Json::Value root;
  std::string errors;
  if (!ParseJson(text, root, errors)) return false;
  // Parts listed as received are only worth something while the partial file is there.
  const ResumeContent content = root.isObject() && IsRegularFile(path)
                                    ? ReadUsableParts(root, md5, size, parts)
                                    : ResumeContent::Unusable;
  if (content == ResumeContent::PartsMissing) return true;
  // With every part received (the process ended before the final check), the file itself is
  // whole: keep it for the caller's MD5 check instead of fetching it again.
  if (content == ResumeContent::Unusable) RemoveFile(path);
  RemoveFile(ResumePath(path));
  return false;
}

void SaveResumeInfo(const std::string& path, const std::string& md5,
                    const std::vector<PartEntry>& parts) {
  const std::string cfg = ResumePath(path);
  std::string folder, name;
  if (SplitPath(cfg, folder, name) && !IsDirectory(folder)) CreateDirectories(folder);
  Json::Value root(Json::objectValue);
  root["md5"] = md5;
  Json::Value list(Json::arrayValue);
  for (const PartEntry& entry : parts) {
    Json::Value element(Json::objectValue);
    element["index"] = entry.index;
    element["begin"] = entry.begin;
    element["end"] = entry.end;
    list.append(element);
  }
  root["infoList"] = list;
  ReplaceFile(cfg, JsonToFileText(root));
}

bool CheckResumeMd5(const std::string& path, const std::string& md5) {
  Json::Value root;
  if (!ReadResumeJson(path, root)) return false;
  const Json::Value& md5Value = root["md5"];
  return md5Value.isString() && md5Value.asString() == md5;
}

}  // namespace ktn
