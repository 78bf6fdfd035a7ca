#include "Launcher/engine/transfer/resume_info.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
  return ParseJson(text, root).Ok() && root.isObject();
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

// Fills parts with the ranges still missing, one per part of the file in the order of the
// parts, from the resume file and the partial file's real length: each listed range must lie
// within its own part (index n covers the bytes from n x kPartSize on), and no part may be
// listed twice, so that no byte is fetched or counted twice. The listed progress is written
// without forcing the data to disk, so after a power loss it may run past the bytes that are
// really there: every part is fetched again from the file's end on.
ResumeContent ReadUsableParts(const Json::Value& root, const std::string& md5, int size,
                              int64_t length, std::vector<PartEntry>& parts) {
  const Json::Value& md5Value = root["md5"];
  if (!md5Value.isString() || md5Value.asString() != md5) return ResumeContent::Unusable;
  const Json::Value& list = root["infoList"];
  if (!list.isArray()) return ResumeContent::Unusable;
  const int64_t count = size > 0 ? (static_cast<int64_t>(size) + kPartSize - 1) / kPartSize : 0;
  auto partStart = [](int64_t index) { return index * kPartSize; };
  auto partEnd = [size](int64_t index) {
    return std::min<int64_t>((index + 1) * kPartSize, size) - 1;
  };
  std::vector<PartEntry> listed;
  std::vector<bool> seen(static_cast<size_t>(count), false);
  for (const Json::Value& element : list) {
    if (!element.isObject()) return ResumeContent::Unusable;
    PartEntry entry;
    if (!ReadPartNumber(element, "index", entry.index) ||
        !ReadPartNumber(element, "begin", entry.begin) ||
        !ReadPartNumber(element, "end", entry.end)) {
      return ResumeContent::Unusable;
    }
    if (entry.end < entry.begin) continue;
    if (entry.index < 0 || entry.index >= count || seen[static_cast<size_t>(entry.index)] ||
        entry.begin < partStart(entry.index) || entry.end > partEnd(entry.index)) {
      return ResumeContent::Unusable;
    }
    seen[static_cast<size_t>(entry.index)] = true;
    listed.push_back(entry);
  }
  std::vector<PartEntry> found;
  for (int64_t index = 0; index < count; ++index) {
    auto it = std::find_if(listed.begin(), listed.end(),
                           [index](const PartEntry& e) { return e.index == index; });
    const int64_t end = partEnd(index);
    int64_t begin = it != listed.end() ? it->begin : end + 1;
    int64_t last = it != listed.end() ? it->end : end;
    if (length <= end) {
      begin = std::min(begin, std::max(partStart(index), length));
      last = end;
    }
    if (begin > last) continue;
    found.push_back(
        PartEntry{static_cast<int>(index), static_cast<int>(begin), static_cast<int>(last)});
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
  if (!ParseJson(text, root).Ok()) return false;
  // Parts listed as received are only worth something while the partial file is there.
  struct stat st;
  const bool present = ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
  const ResumeContent content = root.isObject() && present
                                    ? ReadUsableParts(root, md5, size, st.st_size, parts)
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
