#include "Launcher/engine/states/apply_update_state.h"
#include "Launcher/engine/engine.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdint>
#include <functional>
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
#include "Launcher/core/name_checks.h"
#include "Launcher/core/patch_suffix.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/replace_step.h"
#include "Launcher/core/version_text.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/cross_thread_requests.h"
#include "Launcher/engine/patch/patcher.h"
#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/states/file_holders_check.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/version_texts.h"
#include "Platform/base/clock.h"
#include "Platform/base/error_codes.h"

namespace ktn {

namespace {

// Relative to the working directory, like the "." paths of the other launcher steps.
constexpr char kLauncherFolder[] = ".";

// Tests only that the path resolves: a link to a missing target counts as absent, an unreadable
// file as present.
bool Exists(const std::string& path) {
  return ::access(path.c_str(), F_OK) == 0;
}

void Trace(Engine& engine, const std::string& line) {
  engine.downloads().AppendTrace(line + "\n");
}

void Wait(int ms) {
  std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

// Keys may contain folders, such as "cef/locales/a.pak", and a new version may bring folders that
// do not exist yet.
void CreateParentFolder(const std::string& path) {
  std::string folder, name;
  if (SplitPath(path, folder, name) && !IsDirectory(folder)) CreateDirectories(folder);
}

// Rebuilds target from old and the patch, and checks it against the entry: a patch that
// runs through but gives other bytes must not be placed. 0 or a patch error code.
int ApplyPatch(Engine& engine, const std::string& oldFile, const std::string& target,
               const std::string& patchFile, const FileEntry& entry) {
  int code = 0;
  if (engine.context().flags.patchOption == 1) {
    if (PatchFileInMemory(oldFile, target, patchFile, entry.size) != 0) {
      code = kPatchErrorInMemoryFailed;
    }
  } else {
    int detail = 0;
    if (PatchFileStreaming(oldFile, target, patchFile, entry.size, detail,
                           &engine.context().flags.exitRequested) != 0) {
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

std::string FailedTransfer(const std::string& path, int code) {
  return path + "(" + TransferErrorKindName(code) + ")";
}

// Moves (else copies) source over destination, with the waits and the one shut-down of the
// file's holders of a game apply. The run bits go on source first, so the file never stands
// in destination's place without them: a program's (a download as its check left it has them
// already), and those of the file it replaces. 0 or the last Win32 error.
int PlaceGameFile(ApplyUpdateState& state, const std::string& key, const std::string& source,
                  const std::string& destination, const std::string& gameFolder,
                  bool asDownloaded) {
  if (!asDownloaded) GrantRunBit(source, false);
  // Where no file is replaced, none has run bits to keep: one call places the file.
  if (MoveFileWhereNone(source, destination)) return 0;
  if (HasRunBit(destination)) GrantRunBit(source, true);
  int attempt = 0;
  for (;;) {
    if (attempt > 0) Wait(kPlaceRetryWaitMs);
    int error = MoveFileReplacing(source, destination);
    if (error == 0) return 0;
    attempt += 1;
    Trace(state.engine(), "apply move failed file=" + key + ";attempt=" + std::to_string(attempt) +
                              ";err=" + std::to_string(error));
    error = CopyFileReplacing(source, destination);
    if (error == 0) {
      RemoveFile(source);
      return 0;
    }
    Trace(state.engine(), "apply copy failed file=" + key + ";attempt=" + std::to_string(attempt) +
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

// Whether a file whose patch failed with code is fetched whole instead. Not when the file
// is in use, the disk is full or memory ran out (the whole file would fail the same way), or
// the launcher is ending.
bool FetchWholeAfter(Engine& engine, int code) {
  switch (code) {
    case platform::kErrorSharingViolation:
    case platform::kErrorLockViolation:
    case platform::kErrorHandleDiskFull:
    case platform::kErrorDiskFull:
    case platform::kErrorNotEnoughMemory:
    case platform::kErrorOutOfMemory:
    case kPatchLoopCancelled:
      return false;
    default:
      return !engine.context().flags.exitRequested;
  }
}

// Applies one game file; true when it is in place.
bool ApplyGameFile(ApplyUpdateState& state, const std::string& key, const std::string& gameFolder,
                   const std::string& updateFolder, const VersionMap& update,
                   const VersionMap& patches, bool usePatches,
                   const std::map<std::string, std::string>& renames) {
  const std::string source = JoinPath(updateFolder, key);
  const std::string destination = JoinPath(gameFolder, key);
  // The files of one folder come one after another: the folder is looked for once.
  std::string folder, name;
  if (SplitPath(destination, folder, name) && folder != state.lastFolder) {
    if (!IsDirectory(folder)) CreateDirectories(folder);
    state.lastFolder = folder;
  }
  const auto rename = renames.find(key);
  const std::string installed =
      rename != renames.end() ? JoinPath(gameFolder, rename->second) : std::string();
  FileEntry target;
  const auto whole = state.wholeFetches.find(key);
  const auto listed = update.find(key);
  if (whole != state.wholeFetches.end()) {
    target = whole->second;
  } else if (listed != update.end()) {
    target = listed->second;
  }
  // Checked by its download against this entry, and untouched since.
  const CheckedFile* checked = whole == state.wholeFetches.end() && listed != update.end()
                                   ? FindCheckedFile(state.checkedDownloads, listed->second)
                                   : nullptr;

  // A file placed before an interruption, but not yet recorded, is already right: patching
  // it again would spoil it.
  bool inPlace = false;
  bool asDownloaded = false;
  if (usePatches && patches.count(key) && whole == state.wholeFetches.end()) {
    inPlace = IsFileAtEntry(destination, target);
    if (!inPlace) {
      const std::string patchFile = source + GetPatchSuffix();
      const std::string oldFile = installed.empty() ? destination : installed;
      const int code = ApplyPatch(state.engine(), oldFile, source, patchFile, target);
      if (code != 0) {
        Trace(state.engine(),
              "apply patch failed file=" + key +
                  ";type=" + std::to_string(state.engine().context().flags.patchOption.load()) +
                  ";err=" + std::to_string(code));
        if (code == platform::kErrorSharingViolation || code == platform::kErrorLockViolation) {
          state.filesOccupied = true;
        }
        // The old file was changed or deleted, or is already newer than the patch's base: the
        // same patch would fail at every retry, so the file comes whole.
        if (FetchWholeAfter(state.engine(), code) && state.FetchWhole(key, target)) {
          RemoveFile(patchFile);
          return false;
        }
        state.failedFiles.push_back(Failed(key, code));
        return false;
      }
    }
  } else if (checked && IsStillAsChecked(source, *checked)) {
    // As its download left it: placed as it is.
    asDownloaded = true;
  } else if (!Exists(source)) {
    inPlace = IsFileAtEntry(destination, target);
  } else if (!IsFileAtEntry(source, target)) {
    // A file taken over from elsewhere or spoiled since its download is never placed; the
    // next run fetches it again.
    Trace(state.engine(), "apply md5 failed file=" + key);
    RemoveFile(source);
    state.failedFiles.push_back(FailedTransfer(key, DownloadResult::Md5Mismatch));
    return false;
  }

  if (!inPlace) {
    const int error = PlaceGameFile(state, key, source, destination, gameFolder, asDownloaded);
    if (error != 0) {
      state.failedFiles.push_back(Failed(key, error));
      return false;
    }
  }
  state.placedFiles.insert(key);

  if (!installed.empty()) {
    const int error = CopyFileReplacing(destination, installed);
    if (error != 0) {
      if (error == platform::kErrorSharingViolation || error == platform::kErrorLockViolation) {
        state.filesOccupied = true;
      }
      Trace(state.engine(),
            "apply special copy failed file=" + key + ";err=" + std::to_string(error));
      state.failedFiles.push_back(Failed(key, error));
      return false;
    }
  }
  return true;
}

// The files of the map to commit that are not in the game folder as it says: missing or of
// another size, or, placed by an earlier run and not seen by this one, of other content.
std::vector<std::pair<std::string, FileEntry>> FindWrongFiles(const ApplyUpdateState& state,
                                                              const VersionMap& map,
                                                              const std::string& gameFolder) {
  // Only the names this run did not place are looked up here.
  std::set<std::string> earlier;
  for (const std::string& path : state.applyList.fileList) {
    if (!state.placedFiles.count(path)) earlier.insert(path);
  }
  std::vector<std::pair<std::string, FileEntry>> wrong;
  for (const auto& [path, entry] : map) {
    // The game's copy of the launcher is never placed.
    if (path == "version" || path == kLauncherExeName) continue;
    const std::string file = JoinPath(gameFolder, path);
    const bool seen = state.placedFiles.count(path) > 0;
    if (GetFileSize(file) != entry.size ||
        (!seen && earlier.count(path) && !IsFileAtEntry(file, entry))) {
      wrong.emplace_back(path, entry);
    }
  }
  return wrong;
}

}  // namespace

namespace {

bool ReadFileState(const std::string& path, CheckedFile& file) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  file.size = st.st_size;
  file.device = st.st_dev;
  file.inode = st.st_ino;
  file.modifiedNs = static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  file.changedNs = static_cast<int64_t>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return true;
}

}  // namespace

bool RecordCheckedFile(const std::string& path, const FileEntry& entry, CheckedFile& file) {
  return IsRegularFile(path) && StepBackModificationTime(path) &&
         RecordDownloadedFile(path, entry, file);
}

bool RecordDownloadedFile(const std::string& path, const FileEntry& entry, CheckedFile& file) {
  if (!ReadFileState(path, file)) return false;
  file.entry = &entry;
  return true;
}

bool IsStillAsChecked(const std::string& path, const CheckedFile& file) {
  CheckedFile now;
  return ReadFileState(path, now) && now.size == file.size && now.device == file.device &&
         now.inode == file.inode && now.modifiedNs == file.modifiedNs &&
         now.changedNs == file.changedNs;
}

namespace {

bool ByEntry(const CheckedFile& a, const CheckedFile& b) {
  return std::less<const FileEntry*>()(a.entry, b.entry);
}

}  // namespace

void SortCheckedFiles(std::vector<CheckedFile>& files) {
  std::sort(files.begin(), files.end(), ByEntry);
}

const CheckedFile* FindCheckedFile(const std::vector<CheckedFile>& files, const FileEntry& entry) {
  CheckedFile key;
  key.entry = &entry;
  const auto it = std::lower_bound(files.begin(), files.end(), key, ByEntry);
  return it != files.end() && it->entry == &entry ? &*it : nullptr;
}

// The size is compared first, so a file of the wrong length is turned down without being read. An
// entry without an md5 cannot be confirmed and gives false.
bool IsFileAtEntry(const std::string& path, const FileEntry& entry) {
  if (entry.md5.empty() || GetFileSize(path) != entry.size) return false;
  std::string hex;
  int64_t count = 0;
  return ComputeFileMd5(path, entry.md5, hex, count);
}

void ApplyUpdateState::Enter(State*) {
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  result = 0;
  engine_.context().flags.exitRequested = false;
  if (phase == UpdatePhase::Launcher) {
    ApplyLauncherUpdate(*this);
    return;
  }
  LauncherContext& context = engine_.context();
  const std::string target = context.texts.targetGameVersion.Get();
  if (ReadApplyList(JoinPath(GetUpdateFolder(), kApplyListName), applyList) &&
      applyList.version != target) {
    applyList.fileList.clear();
  }
  applyList.version = target;
  pendingFiles.clear();
  for (const auto& [path, entry] : engine_.session().versionSlots[UpdateGameSlot]) {
    if (path != kLauncherExeName) pendingFiles.push_back(path);
  }
  // A file to apply again is not in place until it is.
  const std::set<std::string> pending(pendingFiles.begin(), pendingFiles.end());
  auto& placed = applyList.fileList;
  placed.erase(std::remove_if(placed.begin(), placed.end(),
                              [&](const std::string& path) { return pending.count(path) > 0; }),
               placed.end());
  totalFiles = static_cast<int>(pendingFiles.size());
  listedFiles = 0;
  failedFiles.clear();
  filesOccupied = false;
  holdersTried = false;
  holderNames.clear();
  lastProgress = 0;
  PostToLauncherWindow(WM_LAUNCHER_PROGRESS, 0, 0);
}

void ApplyUpdateState::Update() {
  LauncherContext& context = engine_.context();
  if (phase != UpdatePhase::Launcher) {
    if (result == 0) {
      ApplyGameUpdateSlice(*this);
    } else if (result > 0) {
      engine_.ChangeState(std::make_unique<EnterGameState>(engine_));
    } else {
      engine_.ChangeState(std::make_unique<ExceptionState>(engine_, errorCode, errorTitle,
                                                           errorDetail, true, extraText));
    }
    return;
  }
  if (result == 0) {
    // The files fetched whole are all in: the launcher's files are applied once more.
    if (launcherPassDue && fetchesRunning == 0) {
      launcherPassDue = false;
      ApplyLauncherUpdate(*this);
    }
    return;
  }
  if (context.flags.skinArchiveChange != 0) {
    result = 0;
    ReloadSkinResources(engine_.context(), [this] { EnterReadyState(engine_); });
    return;
  }
  engine_.ChangeState(std::make_unique<EnterGameState>(engine_));
}

void ApplyUpdateState::Exit(State*) {
  totalFiles = 0;
  pendingFiles.clear();
}

bool ApplyUpdateState::FetchWhole(const std::string& path, const FileEntry& entry) {
  if (wholeFetches.count(path) || !IsMd5Text(entry.md5) || entry.size < 0 ||
      entry.size > INT32_MAX) {
    return false;
  }
  wholeFetches[path] = entry;
  const std::string target = JoinPath(NormalizePath(GetUpdateFolder(), false), path);
  // Whatever a failed patch left there is no part of the file.
  RemoveFile(target);
  RemoveFile(target + ".cfg");
  CreateParentFolder(target);
  Trace(engine_, "apply fetch whole file=" + path);
  fetchesRunning += 1;
  engine_.downloads().FetchFromContent(path, target, entry.md5, static_cast<int>(entry.size),
                                       BoundTo(engine_, StateFileDoneCallback),
                                       BoundTo(engine_, StateProgressCallback),
                                       UserIdOf(StateType::ApplyUpdateState));
  return true;
}

void ApplyUpdateState::OnFileDownloaded(int code, std::string url, std::string) {
  if (!wholeFetches.count(url)) return;
  fetchesRunning -= 1;
  // The launcher phase finds each file, or its absence, in its next pass.
  const bool game = phase != UpdatePhase::Launcher;
  if (code >= 0) {
    if (game) pendingFiles.push_back(url);
    return;
  }
  Trace(engine_, "apply fetch whole failed file=" + url + ";err=" + std::to_string(code));
  if (game) failedFiles.push_back(FailedTransfer(url, code));
}

void ApplyLauncherUpdate(ApplyUpdateState& state) {
  LauncherContext& context = state.engine().context();
  const std::string updateFolder = NormalizePath(GetUpdateFolder(), false);
  // The pass after the whole fetches handles only the files they brought.
  const bool again = !state.wholeFetches.empty();
  std::vector<std::string>& runtimeFiles = state.runtimeFiles;
  std::vector<std::string>& fontFiles = state.fontFiles;
  std::string& failure = state.launcherFailure;
  if (!again) {
    context.flags.launcherReplaced = false;
    context.flags.runtimeUpdatePending = false;
    context.flags.fontUpdatePending = false;
    RemoveFile(JoinPath(updateFolder, kCefUpdateListName));
    RemoveFile(JoinPath(updateFolder, kFontUpdateListName));
    runtimeFiles.clear();
    fontFiles.clear();
    failure.clear();
  }
  bool fetching = false;

  const VersionMap& update = state.engine().session().versionSlots[UpdateLauncherSlot];
  const VersionMap& patches = state.engine().session().versionSlots[LauncherPatchSlot];
  const bool usePatches = context.flags.patchOption > 0 && !patches.empty();
  for (const auto& [key, entry] : update) {
    if (again && !state.wholeFetches.count(key)) continue;
    const std::string source = JoinPath(updateFolder, key);
    const std::string destination = JoinPath(kLauncherFolder, key);
    CreateParentFolder(destination);
    // A file of this update already placed before an interruption needs nothing more.
    if (IsFileAtEntry(destination, entry)) continue;
    if (usePatches && patches.count(key) && !state.wholeFetches.count(key)) {
      const std::string patchFile = source + GetPatchSuffix();
      const int code = ApplyPatch(state.engine(), destination, source, patchFile, entry);
      if (code != 0) {
        // As in the game phase: the same patch would fail at every start.
        if (FetchWholeAfter(state.engine(), code) && state.FetchWhole(key, entry)) {
          RemoveFile(patchFile);
          fetching = true;
          continue;
        }
        failure += " " + key + "(" + std::to_string(code) + ")";
        continue;
      }
    } else if (!IsFileAtEntry(source, entry)) {
      // Missing, or spoiled since its download: nothing of it is placed or left for the
      // replace run, and the next start fetches it again.
      failure += " " + key;
      if (Exists(source)) {
        RemoveFile(source);
        failure += "(" + TransferErrorKindName(DownloadResult::Md5Mismatch) + ")";
      }
      continue;
    }
    if (key == kLauncherExeName) {
      context.flags.launcherReplaced = true;
      context.flags.updatePromptArmed = true;
    } else if (IsRuntimeFileName(key)) {
      runtimeFiles.push_back(key);
      context.flags.runtimeUpdatePending = true;
    } else if (IsFontFileName(key)) {
      fontFiles.push_back(key);
      context.flags.fontUpdatePending = true;
    } else {
      const bool runBit = HasRunBit(destination);
      if (CopyFileReplacing(source, destination) == 0) {
        RemoveFile(source);
        GrantRunBit(destination, runBit);
        if (key == kSkinArchiveName) context.flags.skinArchiveChange = 1;
      } else {
        failure += " " + key;
      }
    }
  }

  if (fetching) {
    state.launcherPassDue = true;
    return;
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
  LoadLauncherVersion(context);
  if (!runtimeFiles.empty()) {
    WriteStringListFile(JoinPath(updateFolder, kCefUpdateListName), runtimeFiles);
  }
  if (!fontFiles.empty())
    WriteStringListFile(JoinPath(updateFolder, kFontUpdateListName), fontFiles);
  // Every patch of the update was applied, also in an earlier pass.
  if (usePatches) {
    for (const auto& [key, entry] : patches) {
      if (update.count(key)) RemoveFile(JoinPath(updateFolder, key) + GetPatchSuffix());
    }
  }
  state.result = 1;
}

void ApplyGameUpdateSlice(ApplyUpdateState& state) {
  LauncherContext& context = state.engine().context();
  const std::string gameFolder = NormalizePath(context.settings.GetEnvSettings().gamePath, false);
  const std::string updateFolder = NormalizePath(GetUpdateFolder(), false);
  const std::map<std::string, std::string> renames = context.GetFileNameRenames();
  const VersionMap& update = state.engine().session().versionSlots[UpdateGameSlot];
  const VersionMap& patches = state.engine().session().versionSlots[GamePatchSlot];
  const bool usePatches = context.flags.patchOption > 0 && !patches.empty();
  // Without a game folder every path would name the file system's root.
  if (gameFolder.empty()) {
    state.pendingFiles.clear();
    state.errorTitle = "Update failed. Please try again.";
    state.errorDetail = " no game folder ";
    state.result = -1;
    return;
  }

  const uint32_t start = state.engine().clock().TickCount32();
  while (!state.pendingFiles.empty() &&
         platform::TicksSince(start, state.engine().clock().TickCount32()) < kApplySliceMs) {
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
      const int percent = static_cast<int>(done);
      if (percent != state.lastProgress) {
        state.lastProgress = percent;
        PostToLauncherWindow(WM_LAUNCHER_PROGRESS, 0, static_cast<uint64_t>(percent));
      }
    }
  }

  const std::string applyListPath = JoinPath(updateFolder, kApplyListName);
  // The patches of the files recorded before are gone already, unless an earlier run ended
  // before it deleted them: the first write of the list deletes those of the whole list.
  const size_t recorded = state.listedFiles;
  UpdateApplyListFile(applyListPath, state.applyList, state.listedFiles);
  if (usePatches) {
    const auto& placed = state.applyList.fileList;
    for (size_t i = std::min(recorded, placed.size()); i < placed.size(); ++i) {
      if (patches.count(placed[i]))
        RemoveFile(JoinPath(updateFolder, placed[i]) + GetPatchSuffix());
    }
  }
  if (!state.pendingFiles.empty() || state.fetchesRunning > 0) return;

  const std::string tmpMap = JoinPath(gameFolder, kTmpGameMapName);
  // The version of the map to commit, as a later start reads it from the committed copy.
  std::string committedVersion;
  if (state.failedFiles.empty()) {
    // Every file of the update is placed: the files fetched again below come with their own
    // entries, so the update's map and its download checks make way for the map to commit.
    state.checkedDownloads = std::vector<CheckedFile>();
    state.engine().ResetVersionSlot(UpdateGameSlot);
    VersionMap next;
    std::string text;
    if (ReadWholeFile(tmpMap, text) && ParseVersionMap(text, next).Ok()) {
      MapTextVersion(text, committedVersion, "");
      text = std::string();
      // A file the apply list counted as placed may have gone since; committed, the map
      // would say it is installed. Each is fetched again once, else the apply fails.
      bool fetching = false;
      const std::vector<std::pair<std::string, FileEntry>> wrong =
          FindWrongFiles(state, next, gameFolder);
      next = VersionMap();
      for (const auto& [path, entry] : wrong) {
        auto& placed = state.applyList.fileList;
        placed.erase(std::remove(placed.begin(), placed.end(), path), placed.end());
        if (state.FetchWhole(path, entry)) {
          fetching = true;
        } else {
          state.failedFiles.push_back(Failed(path, platform::kErrorFileNotFound));
        }
      }
      if (state.applyList.fileList.empty()) {
        RemoveFile(applyListPath);
      } else if (!wrong.empty() || state.listedFiles != state.applyList.fileList.size()) {
        // The names of files to fetch again must not stay listed as placed.
        state.listedFiles = 0;
        UpdateApplyListFile(applyListPath, state.applyList, state.listedFiles);
      }
      if (fetching) return;
    } else {
      state.failedFiles.push_back(Failed(kTmpGameMapName, platform::kErrorFileNotFound));
    }
  }
  if (state.failedFiles.empty()) {
    const std::string gameMap = JoinPath(gameFolder, kGameMapName);
    const int error = CommitVersionMapFile(tmpMap, gameMap);
    if (error != 0) {
      // Every file is in place, but the game's map still names the old version: the launch
      // would refuse it. The apply list and the "tmp_" map stay, so a retry only commits.
      Trace(state.engine(), "apply map commit failed;err=" + std::to_string(error));
      state.errorCode = error;
      state.extraText.clear();
      state.errorTitle = kMapCommitFailedTitle;
      state.errorDetail = MapCommitFailedDetail(gameMap, error);
      state.result = -1;
      return;
    }
    RemoveFile(applyListPath);
    SetGameVersion(context, committedVersion);
    if (!context.settings.GetInstallLog().firstInstall) {
      state.engine().downloads().ReportDownloadStats("23", "apply_update_game_success", false);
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
