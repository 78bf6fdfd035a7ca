#include "Launcher/engine/states/download_files_state.h"
#include "Launcher/engine/engine.h"

#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/patch_suffix.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/replace_step.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/states/apply_update_state.h"
#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/states/parallel_hashing.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/transfer/resume_info.h"
#include "Platform/base/clock.h"
#include "Platform/base/error_codes.h"

namespace ktn {

namespace {

// What the transfers add to a file's name for its resume file.
constexpr char kResumeFileSuffix[] = ".cfg";

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

// The number after the last ":" of a "...,errno:<n>" text, or 0.
int ErrnoOfMessage(const std::string& message) {
  // For "open:(a.pak) failed,errno:32" the last colon stands before 32, which is returned; a text
  // ending in a colon gives 0.
  const size_t colon = message.rfind(':');
  if (colon == std::string::npos || colon + 1 >= message.size()) return 0;
  return std::atoi(message.c_str() + colon + 1);
}

// The pre-download folder of the target version; "" when the version is no folder name.
std::string PreDownloadFolderOf(const std::string& version) {
  std::string folder;
  if (!IsGameVersionText(version) ||
      !JoinUnderBase(NormalizePath(GetPreDownloadFolder(), false), version, folder)) {
    return std::string();
  }
  return folder;
}

// The files of the update that an interrupted apply already placed in the game folder
// without recording them (the apply step sees that they are right). Only files of the
// entry's size are hashed, on a few threads, with a progress message for each: the window
// still shows the check's page, as the state change is told afterwards.
std::set<std::string> FindPlacedFiles(const VersionMap& update, const VersionMap& patches,
                                      const std::string& gameFolder) {
  std::set<std::string> placed;
  if (gameFolder.empty()) return placed;
  std::vector<const std::pair<const std::string, FileEntry>*> candidates;
  std::vector<std::string> paths;
  // The files of one folder come one after another: in a folder that is not there (a first
  // install) none is looked for.
  std::string lastFolder;
  bool folderExists = true;
  for (const auto& item : update) {
    const std::string path = JoinPath(gameFolder, item.first);
    std::string folder, leaf;
    if (SplitPath(path, folder, leaf) && folder != lastFolder) {
      lastFolder = folder;
      folderExists = IsDirectory(folder);
    }
    if (!folderExists || patches.count(item.first) || GetFileSize(path) != item.second.size) {
      continue;
    }
    candidates.push_back(&item);
    paths.push_back(path);
  }
  const size_t total = paths.size();
  uint64_t shown = 0;
  HashFilesInOrder(paths, [&](size_t i, FileHash& hash) {
    if (hash.hashed && hash.md5 == candidates[i]->second.md5) placed.insert(candidates[i]->first);
    const uint64_t done = i + 1;
    const uint64_t percent = done * 100 / total;
    // Told when the percentage moves (and for the last file), not for every file.
    if (percent == shown && done < total) return;
    shown = percent;
    const uint64_t count = total <= 0xffff ? done | (total << 16) : 0;
    PostToLauncherWindow(WM_LAUNCHER_PROGRESS, count, percent);
  });
  return placed;
}

// The files the launcher phase left in the update folder for the replace run: its runtime
// and font files, as its two lists name them.
std::vector<std::string> LauncherStagedFiles(const std::string& updateFolder) {
  std::vector<std::string> staged;
  for (const char* list : {kCefUpdateListName, kFontUpdateListName}) {
    std::vector<std::string> names;
    if (JsonToStringList(JoinPath(updateFolder, list), names)) {
      staged.insert(staged.end(), names.begin(), names.end());
    }
  }
  return staged;
}

// The first two names where one file of the batch would land on another, on the other's
// resume file ("<name>.cfg", beside it in the update folder) or on a file already taken.
bool FindCollision(const std::vector<std::string_view>& names,
                   const std::vector<std::string>& taken, std::string& first, std::string& second) {
  // Keys view the names and the resume names kept beside them: a large update's names are
  // not copied twice over.
  std::vector<std::string> resumeNames;
  resumeNames.reserve(names.size());
  std::unordered_map<std::string_view, std::string_view> paths;
  paths.reserve(taken.size() + 2 * names.size());
  for (const std::string& name : taken) paths.emplace(name, name);
  for (const std::string_view name : names) {
    resumeNames.push_back(std::string(name) + kResumeFileSuffix);
    for (const std::string_view path : {name, std::string_view(resumeNames.back())}) {
      const auto [it, added] = paths.emplace(path, name);
      if (!added) {
        first = std::string(it->second);
        second = std::string(name);
        return true;
      }
    }
  }
  return false;
}

}  // namespace

void OnPreDownloadCloseNotice(int) {
  PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 0, 0);
}

