#include "Launcher/engine/states/apply_update_state.h"

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/patch_suffix.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/replace_step.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/cross_thread_requests.h"
#include "Launcher/engine/patch/patcher.h"
#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/states/file_holders_check.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/clock.h"
#include "Platform/base/error_codes.h"

namespace ktn {

namespace {

constexpr char kLauncherFolder[] = ".";

bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

void Trace(const std::string& line) {
  GetDownloadManager().AppendTrace(line + "\n");
}

void Wait(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void CreateParentFolder(const std::string& path) {
  std::string folder, name;
  if (SplitPath(path, folder, name) && !IsDirectory(folder)) CreateDirectories(folder);
}

// Rebuilds target from old and the patch, and checks it against the entry: a patch that
// runs through but gives other bytes must not be placed. 0 or a patch error code.
int ApplyPatch(const std::string& oldFile, const std::string& target, const std::string& patchFile,
               const FileEntry& entry) {
  int code = 0;
  if (GetLauncherContext().patchOption == 1) {
    if (PatchFileInMemory(oldFile, target, patchFile) != 0) code = kPatchErrorInMemoryFailed;
  } else {
    int detail = 0;
    if (PatchFileStreaming(oldFile, target, patchFile, detail,
                           &GetLauncherContext().exitRequested) != 0) {
      // A failure without a detail is still a failed patch.
      code = detail != 0 ? detail : kPatchErrorInMemoryFailed;
    }
  }
  if (code == 0 && !entry.md5.empty()) {
    std::string hex;
    int64_t count = 0;
    if (!ComputeFileMd5(target, entry.md5, hex, count)) code = kPatchErrorInMemoryFailed;
  }
  return code;
}

std::string Failed(const std::string& path, int code) {
  return path + "(" + ErrorKindName(code) + ")";
}

// Moves (else copies) source over destination, with the waits and the one shut-down of the
// file's holders of a game apply. 0 or the last Win32 error.
int PlaceGameFile(ApplyUpdateState& state, const std::string& key, const std::string& source,
                  const std::string& destination, const std::string& gameFolder) {
  int attempt = 0;
  for (;;) {
    if (attempt > 0) Wait(kPlaceRetryWaitMs);
    int error = MoveFileReplacing(source, destination);
    if (error == 0) return 0;
    attempt += 1;
    Trace("apply move failed file=" + key + ";attempt=" + std::to_string(attempt) +
          ";err=" + std::to_string(error));
    error = CopyFileReplacing(source, destination);
    if (error == 0) {
      RemoveFile(source);
      return 0;
    }
    Trace("apply copy failed file=" + key + ";attempt=" + std::to_string(attempt) +
          ";err=" + std::to_string(error));
    const bool denied = error == platform::kErrorAccessDenied;
    const bool inUse =
        error == platform::kErrorSharingViolation || error == platform::kErrorLockViolation;
    if (!denied && !inUse) return error;
    if (attempt < 3) continue;

    if (inUse) state.filesOccupied = true;
    if (state.holdersTried) return error;
    state.holdersTried = true;
    const bool shutDown = ShutDownFileHolders(destination, gameFolder, state.holderNames);
    if (!state.filesOccupied && !shutDown && state.holderNames.empty() && denied) return error;
    state.filesOccupied = true;
    if (!shutDown) return error;
    Wait(kAfterHoldersWaitMs);
    if (MoveFileReplacing(source, destination) == 0) return 0;
    error = CopyFileReplacing(source, destination);
    if (error == 0) RemoveFile(source);
    return error;
  }
}

// Applies one game file; true when it is in place.
bool ApplyGameFile(ApplyUpdateState& state, const std::string& key, const std::string& gameFolder,
                   const std::string& updateFolder, const VersionMap& update,
                   const VersionMap& patches, bool usePatches,
                   const std::map<std::string, std::string>& renames) {
  const std::string source = JoinPath(updateFolder, key);
  const std::string destination = JoinPath(gameFolder, key);
  CreateParentFolder(destination);
  const auto rename = renames.find(key);
  const std::string installed =
      rename != renames.end() ? JoinPath(gameFolder, rename->second) : std::string();
  FileEntry target;
  if (auto it = update.find(key); it != update.end()) target = it->second;

  // A file placed before an interruption, but not yet recorded, is already right: patching
  // it again would spoil it.
  bool inPlace = false;
  if (usePatches && patches.count(key)) {
    inPlace = IsFileAtEntry(destination, target);
    if (!inPlace) {
      const std::string patchFile = source + GetPatchSuffix();
      const std::string oldFile = installed.empty() ? destination : installed;
      const int code = ApplyPatch(oldFile, source, patchFile, target);
      if (code != 0) {
        Trace("apply patch failed file=" + key +
              ";type=" + std::to_string(GetLauncherContext().patchOption.load()) +
              ";err=" + std::to_string(code));
        if (code == platform::kErrorSharingViolation || code == platform::kErrorLockViolation) {
          state.filesOccupied = true;
        }
        state.failedFiles.push_back(Failed(key, code));
        return false;
      }
    }
  } else if (!Exists(source)) {
    inPlace = IsFileAtEntry(destination, target);
  } else if (!IsFileAtEntry(source, target)) {
    // A file taken over from elsewhere or spoiled since its download is never placed; the
    // next run fetches it again.
    Trace("apply md5 failed file=" + key);
    RemoveFile(source);
    state.failedFiles.push_back(Failed(key, DownloadResult::Md5Mismatch));
    return false;
  }

  if (!inPlace) {
    const bool runBit = HasRunBit(destination);
    const int error = PlaceGameFile(state, key, source, destination, gameFolder);
    if (error != 0) {
      state.failedFiles.push_back(Failed(key, error));
      return false;
    }
    GrantRunBit(destination, runBit);
  }

  if (!installed.empty()) {
    const int error = CopyFileReplacing(destination, installed);
    if (error != 0) {
      if (error == platform::kErrorSharingViolation || error == platform::kErrorLockViolation) {
        state.filesOccupied = true;
      }
      Trace("apply special copy failed file=" + key + ";err=" + std::to_string(error));
      state.failedFiles.push_back(Failed(key, error));
      return false;
    }
  }
  return true;
}

}  // namespace

bool IsFileAtEntry(const std::string& path, const FileEntry& entry) {
  if (entry.md5.empty() || GetFileSize(path) != entry.size) return false;
  std::string hex;
  int64_t count = 0;
  return ComputeFileMd5(path, entry.md5, hex, count);
}

void ApplyUpdateState::Enter(State*) {
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  result = 0;
  GetLauncherContext().exitRequested = false;
  if (phase == UpdatePhase::Launcher) {
    ApplyLauncherUpdate(*this);
    return;
  }
  LauncherContext& context = GetLauncherContext();
  const std::string target = context.targetGameVersion.Get();
  if (ReadApplyList(JoinPath(GetUpdateFolder(), kApplyListName), applyList) &&
      applyList.version != target) {
    applyList.fileList.clear();
  }
  applyList.version = target;
  pendingFiles.clear();
  for (const auto& [path, entry] : context.versionSlots[UpdateGameSlot]) {
    if (path != kLauncherExeName) pendingFiles.push_back(path);
  }
  totalFiles = static_cast<int>(pendingFiles.size());
  failedFiles.clear();
  filesOccupied = false;
  holdersTried = false;
  holderNames.clear();
  PostToLauncherWindow(WM_LAUNCHER_PROGRESS, 0, 0);
}

void ApplyUpdateState::Update() {
  LauncherContext& context = GetLauncherContext();
  if (phase != UpdatePhase::Launcher) {
    if (result == 0) {
      ApplyGameUpdateSlice(*this);
    } else if (result > 0) {
      context.ChangeState(new EnterGameState());
    } else {
      context.ChangeState(new ExceptionState(errorCode, errorTitle, errorDetail, true, extraText));
    }
    return;
  }
  if (result == 0) return;
  if (context.skinArchiveChange != 0) {
    result = 0;
    ReloadSkinResources(EnterReadyState);
    return;
  }
  context.ChangeState(new EnterGameState());
}

void ApplyUpdateState::Exit(State*) {
  totalFiles = 0;
  pendingFiles.clear();
}

void ApplyLauncherUpdate(ApplyUpdateState& state) {
  LauncherContext& context = GetLauncherContext();
  const std::string updateFolder = NormalizePath(GetUpdateFolder(), false);
  context.launcherReplaced = false;
  context.runtimeUpdatePending = false;
  context.fontUpdatePending = false;
  RemoveFile(JoinPath(updateFolder, kCefUpdateListName));
  RemoveFile(JoinPath(updateFolder, kFontUpdateListName));
  std::vector<std::string> runtimeFiles, fontFiles, appliedPatches;
  std::string failure;

  const VersionMap& update = context.versionSlots[UpdateLauncherSlot];
  const VersionMap& patches = context.versionSlots[LauncherPatchSlot];
  const bool usePatches = context.patchOption > 0 && !patches.empty();
  for (const auto& [key, entry] : update) {
    const std::string source = JoinPath(updateFolder, key);
    const std::string destination = JoinPath(kLauncherFolder, key);
    CreateParentFolder(destination);
    // A file of this update already placed before an interruption needs nothing more.
    if (IsFileAtEntry(destination, entry)) continue;
    if (usePatches && patches.count(key)) {
      const std::string patchFile = source + GetPatchSuffix();
      const int code = ApplyPatch(destination, source, patchFile, entry);
      if (code != 0) {
        failure += " " + key + "(" + std::to_string(code) + ")";
        continue;
      }
      appliedPatches.push_back(patchFile);
    } else if (!IsFileAtEntry(source, entry)) {
      // Missing, or spoiled since its download: nothing of it is placed or left for the
      // replace run, and the next start fetches it again.
      failure += " " + key;
      if (Exists(source)) {
        RemoveFile(source);
        failure += "(" + std::to_string(DownloadResult::Md5Mismatch) + ")";
      }
      continue;
    }
    if (key == kLauncherExeName) {
      context.launcherReplaced = true;
      context.updatePromptArmed = true;
    } else if (IsRuntimeFileName(key)) {
      runtimeFiles.push_back(key);
      context.runtimeUpdatePending = true;
    } else if (IsFontFileName(key)) {
      fontFiles.push_back(key);
      context.fontUpdatePending = true;
    } else {
      const bool runBit = HasRunBit(destination);
      if (CopyFileReplacing(source, destination) == 0) {
        RemoveFile(source);
        GrantRunBit(destination, runBit);
        if (key == kSkinArchiveName) context.skinArchiveChange = 1;
      } else {
        failure += " " + key;
      }
    }
  }

  if (!failure.empty()) {
    state.errorTitle = "Apply Failed";
    state.errorDetail = failure;
    state.result = -1;
    return;
  }
  // Without the new map every start would fetch these files again.
  const int commitError = CommitVersionMapFile(JoinPath(kLauncherFolder, kTmpLauncherMapName),
                                               JoinPath(kLauncherFolder, kLauncherMapName));
  if (commitError != 0) {
    state.errorTitle = "Apply Failed";
    state.errorDetail =
        std::string(" ") + kLauncherMapName + "(" + std::to_string(commitError) + ")";
    state.result = -1;
    return;
  }
  context.LoadLauncherVersion();
  if (!runtimeFiles.empty()) {
    WriteStringListFile(JoinPath(updateFolder, kCefUpdateListName), runtimeFiles);
  }
  if (!fontFiles.empty())
    WriteStringListFile(JoinPath(updateFolder, kFontUpdateListName), fontFiles);
  for (const std::string& patchFile : appliedPatches) RemoveFile(patchFile);
  state.result = 1;
}

void ApplyGameUpdateSlice(ApplyUpdateState& state) {
  LauncherContext& context = GetLauncherContext();
  const std::string gameFolder = NormalizePath(context.GetEnvSettings().gamePath, false);
  const std::string updateFolder = NormalizePath(GetUpdateFolder(), false);
  const std::map<std::string, std::string> renames = context.GetFileNameRenames();
  const VersionMap& update = context.versionSlots[UpdateGameSlot];
  const VersionMap& patches = context.versionSlots[GamePatchSlot];
  const bool usePatches = context.patchOption > 0 && !patches.empty();
  // Without a game folder every path would name the file system's root.
  if (gameFolder.empty()) {
    state.pendingFiles.clear();
    state.errorTitle = "Update failed. Please try again.";
    state.errorDetail = " no game folder ";
    state.result = -1;
    return;
  }

  const uint32_t start = platform::TickCount32();
  while (!state.pendingFiles.empty() &&
         platform::TicksSince(start, platform::TickCount32()) < kApplySliceMs) {
    const std::string key = state.pendingFiles.front();
    state.pendingFiles.pop_front();
    if (!ApplyGameFile(state, key, gameFolder, updateFolder, update, patches, usePatches,
                       renames)) {
      continue;
    }
    state.applyList.fileList.push_back(key);
    if (state.totalFiles > 0) {
      const float done = 100.0f - static_cast<float>(state.pendingFiles.size()) * 100.0f /
                                      static_cast<float>(state.totalFiles);
      PostToLauncherWindow(WM_LAUNCHER_PROGRESS, 0, static_cast<uint64_t>(static_cast<int>(done)));
    }
  }

  const std::string applyListPath = JoinPath(updateFolder, kApplyListName);
  WriteApplyList(applyListPath, state.applyList);
  if (usePatches) {
    for (const std::string& path : state.applyList.fileList) {
      if (patches.count(path)) RemoveFile(JoinPath(updateFolder, path) + GetPatchSuffix());
    }
  }
  if (!state.pendingFiles.empty()) return;

  if (state.failedFiles.empty()) {
    const std::string gameMap = JoinPath(gameFolder, kGameMapName);
    const int error = CommitVersionMapFile(JoinPath(gameFolder, kTmpGameMapName), gameMap);
    if (error != 0) {
      // Every file is in place, but the game's map still names the old version: the launch
      // would refuse it. The apply list and the "tmp_" map stay, so a retry only commits.
      Trace("apply map commit failed;err=" + std::to_string(error));
      state.errorCode = error;
      state.extraText.clear();
      state.errorTitle = kMapCommitFailedTitle;
      state.errorDetail = MapCommitFailedDetail(gameMap, error);
      state.result = -1;
      return;
    }
    RemoveFile(applyListPath);
    context.LoadGameVersion();
    if (!context.GetInstallLog().firstInstall) {
      GetDownloadManager().ReportDownloadStats("23", "apply_update_game_success", false);
    }
    state.result = 1;
    return;
  }
  if (state.filesOccupied) {
    state.extraText = GetOccupiedText();
    state.errorTitle = state.holderNames;
    std::string detail;
    for (const std::string& entry : state.failedFiles) {
      if (!detail.empty()) detail += "\n";
      detail += entry;
    }
    state.errorDetail = detail;
  } else {
    state.extraText.clear();
    state.errorTitle = "Update failed. Please try again.";
    std::string detail = " ";
    for (const std::string& entry : state.failedFiles) detail += entry + " ";
    state.errorDetail = detail;
  }
  state.result = -1;
}

}  // namespace ktn
