/*
 * Finds the row of a caption key in a small table and sends four telemetry events from it; a key
 * without a row sends nothing.
 */
#include "Launcher/windows/game_click_events.h"

#include "Launcher/core/launcher_context.h"
#include "Launcher/engine/telemetry.h"

namespace ktn {
namespace {

struct ClickAction {
  const char* captionKey;
  const char* actionId;
  const char* actionName;
  const char* word;
};

constexpr ClickAction kClickActions[] = {
    {"STRING_GET_GAME", "14", "click_launch_download_game", "install"},
    {"STRING_START_GAME", "18", "click_launch_play_game", "play"},
    {"STRING_DOWNLOAD_CONTINUE", "16", "click_launch_continue_download_game", "continue"},
    {"STRING_UPDATE_GAME", "20", "click_launch_update_game", "update"},
};

}  // namespace

bool SendGameClickEvents(LauncherContext& context, const std::string& captionKey) {
  for (const ClickAction& action : kClickActions) {
    if (captionKey != action.captionKey) continue;
    // Each event takes its own column: "STRING_START_GAME" sends id "18", then
    // "click_launch_play_game", then the word "play" in both the UI-click and the launcher event.
    SendLauncherDetailEvent(context, std::string(action.actionId), "", "", "");
    SendActivityCallback(context, action.actionName, "", "", "");
    SendUiClickEvent(context, "click_button", action.word);
    SendLauncherEvent(context, "", "", "", "", action.word, false);
    return true;
  }
  return false;
}

}  // namespace ktn
