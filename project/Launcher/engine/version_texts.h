// The installed versions' texts in the context, read from their version maps, and the files
// that tell an unfinished update or pre-download. The loaders run on Misc (and on Main while
// the game folder is stored); the queries also run on Main, so they read only guarded values
// and the file system.
#pragma once

#include <string>

namespace ktn {

class LauncherContext;

// The launcher's version from its map beside it ("1.0.0" without one).
void LoadLauncherVersion(LauncherContext& context);
// The installed game's version, also as the target and as display text ("" without a map).
void LoadGameVersion(LauncherContext& context);
// The same for the version text of the game's map as ReadVersionMapVersion gave it.
void SetGameVersion(LauncherContext& context, const std::string& version);
// An installed game version that differs from the target version.
bool IsGameUpdatePending(const LauncherContext& context);
// The temporary map of the pre-download of preDownloadVersion exists.
bool HasUnfinishedPreDownload(const LauncherContext& context);
// The game folder holds the temporary map of an interrupted update.
bool HasTmpVersionMap(const LauncherContext& context);
// A file of the pre-download folder of a version; "" when the version is no folder name.
std::string PreDownloadFile(const std::string& version, const std::string& name);

}  // namespace ktn