void DownloadFilesState::Enter(State*) {
  if (phase == UpdatePhase::Launcher) {
    QueueDownloads();
    return;
  }
  // A first install patches nothing: there is no installed version to probe for.
  if (engine_.context().texts.localGameVersion.Get().empty()) {
    QueueDownloads();
    return;
  }
  // With no content host the probe cannot run at all; going on would count an update that
  // fetched nothing as complete.
  if (!engine_.downloads().ProbeContent(BuildPatchPath(kPatchProbeName),
                                        BoundTo(engine_, StateProbeDoneCallback),
                                        UserIdOf(StateType::DownloadFilesState))) {
    result = -1;
    errorCode = DownloadResult::NoHost;
    errorOrigin = ErrorOrigin::Transfer;
    errorTitle = "ProbeRange URL is empty";
    errorDetail = BuildPatchPath(kPatchProbeName);
  }
}

void DownloadFilesState::OnProbeDone(int code, std::string url, bool exists, std::string message) {
  if (code < 0) {
    result = -1;
    errorCode = code;
    errorOrigin = ErrorOrigin::Transfer;
    errorTitle = std::move(message);
    errorDetail = std::move(url);
    return;
  }
  SetPatchSuffixSwitch(!exists);
  QueueDownloads();
}

void DownloadFilesState::QueueDownloads() {
  LauncherContext& context = engine_.context();
  const bool game = phase != UpdatePhase::Launcher;
  const VersionMap& update =
      engine_.session().versionSlots[game ? UpdateGameSlot : UpdateLauncherSlot];
  const VersionMap& patches =
      engine_.session().versionSlots[game ? GamePatchSlot : LauncherPatchSlot];
  const bool usePatches = context.flags.patchOption > 0 && !patches.empty();
  const std::string gameFolder = NormalizePath(context.settings.GetEnvSettings().gamePath, false);
  const std::set<std::string> placed =
      game ? FindPlacedFiles(update, usePatches ? patches : VersionMap(), gameFolder)
           : std::set<std::string>();
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  result = 0;

  DownloadManager& manager = engine_.downloads();
  manager.CancelAll(DownloadMode::Normal);

  const std::string updateFolder = NormalizePath(GetUpdateFolder(), false);
  const std::string preDownloadFolder = PreDownloadFolderOf(context.texts.targetGameVersion.Get());

  bool reuse = false;
  if (game && !preDownloadFolder.empty()) {
    reuse = IsDirectory(preDownloadFolder);
    if (Exists(JoinPath(preDownloadFolder, kTmpPreDownloadMapName))) {
      ShowMessageBox("STRING_ERROR_NOTICE", "STRING_ERROR_DLC_CLOSE", "", "STRING_CONFIRM",
                     OnPreDownloadCloseNotice, false);
    }
  }

  manager.ResetSpeedStats();
  fileCount = 0;
  doneCount = 0;
  queued_ = true;
  // The map's entries, and a patch's name and entry, by reference: a large update is not
  // copied once more.
  struct Item {
    const std::pair<const std::string, FileEntry>* file;
    const std::pair<const std::string, FileEntry>* patch;
    std::string patchName;
    const std::string& name() const { return patch ? patchName : file->first; }
    const FileEntry& fetched() const { return patch ? patch->second : file->second; }
  };
  std::vector<Item> items;
  for (const auto& member : update) {
    const std::string& path = member.first;
    // The launcher's own new executable waits in the update folder under this name for the
    // replace run; the game's copy of it is never placed anyway.
    if (game && path == kLauncherExeName) continue;
    if (placed.count(path)) continue;
    Item item{&member, nullptr, std::string()};
    if (usePatches) {
      auto patch = patches.find(path);
      if (patch != patches.end()) {
        item.patch = &*patch;
        item.patchName = path + GetPatchSuffix();
      }
    }
    // Transfers count in signed 32 bits; a larger size would pass as an empty file.
    const int64_t size = item.fetched().size;
    if (size < 0 || size > INT32_MAX) {
      result = -1;
      errorTitle = "File too large";
      errorDetail = path;
      continue;
    }
    items.push_back(std::move(item));
  }
  std::vector<std::string_view> names;
  names.reserve(items.size());
  for (const Item& item : items) names.push_back(item.name());
  std::string first, second;
  // The game's files never overwrite what the launcher's replace run is to install.
  const std::vector<std::string> taken =
      game ? LauncherStagedFiles(updateFolder) : std::vector<std::string>();
  if (FindCollision(names, taken, first, second)) {
    // Fetched side by side, one would overwrite the other or be taken for its resume file.
    result = -1;
    errorTitle = "Load Failed:file names collide in the update";
    errorDetail = first + "\n" + second;
    items.clear();
  }
  int64_t total = 0;
  waiting_.clear();
  fed_ = 0;
  updateFolder_ = updateFolder;
  checked_.clear();
  checked_.reserve(items.size());
  std::string lastFolder;
  bool folderExists = true;
  names = std::vector<std::string_view>();
  for (const Item& item : items) {
    const std::string& name = item.name();
    const FileEntry& fetched = item.fetched();
    const std::string target = JoinPath(updateFolder, name);
    if (reuse && ReusePreDownloaded(preDownloadFolder, updateFolder, name, fetched.md5)) {
      continue;
    }
    fileCount += 1;
    total += fetched.size;
    // A file with something of it on disk is queued at once, as its bytes already there
    // count before the download's clock starts; any other waits for its turn. Nothing is
    // in a folder that is not there, and the files of one folder come one after another.
    std::string folder, leaf;
    if (SplitPath(target, folder, leaf) && folder != lastFolder) {
      lastFolder = folder;
      folderExists = IsDirectory(folder);
    }
    if (folderExists && (Exists(target) || Exists(target + kResumeFileSuffix))) {
      fed_ += 1;
      manager.FetchFromContent(
          item.patch ? BuildPatchPath(name) : name, target, fetched.md5,
          static_cast<int>(fetched.size), BoundTo(engine_, StateFileDoneCallback),
          BoundTo(engine_, StateProgressCallback), UserIdOf(StateType::DownloadFilesState));
      continue;
    }
    waiting_.push_back(WaitingFile{item.file, item.patch});
  }
  manager.StartBatch(total);
  PostToLauncherWindow(WM_LAUNCHER_DOWNLOAD_BYTES, static_cast<uint64_t>(manager.TotalBytes()),
                       static_cast<uint64_t>(manager.DownloadedBytes()));
  FeedDownloads();
}

