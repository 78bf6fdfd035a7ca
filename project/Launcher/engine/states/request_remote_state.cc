/*
 * Requests the remote version map, checks it, saves it to disk and records its versions, in that
 * order. OnRequestDone sets result to 1 only after all of these steps worked; any early return
 * leaves it at -1 with the error fields filled. Update then goes to the version check, or on
 * failure to the error box (game) or on to the game (launcher). The free functions hold the steps
 * that do not depend on this state, and they share the remote slots of the session.
 */
#include "Launcher/engine/states/request_remote_state.h"
#include "Launcher/engine/engine.h"

#include <string>

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/states/check_version_state.h"
#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

namespace {

// A refused map may be as large as its cap; the error box and the telemetry event keep its
// start, which is enough to tell what the server sent.
constexpr size_t kRefusedMapExcerptBytes = 1024;

}  // namespace

std::string RemoteMapPath(Engine& engine, UpdatePhase phase) {
  if (phase != UpdatePhase::Game) return JoinPath(".", kTmpLauncherMapName);
  const std::string folder = engine.context().settings.GetEnvSettings().gamePath;
  return folder.empty() ? std::string() : JoinPath(folder, kTmpGameMapName);
}

// An empty path, a path that cannot be split and a failed write all end in the same error. A
// folder that could not be created shows up as the failed write.
bool KeepRemoteMap(State& state, const std::string& path, const std::string& mapText) {
  std::string folder, name;
  if (!path.empty() && SplitPath(path, folder, name)) {
    if (!IsDirectory(folder)) CreateDirectories(folder);
    if (WriteWholeFile(path, mapText)) return true;
  }
  // Without it the update could never be committed: nothing is fetched.
  state.errorTitle = "Write Failed:cannot save the version map";
  state.errorDetail = path.empty() ? std::string("no game folder") : path;
  return false;
}

void TakeRemoteVersions(Engine& engine, UpdatePhase phase, const std::string& version) {
  LauncherContext& context = engine.context();
  if (phase == UpdatePhase::Game) {
    // Reads the remote slot, so the map must have been parsed into it before this is called.
    context.texts.targetGameVersion.Set(
        GetVersionMapVersion(engine.session().versionSlots[RemoteGameSlot]));
  }
  context.texts.lastRemoteVersion.Set(version);
}

void RequestRemoteState::Enter(State*) {
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  const bool game = phase == UpdatePhase::Game;
  remoteSlotKey_ = game ? RemoteGameSlot : RemoteLauncherSlot;
  remoteMapPath_ = RemoteMapPath(engine_, phase);
  result = 0;
  engine_.downloads().RequestFromContent(game ? kGameMapName : kLauncherMapName,
                                         BoundTo(engine_, StateRequestDoneCallback),
                                         UserIdOf(StateType::RequestRemoteState));
  // Continues the bar where the hashing in PrepareState ends, at 90.
  PostToLauncherWindow(WM_LAUNCHER_PROGRESS, 0, 95);
}

void RequestRemoteState::OnRequestDone(int code, std::string url, const char* data, int size,
                                       std::string message) {
  result = -1;
  if (code < 0) {
    errorCode = code;
    // Set only on this path: the failures further down are about content or disk, and their codes
    // must not be named as transfer errors.
    errorOrigin = ErrorOrigin::Transfer;
    errorTitle = "Request Failed:" + message;
    errorDetail = url;
    return;
  }
  // Copied by size, so the data needs no terminator. A null pointer or a size of zero gives an
  // empty body, which goes through the same parse check.
  const std::string body =
      data && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
  std::string version;
  // A map that names a path outside the product's folder, a file without its md5 and size,
  // or no version at all is refused here, whole.
  const platform::Result parsed =
      ParseRemoteVersionMap(body, engine_.session().versionSlots[remoteSlotKey_], version, phase);
  if (!parsed.Ok()) {
    errorTitle = "Load Failed:" + parsed.message;
    errorDetail = body.substr(0, kRefusedMapExcerptBytes);
    return;
  }
  // Saved before the versions are taken: if the write fails, the target and last remote versions
  // keep their former values.
  if (!KeepRemoteMap(*this, remoteMapPath_, body)) return;
  TakeRemoteVersions(engine_, phase, version);
  result = 1;
}

// Nothing happens until the reply has set result. A launcher failure goes on to the game without a
// box.
void RequestRemoteState::Update() {
  if (result == 0) return;
  if (result > 0) {
    engine_.ChangeState(std::make_unique<CheckVersionState>(engine_, phase));
  } else if (phase == UpdatePhase::Game) {
    engine_.ChangeState(std::make_unique<ExceptionState>(engine_, errorCode, errorTitle,
                                                         errorDetail, true, "", errorOrigin));
  } else {
    engine_.ChangeState(std::make_unique<EnterGameState>(engine_));
  }
}

}  // namespace ktn
