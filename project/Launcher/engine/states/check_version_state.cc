#include "Launcher/engine/states/check_version_state.h"
#include "Launcher/engine/engine.h"

#include <algorithm>
#include <string>
#include <utility>

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/cross_thread_requests.h"
#include "Launcher/engine/states/apply_update_state.h"
#include "Launcher/engine/states/download_files_state.h"
#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/states/request_patch_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/version_texts.h"

namespace ktn {

namespace {

std::string ApplyListPath() {
  return JoinPath(GetUpdateFolder(), kApplyListName);
}

bool UsesPatchList(Engine& engine, const std::string& version) {
  return engine.context().flags.patchOption > 0 && !version.empty();
}

// After the free-space question was answered with "continue": the game update goes on
// without a second check, with the update slot as it now stands.
void ContinueAfterDiskCheck(Engine& engine, const std::string& version) {
  LauncherContext& context = engine.context();
  context.flags.errorShown = false;
  if (UsesPatchList(engine, version)) {
    engine.ChangeState(std::make_unique<RequestPatchState>(engine, UpdatePhase::Game));
  } else {
    engine.ChangeState(std::make_unique<DownloadFilesState>(engine, UpdatePhase::Game));
  }
}

}  // namespace

void CheckVersionState::Enter(State*) {
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  LauncherContext& context = engine_.context();
  if (phase == UpdatePhase::Game) {
    localSlotKey_ = LocalGameSlot;
    remoteSlotKey_ = RemoteGameSlot;
    updateSlotKey_ = UpdateGameSlot;
    const std::string folder = context.settings.GetEnvSettings().gamePath;
    remoteMapPath_ = JoinPath(folder, kTmpGameMapName);
    localMapPath_ = JoinPath(folder, kGameMapName);
  } else {
    localSlotKey_ = LocalLauncherSlot;
    remoteSlotKey_ = RemoteLauncherSlot;
    updateSlotKey_ = UpdateLauncherSlot;
    remoteMapPath_ = JoinPath(".", kTmpLauncherMapName);
    localMapPath_ = JoinPath(".", kLauncherMapName);
  }
  deleteList_.clear();
  // The remote map is not looked at again: its entries become the update's.
  DiffVersionMaps(engine_.session().versionSlots[localSlotKey_],
                  std::move(engine_.session().versionSlots[remoteSlotKey_]),
                  engine_.session().versionSlots[updateSlotKey_], deleteList_);
  PostToLauncherWindow(WM_LAUNCHER_PROGRESS, 0, 100);
  result = 1;
}

void CheckVersionState::Exit(State*) {
  deleteList_.clear();
}

void CheckVersionState::Update() {
  if (result == 0) return;
  LauncherContext& context = engine_.context();
  VersionMap& update = engine_.session().versionSlots[updateSlotKey_];

  if (phase == UpdatePhase::Game) {
    // An interrupted update of the same version already placed these files; a list of
    // another version must not skip files of this one.
    ApplyList applied;
    if (ReadApplyList(ApplyListPath(), applied)) {
      if (applied.version == context.texts.targetGameVersion.Get()) {
        const std::string gameFolder = context.settings.GetEnvSettings().gamePath;
        for (const std::string& path : applied.fileList) {
          // One that is gone, cut short or changed since is fetched again: nothing of this
          // run vouches for its content.
          const auto it = update.find(path);
          if (it != update.end() && !gameFolder.empty() &&
              IsFileAtEntry(JoinPath(gameFolder, path), it->second)) {
            update.erase(it);
          }
        }
      } else {
        RemoveFile(ApplyListPath());
      }
    }
  } else {
    const auto skin = std::find(deleteList_.begin(), deleteList_.end(), kSkinArchiveName);
    if (skin != deleteList_.end()) {
      deleteList_.erase(skin);
      const std::string archive = JoinPath(".", kSkinArchiveName);
      if (IsRegularFile(archive) && RemoveFile(archive)) context.flags.skinArchiveChange = -1;
    }
  }

  if (!update.empty()) {
    const std::string version = phase == UpdatePhase::Game ? context.texts.localGameVersion.Get()
                                                           : context.texts.launcherVersion.Get();
    engine_.ResetVersionSlot(phase == UpdatePhase::Game ? GamePatchSlot : LauncherPatchSlot);
    if (phase == UpdatePhase::Game &&
        !context.CheckDiskSpaceBeforeUpdate(
            [this, version](int answer) { OnDiskSpaceAnswer(engine_, version, answer); })) {
      engine_.ChangeState(
          std::make_unique<ExceptionState>(engine_, errorCode, errorTitle, errorDetail, false, ""));
      return;
    }
    StartFetching(version);
    return;
  }
  CommitRemoteMap();
}

void CheckVersionState::StartFetching(const std::string& version) {
  if (UsesPatchList(engine_, version)) {
    engine_.ChangeState(std::make_unique<RequestPatchState>(engine_, phase));
  } else {
    engine_.ChangeState(std::make_unique<DownloadFilesState>(engine_, phase));
  }
}

void CheckVersionState::CommitRemoteMap() {
  LauncherContext& context = engine_.context();
  const int error = CommitVersionMapFile(remoteMapPath_, localMapPath_);
  if (error == 0) {
    if (phase == UpdatePhase::Game) {
      LoadGameVersion(context);
      if (IsRegularFile(ApplyListPath())) RemoveFile(ApplyListPath());
    } else {
      LoadLauncherVersion(context);
    }
  } else if (phase == UpdatePhase::Game) {
    // The installed game would pass for up to date while its map still names the old
    // version: the check fails, and a retry checks again.
    engine_.ChangeState(
        std::make_unique<ExceptionState>(engine_, error, kMapCommitFailedTitle,
                                         MapCommitFailedDetail(localMapPath_, error), true, ""));
    return;
  }
  if (context.flags.skinArchiveChange != 0) {
    result = 0;
    ReloadSkinResources(engine_.context(), [this] { EnterReadyState(engine_); });
    return;
  }
  engine_.ChangeState(std::make_unique<EnterGameState>(engine_));
}

void OnDiskSpaceAnswer(Engine& engine, const std::string& version, int answer) {
  if (answer == 0) return;
  PostTask(ThreadId::Misc, [&engine, version] { ContinueAfterDiskCheck(engine, version); });
}

}  // namespace ktn
