/*
 * Puts downloaded launcher, runtime and font files in place by way of a second process.
 * StartPendingReplace consumes the pending flags, and StartSelfReplace copies the launcher under a
 * temporary name and starts that copy with the arguments RunReplaceStep takes. That step copies
 * the new launcher over the old one, works through the two update lists and starts the given
 * program. Runtime and font files are announced by list files in the update folder, not by
 * arguments. The paths are relative, so both processes depend on the launcher's folder being the
 * working folder.
 */
#include "Launcher/core/replace_step.h"

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <thread>
#include <vector>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/fonts.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/version_map_json.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/log.h"
#include "Platform/system/font_registration.h"
#include "Platform/system/process.h"
#include "Platform/system/xdg_dirs.h"

namespace ktn {

namespace {

constexpr char kBaseFolder[] = ".";

bool EndsWith(const std::string& text, const std::string& end) {
  // The size test has to come first: with a shorter text the subtraction would wrap and compare
  // would throw.
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

void CreateParentFolder(const std::string& path) {
  std::string folder, name;
  // For "./cef/locales/a.pak" this creates "./cef/locales". A bare name does not split, so nothing
  // is created for it.
  if (SplitPath(path, folder, name) && !IsDirectory(folder)) CreateDirectories(folder);
}

// The "launcher.exe" entry of a launcher map in the launcher's folder.
bool ListedLauncher(const std::string& mapName, FileEntry& entry) {
  std::string text;
  Json::Value root;
  VersionMap map;
  if (!ReadWholeFile(JoinPath(kBaseFolder, mapName), text) || !ParseJson(text, root).Ok() ||
      !VersionMapFromJson(root, map).Ok()) {
    return false;
  }
  const auto it = map.find(kLauncherExeName);
  if (it == map.end()) return false;
  // entry is written on success alone; a missing map, a broken one and one without the launcher
  // all give false.
  entry = it->second;
  return true;
}

}  // namespace

// A match with either of the two maps is enough. A missing file ends as false, since
// ComputeFileMd5 cannot open it.
bool IsListedLauncher(const std::string& path) {
  const int64_t size = GetFileSize(path);
  for (const char* mapName : {kLauncherMapName, kTmpLauncherMapName}) {
    FileEntry entry;
    // The cheap size comparison comes before the digest, so a file of the wrong length is not read
    // through. A map that fails here does not end the search.
    if (!ListedLauncher(mapName, entry) || entry.size != size) continue;
    std::string hex;
    int64_t count = 0;
    if (ComputeFileMd5(path, entry.md5, hex, count)) return true;
  }
  return false;
}

bool IsRuntimeFileName(const std::string& name) {
  // The prefix alone would let "cef/../launcher.exe" through; the name check refuses its ".."
  // part. "cef/" fails as well, because its last part is empty.
  return IsSafeRelativeName(name) && name.compare(0, 4, "cef/") == 0;
}

bool IsFontFileName(const std::string& name) {
  // "a.ttf" passes; "fonts/a.ttf" fails for its slash and "a.TTF" because the ending is compared
  // exactly.
  return IsSafeRelativeName(name) && name.find('/') == std::string::npos && EndsWith(name, ".ttf");
}

void StartSelfReplace(const std::string& program, bool apply) {
  const std::string launcher = JoinPath(kBaseFolder, kLauncherExeName);
  const std::string temporary = JoinPath(kBaseFolder, kLauncherTempExeName);
  CopyFileReplacing(launcher, temporary, true);
  // Without apply both paths go out as empty texts, which keeps program in its position and makes
  // RunReplaceStep skip the launcher copy while still applying the lists.
  const std::string newFile = apply ? JoinPath(GetUpdateFolder(), kLauncherExeName) : "";
  const std::string oldFile = apply ? launcher : "";
  platform::StartProcess(temporary, {"replace", newFile, oldFile, program}, "");
}

bool StartPendingReplace(SharedFlags& flags, const std::string& program) {
  // All three flags are taken before any is tested, so none stays set for a later call. exchange
  // reads and clears in one step, which keeps a flag set by Misc in between from being lost.
  const bool replaced = flags.launcherReplaced.exchange(false);
  const bool runtime = flags.runtimeUpdatePending.exchange(false);
  const bool fonts = flags.fontUpdatePending.exchange(false);
  if (!replaced && !runtime && !fonts) return false;
  if (fonts) {
    std::map<std::string, int> record;
    RemoveFonts(record);
  }
  // Just the launcher flag is handed on. With runtime alone pending, apply is false and the new
  // process finds its work in the runtime list.
  StartSelfReplace(program, replaced);
  return true;
}

void RunReplaceStep(const std::string& newFile, const std::string& oldFile,
                    const std::string& program, int waitMs) {
  // The wait precedes the first copy; zero or a negative value skips it.
  if (waitMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(waitMs));
  if (!newFile.empty() && !oldFile.empty()) {
    // Whatever else lies there (another map's launcher, a download cut short) would become
    // the launcher that every later start runs.
    if (IsListedLauncher(newFile)) {
      CopyFileReplacing(newFile, oldFile, true);
    } else {
      platform::LogWarning("replace: %s is not the launcher of the launcher map, left in place",
                           newFile.c_str());
    }
  }
  // Both lists are applied even when the launcher copy was refused or not asked for.
  ApplyCefUpdateList();
  ApplyFontUpdateList();
  // Started last, so the program comes up with the files already copied. An empty program starts
  // nothing.
  if (!program.empty()) platform::StartProcess(program, {}, "");
}

void DeleteSelfAndExit() {
  // An undetermined path is empty: nothing is deleted then, but the process still exits. Linux
  // lets a running executable be unlinked; its data goes once the process has ended.
  const std::string self = GetLauncherModulePath();
  std::string folder, name;
  // The launcher itself never goes, even when it was started with the verb by hand.
  if (!self.empty() && SplitPath(self, folder, name) && name != kLauncherExeName) {
    ::unlink(self.c_str());
  }
  // _Exit runs neither atexit handlers nor static destructors, so anything that relies on them
  // must be done before this call.
  std::_Exit(0);
}

void ApplyCefUpdateList() {
  const std::string listPath = JoinPath(GetUpdateFolder(), kCefUpdateListName);
  std::vector<std::string> entries;
  if (!JsonToStringList(listPath, entries)) return;
  for (const std::string& entry : entries) {
    // The entries become paths on both sides of the copy, so a name outside "cef/" is skipped and
    // the rest of the list goes on.
    if (!IsRuntimeFileName(entry)) continue;
    const std::string source = JoinPath(GetUpdateFolder(), entry);
    const std::string target = JoinPath(kBaseFolder, entry);
    CreateParentFolder(target);
    // The download is removed only after a copy that returned 0; a failed one leaves its source in
    // the update folder.
    if (CopyFileReplacing(source, target) == 0) RemoveFile(source);
  }
  RemoveFile(listPath);
}

void ApplyFontUpdateList() {
  const std::string listPath = JoinPath(GetUpdateFolder(), kFontUpdateListName);
  std::vector<std::string> entries;
  if (!JsonToStringList(listPath, entries)) return;
  const std::string fonts = platform::FontsFolder();
  // The empty test matters because JoinPath turns an empty folder and "a.ttf" into "/a.ttf".
  const bool haveFolder = !fonts.empty() && platform::EnsureFolder(fonts);
  std::map<std::string, int> failed;
  for (const std::string& entry : entries) {
    if (!IsFontFileName(entry)) continue;
    const std::string source = JoinPath(GetUpdateFolder(), entry);
    // Without a usable fonts folder each accepted entry is recorded as path not found, so failed
    // is not empty and the list file stays.
    const int error = haveFolder ? CopyFileReplacing(source, JoinPath(fonts, entry))
                                 : platform::kErrorPathNotFound;
    if (error != 0) {
      failed[entry] = error;
      continue;
    }
    // A second copy goes beside the launcher. The source has to survive until then, which is why
    // it is removed here and not after the first copy.
    if (CopyFileReplacing(source, JoinPath(kBaseFolder, entry)) == 0) RemoveFile(source);
  }
  if (failed.empty()) RemoveFile(listPath);
}

}  // namespace ktn
