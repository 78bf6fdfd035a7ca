/*
 * Builds the local side of the version comparison and asks the gate where to fetch from. Enter
 * stops a running pre-download, loads the saved version map or queues the files to hash when there
 * is none, and then sends the gate query. Update first works through the queue, which fills the
 * local slot in the session, and then acts on result: 0 means the reply is still awaited, a
 * positive value leads on to the version check, a negative one to the error path. The launcher and
 * game phases differ in folder, map name and reply handler, and share the rest.
 */
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/game_launch.h"

#include <cstdint>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/states/check_version_state.h"
#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/states/gate_reply.h"
#include "Launcher/engine/states/parallel_hashing.h"
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/states/request_remote_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

PrepareState::PrepareState(Engine& engine, UpdatePhase updatePhase) : State(engine, updatePhase) {}

void PrepareState::Enter(State*) {
  LauncherContext& context = engine_.context();
  if (phase == UpdatePhase::Launcher) RequestPublicAddress(context, engine_.downloads());
  StopRunningPreDownload();
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  FindGameWindows(context);
  queue_.clear();
  total_ = 0;
  if (phase == UpdatePhase::Game) {
    PrepareGameFiles();
  } else {
    PrepareLauncherFiles();
  }
  // Cleared before the query goes out, so that a reply which arrives quickly is not overwritten.
  result = 0;
  engine_.downloads().RequestFromGate(BuildGatePath(engine_),
                                      BoundTo(engine_, StateRequestDoneCallback),
                                      UserIdOf(StateType::PrepareState), kGateReplyLimit);
}

// The step is read before the pre-download is stopped, because only a running download has
// transfers to cancel and a wish to remember. A user who had paused it leaves preDownloadWanted
// false, so it is not resumed later. In every other step the state is stopped without a notice
// from here.
void PrepareState::StopRunningPreDownload() {
  LauncherContext& context = engine_.context();
  PreDownloadState* preDownload = engine_.session().preDownloadState.get();
  if (!preDownload) return;
  if (preDownload->step == PreDownloadStep::Download) {
    DownloadManager& manager = engine_.downloads();
    manager.ReportProgressStats("pause");
    manager.CancelAll(DownloadMode::Normal);
    context.flags.preDownloadWanted = !context.flags.preDownloadPaused;
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, static_cast<uint64_t>(-1),
                         static_cast<uint64_t>(-1));
    PostToGameWindows(WM_GAME_PREDOWNLOAD_STATUS, 0,
                      static_cast<uint64_t>(PreDownloadStatus::Paused));
  }
  engine_.StopPreDownloadNow();
}

void PrepareState::Exit(State*) {
  queue_.clear();
  total_ = 0;
}

void PrepareState::OnRequestDone(int code, std::string url, const char* data, int size,
                                 std::string message) {
  if (phase == UpdatePhase::Launcher) {
    OnLauncherGateReply(code, url, data, size, message);
  } else {
    OnGameGateReply(code, url, data, size, message);
  }
  // Runs after the handler, which may have set errorCode. Only when the transfer's own negative
  // code ended up there is the error marked as a transfer error, which makes ErrorKind look it up
  // among the transfer names instead of the file error names.
  if (code < 0 && errorCode == code) errorOrigin = ErrorOrigin::Transfer;
}

void PrepareState::PrepareLauncherFiles() {
  LauncherContext& context = engine_.context();
  if (!IsDirectory(GetUpdateFolder())) CreateDirectories(GetUpdateFolder());
  if (!IsDirectory(GetExceptionFolder())) CreateDirectories(GetExceptionFolder());
  localSlotKey_ = LocalLauncherSlot;
  localMapPath_ = JoinPath(".", kLauncherMapName);
  context.flags.skinArchiveChange = 0;

  VersionMap& local = engine_.session().versionSlots[localSlotKey_];
  if (!LoadVersionMapFile(localMapPath_, local)) {
    baseFolder_ = ".";
    // The fixed names are queued without a look at the disk: HashQueue leaves out whatever cannot
    // be hashed, so a missing font simply has no entry in the slot.
    for (const char* name :
         {kSkinArchiveName, "SourceHanSansCNRegular.ttf", "SourceHanSansCNBold.ttf", "LomaN.ttf",
          "LomaB.ttf", "NotoSansHans-Regular.ttf"}) {
      queue_.push_back(JoinPath(baseFolder_, name));
    }
    ListFilesRecursive(JoinPath(baseFolder_, "cef"), queue_, {});
    total_ = static_cast<int>(queue_.size());
  }

  // The running executable is always compared by its real content.
  const FileHash self = HashRegularFile(JoinPath(".", kLauncherExeName), true);
  // Replaces what a loaded map says about the executable. If it cannot be hashed, the slot keeps
  // what the map gave.
  if (self.hashed) local[kLauncherExeName] = FileEntry{self.md5, self.size};
}

