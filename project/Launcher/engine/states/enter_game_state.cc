#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/engine.h"

#include <json/json.h>
#include <unistd.h>

#include <utility>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/replace_step.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/game_launch.h"
#include "Launcher/engine/states/gate_reply.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/version_texts.h"
#include "Platform/base/clock.h"
#include "Platform/base/fd_io.h"

namespace ktn {

uint32_t EnterGameState::lastRefreshTick = 0;
uint32_t EnterGameState::lastRecheckTick = 0;
uint32_t EnterGameState::lastPollTick = 0;
bool EnterGameState::refreshedBefore = false;

namespace {

// In hours and minutes: refresh after 8 hours, recheck after 12 hours, poll after 30 minutes plus
// a delay of 1 minute.
constexpr uint32_t kDefaultRefreshMs = 28800000;
constexpr uint32_t kDefaultRecheckMs = 43200000;
constexpr uint32_t kDefaultPollMs = 1800000;
constexpr uint32_t kPollDelayMs = 60000;

uint32_t MinutesOr(int32_t minutes, uint32_t fallback) {
  // A setting of 30 gives 1800000 ms; 0, negative values and 100 or more give the fallback.
  return minutes >= 1 && minutes <= 99 ? static_cast<uint32_t>(minutes) * 60000u : fallback;
}

void StartLauncherReplace() {
  WindowPort* port = GetWindowPort();
  if (!port || !port->CloseMainWindow()) return;
  // The UI loop ends only after this closure, so its clean-up finds nothing left to start.
  StartPendingReplace(port->Context().flags, JoinPath(".", kLauncherExeName));
}

void RequestFromGate(Engine& engine, const std::string& path, size_t maxBytes) {
  engine.downloads().RequestFromGate(path, BoundTo(engine, StateRequestDoneCallback),
                                     UserIdOf(StateType::EnterGameState), maxBytes);
}

// The poll asks the content hosts its own gate replies named: the content hosts of the
// update stay as they are.
void RequestFromNamedContent(Engine& engine, const std::vector<std::string>& named,
                             const std::string& path) {
  engine.downloads().RequestFromNamedContent(named, path, BoundTo(engine, StateRequestDoneCallback),
                                             UserIdOf(StateType::EnterGameState));
}

}  // namespace

void OnLauncherUpdateAnswer(int answer) {
  // Declining leaves the launcher running with the update still waiting.
  if (answer != 0) StartLauncherReplace();
}

void OnForcedLauncherUpdateConfirmed(int) {
  // The answer is ignored: closing the box in whatever way starts the replacement.
  StartLauncherReplace();
}

void EnterReadyState(Engine& engine) {
  engine.ChangeState(std::make_unique<EnterGameState>(engine));
}

void EnterGameState::Enter(State*) {
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  result = 0;
  pollStep = 0;
  gateCdnHosts.clear();
  preDownloadHosts.clear();

  LauncherContext& context = engine_.context();
  const ServerSettings settings = context.settings.serverSettings;
  refreshInterval = MinutesOr(settings.RefreshInterval, kDefaultRefreshMs);
  recheckInterval = MinutesOr(settings.UpdateInterval, kDefaultRecheckMs);
  const uint32_t now = engine_.clock().TickCount32();
  lastRecheckTick = now;
  pollInterval = MinutesOr(settings.UpdateInterval, kDefaultPollMs) + kPollDelayMs;
  // Due at once: the poll is what finds a newer game, however long the machine has been up.
  lastPollTick = platform::TicksBefore(now, pollInterval);

  const bool updateWaiting = context.flags.launcherReplaced || context.flags.runtimeUpdatePending ||
                             context.flags.fontUpdatePending;
  if (updateWaiting && context.flags.updatePromptArmed) {
    context.flags.updatePromptArmed = false;
    PostToLauncherWindow(WM_LAUNCHER_SHOW, 0, 0);
    if (context.flags.forceLauncherUpdate) {
      ShowMessageBox("STRING_UPDATE_NOTICE", "STRING_UPDATE_LAUNCHER", "", "STRING_CONFIRM",
                     OnForcedLauncherUpdateConfirmed, false);
    } else {
      ShowMessageBox("STRING_UPDATE_NOTICE", "STRING_UPDATE_LAUNCHER", "STRING_CANCEL",
                     "STRING_CONFIRM", OnLauncherUpdateAnswer, false);
    }
    return;
  }
  if (context.flags.launchAfterCheck) Launch();
}

void EnterGameState::Launch() {
  LauncherContext& context = engine_.context();
  const std::string gameFolder = context.settings.GetEnvSettings().gamePath;
  std::string md5;
  const int fd = gameFolder.empty()
                     ? -1
                     : platform::OpenRegularFileForReading(JoinPath(gameFolder, kGameMapName));
  int64_t count = 0;
  if (fd < 0 || !ComputeStreamMd5(fd, md5, count)) {
    ShowMessageBox("STRING_ERROR_NOTICE", "STRING_ERROR_CHECK_GAME_FAILED", "", "STRING_CONFIRM",
                   nullptr, false);
    return;
  }
  context.settings.UpdateInstallLog([](InstallLog& log) {
    log.downloadSize = 0;
    log.downloadSpeed = 0;
    log.downloadTime = 0;
  });
  const std::string gameSave = JoinPath(gameFolder, "save");
  if (!IsDirectory(gameSave)) CreateDirectories(gameSave);
  for (const char* name : {kGidFileName, kTransToGameName}) {
    const std::string source = JoinPath(GetSaveFolder(), name);
    if (!IsRegularFile(source)) continue;
    if (CopyFileReplacing(source, JoinPath(gameSave, name)) == 0) RemoveFile(source);
  }
  std::vector<int> slots;
  FindFreeGameSlots(slots);
  if (slots.empty()) {
    ShowMessageBox("STRING_ERROR_NOTICE", "STRING_ERROR_EXCEED_MAX_GAME_INSTANCE", "",
                   "STRING_CONFIRM", nullptr, false);
    return;
  }
  PostToLauncherWindow(WM_LAUNCHER_HIDE, 0, 0);
  LaunchGame(context, md5, slots.front());
  if (context.settings.GetInstallLog().firstInstall) {
    context.settings.UpdateInstallLog([](InstallLog& log) { log.firstInstall = false; });
    context.settings.SaveInstallLog();
  }
}

void EnterGameState::Update() {
  LauncherContext& context = engine_.context();
  DownloadManager& manager = engine_.downloads();
  const uint32_t now = engine_.clock().TickCount32();
  if (!refreshedBefore || platform::TicksSince(lastRefreshTick, now) >= refreshInterval) {
    refreshedBefore = true;
    lastRefreshTick = now;
    PostToLauncherWindow(WM_LAUNCHER_REFRESH, 0, 0);
  }
  if (pollStep != 0) return;
  manager.FlushReports();
  if (pollStep != 0) return;
  if (platform::TicksSince(lastRecheckTick, now) >= recheckInterval) {
    lastRecheckTick = now;
    engine_.RestartCheck();
    return;
  }
  if (platform::TicksSince(lastPollTick, now) < pollInterval) return;
  if (context.texts.localGameVersion.Get().empty()) return;

  lastPollTick = now;
  // The whole poll runs inside this call.
  pollStep = 1;
  RequestFromGate(engine_, BuildPreDownloadGatePath(), kPreDownloadGateReplyLimit);
}

void EnterGameState::OnRequestDone(int code, std::string, const char* data, int size, std::string) {
  if (code < 0) {
    if (pollStep == 1) {
      OnPreDownloadGateReply("{}");
    } else if (pollStep == 5) {
      OnNextPatchList("{}");
    } else {
      pollStep = 0;
    }
    return;
  }
  const std::string body = data && size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
  switch (pollStep) {
    case 1:
      OnPreDownloadGateReply(body);
      return;
    case 2: {
      pollStep = 0;
      if (!ParseGateAddresses(body, gateCdnHosts, preDownloadHosts, preDownloadHosts.empty())
               .Ok()) {
        return;
      }
      pollStep = 3;
      RequestFromNamedContent(engine_, gateCdnHosts, kGameMapName);
      return;
    }
    case 3:
      OnNextVersionMap(body);
      return;
    case 4:
      OnNextRemoteMap(body);
      return;
    case 5:
      OnNextPatchList(body);
      return;
    default:
      return;
  }
}

void EnterGameState::OnPreDownloadGateReply(const std::string& body) {
  pollStep = 0;
  ParsePreDownloadGateReply(body, preDownloadHosts);
  pollStep = 2;
  RequestFromGate(engine_, BuildGatePath(engine_), kGateReplyLimit);
}

void EnterGameState::OnNextVersionMap(const std::string& body) {
  pollStep = 0;
  Json::Value reply, version;
  std::string text;
  if (!ParseJson(body, reply).Ok() || !FindJsonMember(reply, "version", version) ||
      !version.isObject() || !JsonScalarToText(version["md5"], text) || !IsGameVersionText(text)) {
    return;
  }
  LauncherContext& context = engine_.context();
  context.texts.targetGameVersion.Set(text);
  if (IsGameUpdatePending(context)) {
    PostToLauncherWindow(WM_LAUNCHER_REMOTE_VERSION_CHANGED, 0, 0);
  }
  if (engine_.session().preDownloadState || context.flags.preDownloadPaused) return;
  if (!engine_.session().preDownloadFolders.empty() && engine_.PrunePreDownloadFolders() <= 0) {
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 0, 0);
  }
  if (preDownloadHosts.empty()) {
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 0, 0);
    return;
  }
  pollStep = 4;
  RequestFromNamedContent(engine_, preDownloadHosts, kGameMapName);
}