void DownloadFilesState::FeedDownloads() {
  DownloadManager& manager = engine_.downloads();
  while (!waiting_.empty() && result >= 0 && fed_ - doneCount < kFilesAhead) {
    const WaitingFile next = waiting_.front();
    waiting_.pop_front();
    fed_ += 1;
    const std::string& path = next.file->first;
    const std::string name = next.patch ? path + GetPatchSuffix() : path;
    const FileEntry& entry = next.patch ? next.patch->second : next.file->second;
    manager.FetchFromContent(
        next.patch ? BuildPatchPath(name) : path, JoinPath(updateFolder_, name), entry.md5,
        static_cast<int>(entry.size), BoundTo(engine_, StateFileDoneCallback),
        BoundTo(engine_, StateProgressCallback), UserIdOf(StateType::DownloadFilesState));
  }
}

bool DownloadFilesState::ReusePreDownloaded(const std::string& preDownloadFolder,
                                            const std::string& updateFolder,
                                            const std::string& name, const std::string& md5) {
  // The md5 becomes a file name: anything but a digest text is not looked for.
  if (!IsMd5Text(md5)) return false;
  // Pre-downloaded files are stored under their digest, not their path, so the lookup needs
  // nothing but the md5.
  const std::string stored = JoinPath(preDownloadFolder, md5);
  if (!IsReadableRegularFile(stored)) return false;
  // A ".cfg" resume file beside the stored file marks it as unfinished.
  const bool complete = !Exists(stored + ".cfg");
  const std::string target = JoinPath(updateFolder, name);
  const std::string targetResume = target + ".cfg";

  if (Exists(target)) {
    // The target already has a download of this same content under way. A finished stored file
    // replaces it, while an unfinished one is no reason to give up the target's own progress.
    if (CheckResumeMd5(target, md5)) {
      if (!complete) return false;
      RemoveFile(target);
      // A target without a resume file is left as it is, and the caller queues the normal download
      // for it.
      RemoveFile(targetResume);
    } else if (!Exists(targetResume)) {
      return false;
    } else {
      // The resume file belongs to other content, so both go; resuming on top of them would mix
      // two versions.
      RemoveFile(target);
      RemoveFile(targetResume);
    }
  } else {
    std::string folder, file;
    if (SplitPath(target, folder, file) && !IsDirectory(folder)) CreateDirectories(folder);
    // A resume file without its data file would describe bytes that are not there.
    RemoveFile(targetResume);
  }

  if (complete) {
    // A finished file is copied, not moved, so the pre-download folder keeps its own.
    if (CopyFileReplacing(stored, target) != 0) return false;
    // Always checked: a run that ended before the resume file was first written leaves a
    // short file that only its digest tells apart.
    std::string hex;
    int64_t count = 0;
    if (ComputeFileMd5(target, md5, hex, count)) return true;
    RemoveFile(target);
    return false;
  }
  // Data and resume file have to travel together, each moved or, failing that, copied. The false
  // result makes the caller queue the download, which picks up from them.
  if (MoveFileReplacing(stored, target) != 0) CopyFileReplacing(stored, target);
  if (MoveFileReplacing(stored + ".cfg", targetResume) != 0) {
    CopyFileReplacing(stored + ".cfg", targetResume);
  }
  return false;
}

