/*
 * Fetches the patch list from the content hosts into the patch slot of the phase and then moves on
 * to the download. The list is optional: a failed transfer or unreadable text still leads to
 * DownloadFilesState. Only a list with an unsafe path stops the update, through refused_, which
 * Update checks before anything else once a reply is in.
 */
#include "Launcher/engine/states/request_patch_state.h"
#include "Launcher/engine/engine.h"

#include <json/json.h>

#include <string>

#include "Launcher/core/file_names.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/engine/states/download_files_state.h"
#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

namespace {

// The first entry name of a map (either form) that is not a safe relative path.
bool FindUnsafeEntryName(const Json::Value& root, std::string& bad) {
  // Text that is not an object has no names to check and is not refused here.
  if (!root.isObject()) return false;
  // Entries sit either below "list" or directly in the root; in the second form every key of the
  // root is checked.
  const Json::Value* source = &root;
  if (root.isMember("list") && root["list"].isObject()) source = &root["list"];
  for (auto it = source->begin(); it != source->end(); ++it) {
    if (!IsSafeRelativeName(NameFromList(it.name()))) {
      bad = it.name();
      // The name is quoted in the error title, so control characters are masked: a line break in
      // it becomes "?". Bytes from 0x80 up stay, which keeps UTF-8 names readable.
      for (char& c : bad) {
        const unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x20 || u == 0x7f) c = '?';
      }
      return true;
    }
  }
  return false;
}

}  // namespace

void RequestPatchState::Enter(State*) {
  patchSlotKey_ = phase == UpdatePhase::Game ? GamePatchSlot : LauncherPatchSlot;
  engine_.ResetVersionSlot(patchSlotKey_);
  result = 0;
  refused_ = false;
  engine_.downloads().RequestFromContent(BuildPatchPath(kPatchListName),
                                         BoundTo(engine_, StateRequestDoneCallback),
                                         UserIdOf(StateType::RequestPatchState));
}

void RequestPatchState::OnRequestDone(int code, std::string url, const char* data, int size,
                                      std::string) {
  // Here -1 only means that there is no list. Update waits on 0 alone, so both -1 and 1 carry on
  // to the download.
  result = -1;
  if (code < 0) return;
  const std::string body =
      data && size > 0 ? std::string(data, static_cast<size_t>(size)) : std::string();
  VersionMap& slot = engine_.session().versionSlots[patchSlotKey_];
  // A missing or unreadable list only means whole files; a list that names a path outside
  // the product's folder comes from a server that must not be trusted with this update.
  Json::Value root;
  std::string bad;
  // Checked before the slot is filled, so that no entry of a refused list can reach the download.
  if (ParseJson(body, root).Ok() && FindUnsafeEntryName(root, bad)) {
    slot.clear();
    refused_ = true;
    errorTitle = "Load Failed:unsafe file name in patch list: \"" + bad + "\"";
    errorDetail = url;
    return;
  }
  static_cast<void>(ParseVersionMap(body, slot));
  result = 1;
}

void RequestPatchState::Update() {
  if (result == 0) return;
  if (refused_) {
    if (phase == UpdatePhase::Game) {
      engine_.ChangeState(
          std::make_unique<ExceptionState>(engine_, errorCode, errorTitle, errorDetail, true, ""));
    } else {
      engine_.ChangeState(std::make_unique<EnterGameState>(engine_));
    }
    return;
  }
  engine_.ChangeState(std::make_unique<DownloadFilesState>(engine_, phase));
}

}  // namespace ktn