void EnterGameState::OnNextRemoteMap(const std::string& body) {
  pollStep = 0;
  LauncherContext& context = engine_.context();
  VersionMap& remote = engine_.session().versionSlots[RemotePreDownloadSlot];
  if (!ParseVersionMap(body, remote).Ok()) return;
  // The version names the pre-download's folder.
  const std::string version = GetVersionMapVersion(remote);
  if (!IsGameVersionText(version)) return;
  context.texts.preDownloadVersion.Set(version);
  if (ComparePreDownloadVersion(version, context.texts.localGameVersion.Get(),
                                context.texts.targetGameVersion.Get()) != 1) {
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 0, 0);
    return;
  }
  if (context.flags.patchOption > 0) {
    pollStep = 5;
    RequestFromNamedContent(engine_, preDownloadHosts, BuildPatchPath(kPatchListName));
    return;
  }
  PostPreDownloadOffer();
}

void EnterGameState::OnNextPatchList(const std::string& body) {
  pollStep = 0;
  // A list that does not read leaves the slot empty: every file is then fetched whole.
  static_cast<void>(ParseVersionMap(body, engine_.ResetVersionSlot(PreDownloadPatchSlot)));
  PostPreDownloadOffer();
}

void EnterGameState::PostPreDownloadOffer() {
  LauncherContext& context = engine_.context();
  const int stored = engine_.LoadPreDownloadMap();
  if (stored == -1) {
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 0, 0);
    return;
  }
  if (stored == 0) {
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 3, 0);
    return;
  }
  if (context.flags.preDownloadWanted) {
    engine_.StartPreDownload();
    return;
  }
  if (!engine_.LoadLocalGameMap()) {
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 0, 0);
    return;
  }
  VersionMap& update = engine_.ResetVersionSlot(UpdatePreDownloadSlot);
  std::vector<std::string> deleteList;
  DiffVersionMaps(engine_.session().versionSlots[LocalGameSlot],
                  engine_.session().versionSlots[RemotePreDownloadSlot], update, deleteList);
  if (update.empty()) {
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 3, 0);
    return;
  }
  const VersionMap& patches = engine_.session().versionSlots[PreDownloadPatchSlot];
  const bool usePatches = context.flags.patchOption > 0 && !patches.empty();
  int64_t size = 0;
  for (const auto& [path, entry] : update) {
    const auto patch = usePatches ? patches.find(path) : patches.end();
    size += patch != patches.end() ? patch->second.size : entry.size;
  }
  context.flags.preDownloadSize = size;
  PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 1, 0);
}

}  // namespace ktn
