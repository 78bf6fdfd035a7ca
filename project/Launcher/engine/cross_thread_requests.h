// Requests that cross from any thread to the engine's thread, and the skin reload that the
// engine asks of the UI thread. The checks themselves are Engine::StartCheck and
// Engine::RestartCheck.
#pragma once

#include <functional>

namespace ktn {

// Pauses every transfer, or resumes them when they are paused. Posted to Misc.
void TogglePauseDownloads();

// Runs the window port's skin reload on Main, clears skinArchiveChange, then posts
// continuation to Misc.
void ReloadSkinResources(std::function<void()> continuation);

}  // namespace ktn