void PrepareState::PrepareGameFiles() {
  LauncherContext& context = engine_.context();
  const std::string gameFolder = context.settings.GetEnvSettings().gamePath;
  // Gives a file that lies there under its remote name a copy under its installed name. A readable
  // installed file is never replaced. This comes before the listing below, so that fresh copies
  // are hashed too.
  for (const auto& [remoteName, installedName] : context.GetFileNameRenames()) {
    const std::string from = JoinPath(gameFolder, remoteName);
    const std::string to = JoinPath(gameFolder, installedName);
    if (IsReadableRegularFile(from) && !IsReadableRegularFile(to)) CopyFileReplacing(from, to);
  }
  localSlotKey_ = LocalGameSlot;
  localMapPath_ = JoinPath(gameFolder, kGameMapName);

  // Emptied first, so that no entry of an earlier check survives into this comparison.
  VersionMap& local = engine_.ResetVersionSlot(localSlotKey_);
  if (!LoadVersionMapFile(localMapPath_, local)) {
    baseFolder_ = gameFolder;
    ListFilesRecursive(gameFolder, queue_, {"save", "update", "exception", "cef_temp"});
    total_ = static_cast<int>(queue_.size());
  }
  remoteMapGiven_ = false;
}

void PrepareState::Update() {
  // A local map cut short by the engine's stop must not be compared with anything.
  if (!HashQueue()) return;
  // With result still 0 neither branch is taken and the next Update looks again. When the map
  // already came with the gate's reply, the separate request for it is skipped.
  if (result > 0) {
    if (remoteMapGiven_) {
      engine_.ChangeState(std::make_unique<CheckVersionState>(engine_, phase));
    } else {
      engine_.ChangeState(std::make_unique<RequestRemoteState>(engine_, phase));
    }
  } else if (result < 0) {
    if (phase == UpdatePhase::Game) {
      engine_.ChangeState(std::make_unique<ExceptionState>(engine_, errorCode, errorTitle,
                                                           errorDetail, true, "", errorOrigin));
    } else {
      // A failed launcher check does not block the player: it moves on to the game, while a failed
      // game check ends in the error box.
      engine_.ChangeState(std::make_unique<EnterGameState>(engine_));
    }
  }
}

// Does all the hashing in one call. The queue is emptied at the start, so later Updates that only
// wait for the gate pass straight through.
bool PrepareState::HashQueue() {
  if (queue_.empty()) return true;
  const std::vector<std::string> paths = std::move(queue_);
  queue_.clear();
  const size_t count = paths.size();
  VersionMap& local = engine_.session().versionSlots[localSlotKey_];
  const std::string base = NormalizePath(baseFolder_, true);

  // The map and the progress messages come out in queue order, as if the files were hashed
  // one by one. The hashing ends early once the engine stops, so an exit never waits for a
  // large file to be read through.
  DownloadManager& manager = engine_.downloads();
  // Told when the figure moves, not for every file.
  uint64_t shown = UINT64_MAX;
  HashFilesInOrder(
      paths,
      [&](size_t i, FileHash& hash) {
        if (!hash.hashed) return;
        // The name as the folder holds it: a backslash in a local name is part of the name.
        std::string relative = paths[i];
        // Keys in the slot are relative to the base folder. A path that does not start with the
        // base keeps its full text as the key.
        if (relative.compare(0, base.size(), base) == 0) relative = relative.substr(base.size());
        local[relative] = FileEntry{std::move(hash.md5), hash.size};
        const size_t left = count - i - 1;
        const float share =
            total_ > 0 ? static_cast<float>(left) / static_cast<float>(total_) : 0.0f;
        // Hashing covers 0 to 90 of the progress bar. With four files the first leaves 3 / 4 and
        // posts 22 (22.5 cut off), the last posts 90. The start value of shown lies outside this
        // range, so the first figure is always sent.
        const auto progress = static_cast<uint64_t>((1.0f - share) * 90.0f);
        if (progress == shown) return;
        shown = progress;
        PostToLauncherWindow(WM_LAUNCHER_PROGRESS, 0, progress);
      },
      &manager.RunningFlag());
  // Asked after the hashing, since a stop in the middle leaves the slot incomplete.
  return manager.IsRunning();
}

}  // namespace ktn
