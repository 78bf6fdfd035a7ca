// Requests that cross from any thread to the engine's thread, and the skin reload that the
// engine asks of the UI thread. The checks themselves are Engine::StartCheck and
// Engine::RestartCheck.
#pragma once

#include <functional>

namespace ktn {

class DownloadManager;
class LauncherContext;

// Pauses every transfer of the manager, or resumes them when they are paused. Posted to Misc.
void TogglePauseDownloads(DownloadManager& manager);

// Runs the window port's skin reload on Main, clears the context's skinArchiveChange, then
// posts continuation to Misc.
void ReloadSkinResources(LauncherContext& context, std::function<void()> continuation);

}  // namespace ktn
