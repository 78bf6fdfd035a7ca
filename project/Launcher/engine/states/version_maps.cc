/*
 * Turns version-map texts into maps in name order, refuses remote maps that must not be installed,
 * works out what an update fetches and deletes, and keeps the list of files an interrupted game
 * update has already placed. Local and received maps go through the same parser, but only received
 * ones get the extra checks on version and names. The comparison uses up its local map, so a
 * caller that still needs it must keep a copy. Adding to the apply list in place relies on a count
 * that the caller carries from call to call.
 */
#include "Launcher/engine/states/version_maps.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>
#include <utility>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/replace_step.h"
#include "Launcher/core/version_text.h"
#include "Launcher/engine/states/state.h"
#include "Platform/base/error_codes.h"

namespace ktn {

bool LoadVersionMapFile(const std::string& path, VersionMap& map) {
  // An unreadable or empty file returns before anything is stored, so without this the caller
  // would keep the entries of an earlier load.
  map.clear();
  std::string text;
  return ReadWholeFile(path, text) && ParseVersionMap(text, map).Ok();
}

namespace {

// ParseVersionMap; version receives the text's "version": a text, or an object's "md5" text.
platform::Result ParseVersionMapText(const std::string& text, VersionMap& map,
                                     std::string& version) {
  // Cleared before any return, so a map without a version leaves an empty text, which
  // ParseRemoteVersionMap refuses.
  version.clear();
  if (text.empty()) {
    return platform::Result::Failure(platform::kErrorInvalidData, "version map is empty");
  }
  // A large map read through a JSON document would be held twice over, and as a tree.
  if (std::optional<platform::Result> plain = ReadPlainVersionMap(text, &map, version)) {
    // Any result the plain reader gives is final, a failure too; only an empty optional goes on to
    // the JSON parser.
    return std::move(*plain);
  }
  Json::Value root;
  platform::Result parsed = ParseJson(text, root);
  if (!parsed.Ok()) return parsed;
  parsed = VersionMapFromJson(root, map);
  if (!parsed.Ok()) return parsed;
  // JsonCpp takes a text key only on an object or null, so for an array root member stays null and
  // version stays empty.
  Json::Value member;
  if (root.isObject()) member = root["version"];
  // Both {"version":"1.2.3"} and {"version":{"md5":"1.2.3"}} give "1.2.3".
  if (member.isString()) {
    version = member.asString();
  } else if (member.isObject()) {
    JsonScalarToText(member["md5"], version);
  }
  return platform::Result::Success();
}

}  // namespace

platform::Result ParseVersionMap(const std::string& text, VersionMap& map) {
  std::string version;
  return ParseVersionMapText(text, map, version);
}

std::string ReservedMapName(const VersionMap& map, UpdatePhase phase) {
  const bool game = phase == UpdatePhase::Game;
  // Files below the update folder, where every file of an update is fetched to first.
  std::vector<std::string> files = {kApplyListName, kCefUpdateListName, kFontUpdateListName};
  std::vector<std::string> folders = {"predownload"};
  if (game) {
    files.insert(files.end(), {kGameMapName, kTmpGameMapName});
  } else {
    files.insert(files.end(), {kLauncherMapName, kTmpLauncherMapName, kLauncherTempExeName,
                               kSkinArchiveCopyName});
    folders.insert(folders.end(), {"save", "update", "exception", "cef_temp"});
  }
  // A few look-ups instead of a walk through every entry of a large map.
  const std::string* first = nullptr;
  // Keeps the smallest name found, so the result does not depend on the order of the two lists. It
  // points at keys of the map, which does not change meanwhile.
  auto earlier = [&first](const std::string& name) {
    if (!first || name < *first) first = &name;
  };
  for (const std::string& file : files) {
    if (const auto it = map.find(file); it != map.end()) earlier(it->first);
  }
  for (const std::string& folder : folders) {
    // With the slash, "save/a" matches but "saves/a" does not. lower_bound gives the first key not
    // below the prefix, so if any key starts with it, this one does.
    const std::string prefix = folder + '/';
    const auto it = map.lower_bound(prefix);
    if (it != map.end() && it->first.compare(0, prefix.size(), prefix) == 0) earlier(it->first);
  }
  return first ? *first : std::string();
}

platform::Result ParseRemoteVersionMap(const std::string& text, VersionMap& map,
                                       std::string& version, UpdatePhase phase) {
  platform::Result parsed = ParseVersionMapText(text, map, version);
  if (!parsed.Ok()) return parsed;
  const bool game = phase == UpdatePhase::Game;
  auto isVersion = [game](const std::string& candidate) {
    return game ? IsGameVersionText(candidate) : IsVersionText(candidate);
  };
  // The entry "version" of a list form's list is what the target version is taken from.
  const std::string entryVersion = GetVersionMapVersion(map);
  // A map that names no version would become the installed map of nothing in particular;
  // the version becomes a folder of request paths and of the pre-download.
  std::string reason;
  // Each refusal sets reason and drops to the shared exit that empties map and version. The size
  // test further down covers two cases, since count gives 0 or 1: a map with no entries, and one
  // whose sole entry is "version".
  if (version.empty()) {
    reason = "version map names no version";
  } else if (!isVersion(version) || (!entryVersion.empty() && !isVersion(entryVersion))) {
    reason = "version map has a bad version text";
  } else if (game && map.size() == map.count("version")) {
    // Committed, it would pass for a complete install while the old files stay.
    reason = "version map lists no file";
  } else if (const std::string reserved = ReservedMapName(map, phase); !reserved.empty()) {
    reason = "version map names a file of the launcher: \"" + reserved + "\"";
  } else {
    return platform::Result::Success();
  }
  map.clear();
  version.clear();
  return platform::Result::Failure(platform::kErrorInvalidData, std::move(reason));
}

int CommitVersionMapFile(const std::string& remoteMapPath, const std::string& localMapPath) {
  const int error = CopyFileReplacing(remoteMapPath, localMapPath);
  // Deleted only after the copy has succeeded, so a failed commit can be tried again. The result
  // of the deletion is not reported: a remote file left behind still gives 0.
  if (error == 0) RemoveFile(remoteMapPath);
  return error;
}

std::string MapCommitFailedDetail(const std::string& mapPath, int error) {
  std::string folder, name = mapPath;
  SplitPath(mapPath, folder, name);
  // The error comes from a file copy, so it is named as a Win32 error and not as a transfer
  // result, which shares some numbers with other kinds.
  return " " + name + "(" + ErrorKindName(error) + ") ";
}

std::string GetVersionMapVersion(const VersionMap& map) {
  const auto it = map.find("version");
  return it == map.end() ? std::string() : it->second.md5;
}

// Local a:1, b:2, c:3 against remote b:2, c:4, d:5 gives update c:4, d:5 and leaves only a in
// local, which goes to deleteList. deleteList is not cleared first.
void DiffVersionMaps(VersionMap& local, const VersionMap& remote, VersionMap& update,
                     std::vector<std::string>& deleteList) {
  update.clear();
  if (local.empty()) {
    update = remote;
  } else {
    // Both maps are in name order: one walk through both, each entry added at the end.
    auto it = local.begin();
    for (const auto& [name, entry] : remote) {
      while (it != local.end() && it->first < name) ++it;
      if (it == local.end() || name < it->first) {
        // Names arrive in ascending order, so the end is the right hint and each insertion takes
        // constant time.
        update.emplace_hint(update.end(), name, entry);
      } else {
        if (it->second.md5 != entry.md5) update.emplace_hint(update.end(), name, entry);
        // Erasing every match leaves in local just what the remote map lacks; the returned
        // iterator keeps the walk valid.
        it = local.erase(it);
      }
    }
    for (const auto& [name, entry] : local) deleteList.push_back(name);
  }
  // The version entry differs whenever the version does, and the copy for an empty local map takes
  // it too, so it is removed here for both branches.
  update.erase("version");
}

void DiffVersionMaps(VersionMap& local, VersionMap&& remote, VersionMap& update,
                     std::vector<std::string>& deleteList) {
  update.clear();
  if (local.empty()) {
    update = std::move(remote);
  } else {
    // The remote entries move over node by node, so the two maps are never held at once.
    auto it = local.begin();
    while (!remote.empty()) {
      // Unlinks the entry without copying it. A node that is not moved into update is freed at the
      // end of the step.
      auto node = remote.extract(remote.begin());
      while (it != local.end() && it->first < node.key()) ++it;
      if (it == local.end() || node.key() < it->first) {
        update.insert(update.end(), std::move(node));
      } else {
        // The move empties node, so its md5 has to be read before it.
        if (it->second.md5 != node.mapped().md5) update.insert(update.end(), std::move(node));
        it = local.erase(it);
      }
    }
    for (const auto& [name, entry] : local) deleteList.push_back(name);
  }
  // A map that was moved from has unspecified content; this makes it empty in the first branch
  // too.
  remote.clear();
  update.erase("version");
}

int ComparePreDownloadVersion(const std::string& preDownload, const std::string& local,
                              const std::string& target) {
  if (preDownload.empty()) return 0;
  if (local.empty()) return -1;
  int p[3], l[3];
  if (!SplitVersion(preDownload, p[0], p[1], p[2])) return -2;
  if (!SplitVersion(local, l[0], l[1], l[2])) return -3;
  if (!target.empty()) {
    int t[3];
    if (!SplitVersion(target, t[0], t[1], t[2])) return -4;
    // A target equal to the local version sets no condition. With local 1.2.0 and target 1.4.0, a
    // pre-download 1.3.0 gives -7 and 1.5.0 gives -5; 1.4.0 passes on to the comparison with
    // local.
    if (t[0] != l[0] || t[1] != l[1] || t[2] != l[2]) {
      for (int i = 0; i < 3; ++i) {
        if (p[i] != t[i]) return p[i] < t[i] ? -7 : -5;
      }
    }
  }
  for (int i = 0; i < 3; ++i) {
    // The parts compare as numbers, so 1.10.0 is newer than 1.9.0.
    if (p[i] != l[i]) return p[i] < l[i] ? -6 : 1;
  }
  return -6;
}

bool ReadApplyList(const std::string& path, ApplyList& list) {
  std::string text;
  Json::Value root;
  if (!ReadWholeFile(path, text) || !ParseJson(text, root).Ok() || !root.isObject()) {
    return false;
  }
  // A missing key yields a null member, which the type tests below refuse.
  const Json::Value& version = root["version"];
  const Json::Value& files = root["fileList"];
  if (!version.isString() || !files.isArray()) return false;
  // Filled apart from list, so a bad element halfway through leaves the caller's list as it was.
  ApplyList read;
  read.version = version.asString();
  for (const Json::Value& item : files) {
    std::string name;
    if (!JsonScalarToText(item, name)) return false;
    read.fileList.push_back(NameFromList(std::move(name)));
  }
  list = std::move(read);
  return true;
}

bool WriteApplyList(const std::string& path, const ApplyList& list) {
  // Refused before the path is touched, so an earlier file there stays.
  if (list.version.empty() || list.fileList.empty()) return false;
  Json::Value root(Json::objectValue);
  root["version"] = list.version;
  Json::Value& files = root["fileList"] = Json::Value(Json::arrayValue);
  for (const std::string& name : list.fileList) files.append(name);
  return WriteJsonFile(path, root);
}

namespace {

constexpr size_t kPageSize = 4096;

// The list's closing "]}", after text that starts at offset start of the file. A blank before
// it keeps the two bytes on one page, so the write that later replaces them is never split.
std::string CloseList(std::string text, size_t start) {
  // If "]" would land on offset 4095, "}" would fall on the next page at 4096; the blank moves
  // them to 4096 and 4097.
  if ((start + text.size()) % kPageSize == kPageSize - 1) text += ' ';
  return text + "]}";
}

bool WriteAt(int fd, const std::string& text, off_t offset) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n =
        ::pwrite(fd, text.data() + done, text.size() - done, offset + static_cast<off_t>(done));
    // pwrite may write less than asked, so the loop goes on from done; 0 counts as a failure, or
    // the loop might not end.
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace

bool UpdateApplyListFile(const std::string& path, const ApplyList& list, size_t& listed) {
  if (listed > 0 && listed < list.fileList.size()) {
    std::string names;
    for (size_t i = listed; i < list.fileList.size(); ++i) {
      const std::string name = JsonToFileText(Json::Value(list.fileList[i]));
      if (name.empty()) return false;
      names += "," + name;
    }
    const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    struct stat st;
    // Below two bytes there is no closing to replace, and end - 2 would wrap around.
    bool ok = fd >= 0 && ::fstat(fd, &st) == 0 && st.st_size >= 2;
    if (ok) {
      const auto end = static_cast<size_t>(st.st_size);
      const std::string tail = CloseList(names, end);
      // In a file of 100 bytes the closing is at 98 and 99. The new names with their own closing
      // go in from 100, then blanks over 98 and 99 join them on. The order matters: until the
      // blanks are written, the old list still ends where it did.
      ok = WriteAt(fd, tail, static_cast<off_t>(end)) &&
           WriteAt(fd, "  ", static_cast<off_t>(end - 2));
    }
    if (fd >= 0) ::close(fd);
    if (ok) {
      listed = list.fileList.size();
      return true;
    }
    // A failed write may leave text after the old end, and then the last two bytes are no longer
    // the list's closing. Going back to 0 makes the next call replace the whole file.
    listed = 0;
    return false;
  }
  if (listed == list.fileList.size() && listed > 0) return true;
  listed = 0;
  if (list.version.empty() || list.fileList.empty()) return false;
  std::string text =
      "{\"version\":" + JsonToFileText(Json::Value(list.version)) + ",\"fileList\":[";
  for (size_t i = 0; i < list.fileList.size(); ++i) {
    const std::string name = JsonToFileText(Json::Value(list.fileList[i]));
    if (name.empty()) return false;
    if (i > 0) text += ',';
    text += name;
  }
  text = CloseList(text, 0);
  if (!WriteWholeFile(path, text)) return false;
  listed = list.fileList.size();
  return true;
}

}  // namespace ktn
