// The engine's members of LauncherContext: the version texts. They run on Misc;
// IsGameUpdatePending, HasUnfinishedPreDownload and HasTmpVersionMap are also called on Main, so
// they read only guarded values and the file system.
#include <algorithm>
#include <utility>
#include <vector>

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/version_text.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/version_texts.h"

namespace ktn {

namespace {

// "" when no game folder is set: joining onto an empty folder would name the root.
std::string GameFile(const LauncherContext& context, const std::string& name) {
  const std::string folder = context.settings.GetEnvSettings().gamePath;
  return folder.empty() ? std::string() : JoinPath(folder, name);
}

}  // namespace

std::string PreDownloadFile(const std::string& version, const std::string& name) {
  std::string folder;
  if (!IsGameVersionText(version) || !JoinUnderBase(GetPreDownloadFolder(), version, folder)) {
    return std::string();
  }
  return JoinPath(folder, name);
}

void LoadLauncherVersion(LauncherContext& context) {
  std::string version;
  ReadVersionMapVersion(JoinPath(".", kLauncherMapName), version, "1.0.0");
  context.texts.launcherVersion.Set(version);
}

void LoadGameVersion(LauncherContext& context) {
  std::string version;
  const std::string path = GameFile(context, kGameMapName);
  if (!path.empty()) ReadVersionMapVersion(path, version, "");
  SetGameVersion(context, version);
}

void SetGameVersion(LauncherContext& context, const std::string& version) {
  std::string display;
  if (!version.empty()) FormatGameVersion(version, display);
  context.texts.localGameVersion.Set(version);
  context.texts.targetGameVersion.Set(version);
  context.texts.gameVersionDisplay.Set(display);
}

bool IsGameUpdatePending(const LauncherContext& context) {
  const std::string local = context.texts.localGameVersion.Get();
  const std::string target = context.texts.targetGameVersion.Get();
  return !local.empty() && !target.empty() && local != target;
}

bool HasUnfinishedPreDownload(const LauncherContext& context) {
  return IsReadableRegularFile(
      PreDownloadFile(context.texts.preDownloadVersion.Get(), kTmpPreDownloadMapName));
}

bool HasTmpVersionMap(const LauncherContext& context) {
  return IsReadableRegularFile(GameFile(context, kTmpGameMapName));
}

}  // namespace ktn
