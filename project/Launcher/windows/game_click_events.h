// The telemetry of the player's clicks that install, play, continue or update the game, sent
// by the game button, its automatic start and the install-folder dialog alike.
#pragma once

#include <string>

namespace ktn {

class LauncherContext;

// Sends, in this order, the launcher-detail event, the attribution callback, the UI-click
// event and the queued launcher event of the action that the game button's caption key
// stands for. False, and nothing sent, for a key that stands for no such action.
bool SendGameClickEvents(LauncherContext& context, const std::string& captionKey);

}  // namespace ktn
