/*
 * Runs the update through states held in one session: ChangeState exits the current state,
 * publishes the next one for the windows and enters it, while a pre-download can live beside it.
 * Init comes first and Shutdown last, both on Misc like the switches. The version slots and the
 * list of pre-download folders are shared through the session; the methods here fill and prune
 * them and report the outcome by return value. RepairCleanup deletes local files, then starts a
 * new game check.
 */
#include "Launcher/engine/engine.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/version_text.h"
#include "Launcher/engine/context_settings.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/version_texts.h"
#include "Platform/base/clock.h"

namespace ktn {

namespace {

class MonotonicClock : public EngineClock {
 public:
  uint32_t TickCount32() const override { return platform::TickCount32(); }
};

}  // namespace

// Built on the first call and kept until program exit, as an Engine needs a clock that outlives
// it.
const EngineClock& MonotonicEngineClock() {
  static const MonotonicClock clock;
  return clock;
}

Engine::Engine(LauncherContext& context, DownloadManager& downloads, const EngineClock& clock)
    : context_(context), downloads_(downloads), clock_(clock) {}

// A session still holding states here was never shut down; its states go without Exit.
Engine::~Engine() = default;

void Engine::Init() {
  CheckOnThread(ThreadId::Misc);
  StartDownloadManager(context_, downloads_);

  context_.flags.launcherReplaced = false;
  context_.flags.updatePromptArmed = true;
  context_.flags.runtimeUpdatePending = false;
  context_.flags.fontUpdatePending = false;
  context_.flags.skinArchiveChange = 0;
  context_.flags.languageChanged = false;
  context_.flags.launchAfterCheck = false;

  for (const char* key : VersionSlotKeys) ResetVersionSlot(key);

  session_.preDownloadFolders.clear();
  ListSubfolders(GetPreDownloadFolder(), session_.preDownloadFolders);

  LoadLauncherVersion(context_);
  LoadGameVersion(context_);
}

void Engine::Shutdown() {
  CheckOnThread(ThreadId::Misc);
  // Transfers are cancelled first, before the states that use them leave.
  downloads_.Shutdown();

  if (session_.currentState) {
    session_.currentState->Exit(nullptr);
    session_.currentState.reset();
    PublishCurrentState(StateType::NoState, UpdatePhase::Launcher);
  }

  // The pre-download leaves without Exit: its transfers were cancelled above.
  if (session_.preDownloadState) {
    session_.preDownloadState.reset();
    PublishNoPreDownload();
  }

  for (const char* key : VersionSlotKeys) session_.versionSlots.erase(key);
}

void Engine::ChangeState(std::unique_ptr<State> next) {
  CheckOnThread(ThreadId::Misc);
  State* current = session_.currentState.get();
  if (!current && !next) return;
  // A repeated request, such as a second game check while the game-phase PrepareState is current,
  // ends here; next is destroyed without Enter.
  if (current && next && current->GetTypeId() == next->GetTypeId() &&
      current->phase == next->phase) {
    return;
  }
  // The old state stays alive until the new one has entered: Enter may look at it.
  std::unique_ptr<State> previous = std::move(session_.currentState);
  // During Exit the session has no current state. previous is freed when this function returns, so
  // a state that switches away from itself must not use its members after the call.
  if (previous) previous->Exit(next.get());
  State* entered = next.get();
  session_.currentState = std::move(next);
  if (entered) {
    // Published before Enter, so a switch made from inside Enter publishes later and its values
    // stand.
    PublishCurrentState(entered->GetTypeId(), entered->phase);
  } else {
    PublishCurrentState(StateType::NoState, UpdatePhase::Launcher);
  }
  if (entered) entered->Enter(previous.get());
}

void Engine::StartPreDownloadNow() {
  CheckOnThread(ThreadId::Misc);
  if (session_.preDownloadState) return;
  session_.preDownloadState = std::make_unique<PreDownloadState>(*this);
  session_.preDownloadState->Enter(nullptr);
}

void Engine::StopPreDownloadNow() {
  CheckOnThread(ThreadId::Misc);
  if (!session_.preDownloadState) return;
  session_.preDownloadState->Exit(nullptr);
  std::unique_ptr<PreDownloadState> stopped = std::move(session_.preDownloadState);
  PublishNoPreDownload();
}

VersionMap& Engine::ResetVersionSlot(const std::string& key) {
  VersionMap& map = session_.versionSlots[key];
  // Emptied in place: references to the slot stay valid until Shutdown erases it.
  map.clear();
  return map;
}

bool Engine::LoadLocalGameMap() {
  const std::string folder = context_.settings.GetEnvSettings().gamePath;
  // An empty folder would name the root.
  const std::string path = folder.empty() ? std::string() : JoinPath(folder, kGameMapName);
  return LoadVersionMapFile(path, session_.versionSlots[LocalGameSlot]);
}

int Engine::LoadPreDownloadMap() {
  const std::string version = context_.texts.preDownloadVersion.Get();
  if (version.empty()) return -1;
  const std::vector<std::string>& folders = session_.preDownloadFolders;
  if (std::find(folders.begin(), folders.end(), version) == folders.end()) return 1;
  // The returns above leave the slot's earlier content alone; from here on a failure loses it.
  VersionMap& map = ResetVersionSlot(LocalPreDownloadSlot);
  std::string text;
  const std::string path = PreDownloadFile(version, kPreDownloadMapName);
  if (path.empty() || !ReadWholeFile(path, text) || !ParseVersionMap(text, map).Ok()) return 1;
  // On a mismatch the parsed map stays in the slot, so callers must go by the return code.
  return GetVersionMapVersion(map) == version ? 0 : 1;
}

int Engine::PrunePreDownloadFolders() {
  std::vector<std::string>& folders = session_.preDownloadFolders;
  // An empty list gives 0 even when the installed version is empty or malformed.
  if (folders.empty()) return 0;
  const std::string local = context_.texts.localGameVersion.Get();
  if (local.empty()) return -1;
  if (!IsGameVersionText(local)) return -2;
  std::vector<std::string> kept;
  for (const std::string& name : folders) {
    // Only folders named as a game version are judged; any other name is left on disk.
    int order = 0;
    if (!CompareGameVersions(name, local, order)) continue;
    std::string folder;
    if (order > 0) {
      kept.push_back(name);
    } else if (JoinUnderBase(GetPreDownloadFolder(), name, folder)) {
      // Reached for an equal version (order 0) as well as an older one. The join must succeed
      // first, so a name it refuses deletes nothing.
      DeleteFolderTree(folder);
    }
  }
  // Skipped names leave the list too: with one newer folder, one equal to the installed version
  // and one foreign name, only the newer is kept and 1 is returned.
  folders = std::move(kept);
  return static_cast<int>(folders.size());
}

void Engine::RepairCleanup() {
  // Without a game folder there is nothing of the game to forget (and "/" is no game folder).
  const std::string gamePath = context_.settings.GetEnvSettings().gamePath;
  if (!gamePath.empty()) {
    // File names are appended directly to this path, so it needs its closing separator.
    const std::string gameFolder = NormalizePath(gamePath, true);
    for (const auto& [key, onDisk] : context_.GetFileNameRenames()) RemoveFile(gameFolder + onDisk);
    RemoveFile(gameFolder + kGameMapName);
  }
  // The per-user cache lives in the home folder; a link there is removed, never followed.
  if (const char* home = std::getenv("HOME"); home && *home) {
    const std::string cache = JoinPath(home, ".tovpc");
    if (IsDirectory(cache)) DeleteFolderTree(cache);
  }
  // launch is false already, so launchAfterCheck ends false whatever the server settings say.
  StartCheck(false, true);
}

}  // namespace ktn
