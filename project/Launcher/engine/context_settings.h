// The launcher's settings as the engine applies them: the download manager's options and
// events, and the changes of the settings window.
#pragma once

#include <cstdint>

#include "Launcher/core/launcher_context.h"
#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

// The receive cap of a download mode: its speed setting when its switch is on, else none.
int64_t SpeedLimitOf(const EnvSettings& settings, DownloadMode mode);
// The hosts of setting.json (else the build's), the telemetry endpoints, "dltrace.log" in the
// save folder and the speed limits.
TransferOptions TransferOptionsOf(const LauncherContext& context);
// Inits the download manager with the context's options; its byte counts, speed and pause
// reach the main window, its download record is the install log's. Misc.
void StartDownloadManager(LauncherContext& context);

}  // namespace ktn
