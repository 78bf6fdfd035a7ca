/*
 * Fetches the remote version map of the current phase and hands over to the version check. Enter
 * picks the slot, the file and the hosts and starts the download; OnRequestDone parses the reply
 * into the slot, writes it to disk and records the versions it names. Update does nothing until
 * result leaves 0, then changes the state by its sign.
 */
#include "Launcher/engine/request_remote_state.h"

#include <json/json.h>

#include <string>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/window_link.h"
#include "Launcher/engine/check_version_state.h"
#include "Launcher/engine/download_manager.h"
#include "Launcher/engine/enter_game_state.h"
#include "Launcher/engine/exception_state.h"
#include "Launcher/engine/version_maps.h"

void TakeRemoteVersions(int phase, const std::string& mapText) {
  LauncherContext& context = GetLauncherContext();
  if (phase == UpdatePhase::Game) {
    // Read from the parsed slot, not from mapText, so the remote game slot must be filled before
    // this call.
    context.targetGameVersion.Set(GetVersionMapVersion(context.versionSlots[RemoteGameSlot]));
  }
  Json::Value root;
  Json::Value version;
  std::string error;
  if (!ParseJson(mapText, root, error) || !FindJsonMember(root, "version", version)) return;
  std::string text;
  // Both {"version":"1.2"} and {"version":{"md5":"1.2"}} give "1.2". A value of another kind, such
  // as a number, leaves text empty, and the empty text is stored.
  if (version.isString()) {
    text = version.asString();
  } else if (version.isObject()) {
    JsonScalarToText(version["md5"], text);
  }
  context.lastRemoteVersion.Set(text);
}

void RequestRemoteState::Enter(State*) {
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  LauncherContext& context = GetLauncherContext();
  const bool game = phase == UpdatePhase::Game;
  remoteSlotKey_ = game ? RemoteGameSlot : RemoteLauncherSlot;
  remoteMapPath_ = game ? JoinPath(context.GetEnvSettings().gamePath, "tmp_version_map.txt")
                        : JoinPath(".", "tmp_launcher_version_map.txt");
  result = 0;
  DownloadManager& manager = GetDownloadManager();
  // The map comes from the content hosts, while the gate request before it used the directory
  // hosts.
  manager.activeHosts = manager.cdnHosts;
  manager.DownloadMemory(game ? "version_map.txt" : "launcher_version_map.txt", "",
                         StateRequestDoneCallback, StateType::RequestRemoteState);
  // Continues after the 90 that hashing reaches in the state before.
  PostToLauncherWindow(WM_LAUNCHER_PROGRESS, 0, 95);
}

void RequestRemoteState::OnRequestDone(int code, std::string url, const char* data, int size,
                                       std::string message) {
  // Failure is assumed first, so each early return below counts as one; only the last line turns
  // it into success.
  result = -1;
  if (code < 0) {
    errorCode = code;
    errorTitle = "Request Failed:" + message;
    errorDetail = url;
    return;
  }
  // A null or empty reply becomes an empty text and goes through the same parser.
  const std::string body =
      data && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
  std::string error;
  // A map that names a path outside the product's folder is refused here, whole.
  if (!ParseVersionMap(body, GetLauncherContext().versionSlots[remoteSlotKey_], error)) {
    errorTitle = "Load Failed:" + error;
    errorDetail = body;
    return;
  }
  WriteWholeFile(remoteMapPath_, body);
  std::string written;
  // The versions are taken from the file as read back. If it cannot be read, the game phase still
  // gets its target version from the parsed slot, and the last remote version stays as it was.
  if (ReadWholeFile(remoteMapPath_, written)) {
    TakeRemoteVersions(phase, written);
  } else if (phase == UpdatePhase::Game) {
    GetLauncherContext().targetGameVersion.Set(
        GetVersionMapVersion(GetLauncherContext().versionSlots[remoteSlotKey_]));
  }
  result = 1;
}

void RequestRemoteState::Update() {
  if (result == 0) return;
  LauncherContext& context = GetLauncherContext();
  if (result > 0) {
    context.ChangeState(new CheckVersionState(phase));
  } else if (phase == UpdatePhase::Game) {
    context.ChangeState(new ExceptionState(errorCode, errorTitle, errorDetail, true, ""));
  } else {
    context.ChangeState(new EnterGameState());
  }
}
