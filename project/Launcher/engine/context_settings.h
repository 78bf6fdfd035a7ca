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
void StartDownloadManager(LauncherContext& context, DownloadManager& manager);

// The language key of the reason folder cannot be the game folder, or "" when it can. The
// update writes into the game folder from the launcher's "update" folder: a game folder that
// is or lies inside one of the launcher's work folders ("save", "update", "exception",
// "cef", "cef_temp") would have files patched onto themselves and the launcher's own files
// overwritten, and one that holds the launcher's folder lets the game's files reach the
// launcher. The launcher's own folder and the folders below it (the default game folder)
// stay allowed. Both paths are compared as the file system resolves them (links, "..").
std::string GameFolderRefusalKey(const std::string& folder);
// Every way the player sets the game folder passes here: when GameFolderRefusalKey allows
// it, the folder is stored, "EnvConfig.json" saved, the game version read again from it and
// the main window told; "" then, else the refusal's key and nothing changes.
std::string StoreGameFolder(LauncherContext& context, const std::string& folder);

}  // namespace ktn
