// The process entry of "launcher.exe".
#pragma once

namespace ktn {

int LauncherMain(int argc, char** argv);

// A second start: another launcher holds the instance lock, so its window is woken (shown,
// brought to the front, and the dialog open over it above it). A launcher that is still
// starting has no window yet; then there is nothing to do.
void WakeRunningLauncher();

}  // namespace ktn
