// The showing on Main of the boxes that any thread asks for: the owner is looked up, the box
// is made from the request and shown over it, and its answer reaches the request's callback.
#pragma once

#include <memory>

#include "Launcher/core/window_port.h"

namespace ui {
class Window;
}

namespace ktn {

class LauncherContext;

// The window a request is shown over: the one it names (its owner holds that window's
// GetWeakFlag()), else the main window that the context knows; null when that window does
// not exist (any more).
ui::Window* FindRequestOwner(const LauncherContext& context, bool hasOwner,
                             const std::weak_ptr<void>& owner);

// A box that cannot be shown (no owner, no window) is answered 0 like a dismissed one, so the
// asking side never waits for ever; the "a box is open" flag is cleared unless another box
// is open.
void ShowMessageBoxRequest(LauncherContext& context, MessageBoxRequest request);
// An options box that cannot be shown answers nothing, as when it is left with Esc: its
// options are choices only the user makes.
void ShowOptionsBoxRequest(const LauncherContext& context, OptionsBoxRequest request);

}  // namespace ktn