void DownloadFilesState::OnFileDownloaded(int code, std::string url, std::string message) {
  if (code >= 0) {
    doneCount += 1;
    // A patch is checked again once applied; a whole game file only needs to be as it came.
    if (phase == UpdatePhase::Launcher || updateFolder_.empty()) return;
    const VersionMap& update = engine_.session().versionSlots[UpdateGameSlot];
    const auto entry = update.find(url);
    CheckedFile checked;
    // An empty file is made, not fetched, so nothing compared it with its md5.
    if (entry != update.end() && entry->second.size > 0 &&
        RecordDownloadedFile(JoinPath(updateFolder_, url), entry->second, checked)) {
      checked_.push_back(checked);
    }
    return;
  }
  result = -1;
  errorCode = code;
  errorOrigin = ErrorOrigin::Transfer;
  errorTitle = message;
  errorDetail = url;
  const int error = ErrnoOfMessage(message);
  if (message.find("failed,errno:") != std::string::npos &&
      (error == platform::kErrorSharingViolation || error == platform::kErrorLockViolation)) {
    const size_t open = message.find("open:(");
    const size_t close = message.rfind(") failed");
    std::string shown = message;
    if (open != std::string::npos && close != std::string::npos && close > open + 6) {
      shown = message.substr(open + 6, close - open - 6);
    }
    extraText = GetOccupiedText();
    errorDetail = shown + "(" + ErrorKindName(error) + ")";
    errorTitle.clear();
  } else if (message.find("errno:") != std::string::npos &&
             (error == platform::kErrorDiskFull || error == platform::kErrorHandleDiskFull)) {
    // A full disk is told as such, not as a failed transfer.
    errorCode = error;
    errorOrigin = ErrorOrigin::System;
  }
}

void DownloadFilesState::Update() {
  LauncherContext& context = engine_.context();
  if (result < 0) {
    if (phase == UpdatePhase::Launcher) {
      engine_.ChangeState(std::make_unique<EnterGameState>(engine_));
    } else {
      engine_.ChangeState(std::make_unique<ExceptionState>(
          engine_, errorCode, errorTitle, errorDetail, true, extraText, errorOrigin));
    }
    return;
  }
  FeedDownloads();
  if (!queued_ || doneCount < fileCount) return;
  DownloadManager& manager = engine_.downloads();
  manager.ReportProgressStats("done");
  if (phase != UpdatePhase::Launcher) {
    if (context.settings.GetInstallLog().firstInstall) {
      manager.ReportDownloadStats("17", "download_game_finish", true);
    } else {
      manager.ReportDownloadStats("22", "update_game_finish", true);
    }
  }
  auto apply = std::make_unique<ApplyUpdateState>(engine_, phase);
  SortCheckedFiles(checked_);
  apply->checkedDownloads = std::move(checked_);
  engine_.ChangeState(std::move(apply));
}

void DownloadFilesState::Exit(State*) {
  fileCount = 0;
  doneCount = 0;
  waiting_.clear();
  checked_.clear();
}

}  // namespace ktn
