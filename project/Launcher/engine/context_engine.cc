// The engine's members of LauncherContext: the state switch, the version slots, the version
// texts and the pre-download folders. All run on Misc; IsGameUpdatePending,
// HasUnfinishedPreDownload and HasTmpVersionMap are also called on Main, so they read only
// guarded values and the file system.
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

namespace ktn {

namespace {

// "" when no game folder is set: joining onto an empty folder would name the root.
std::string GameFile(const LauncherContext& context, const std::string& name) {
  const std::string folder = context.GetEnvSettings().gamePath;
  return folder.empty() ? std::string() : JoinPath(folder, name);
}

// A file of the pre-download folder of a version; "" when the version is no folder name.
std::string PreDownloadFile(const std::string& version, const std::string& name) {
  std::string folder;
  if (!IsGameVersionText(version) || !JoinUnderBase(GetPreDownloadFolder(), version, folder)) {
    return std::string();
  }
  return JoinPath(folder, name);
}

}  // namespace

void LauncherContext::ChangeState(State* next) {
  State* current = currentState;
  if (!current && !next) return;
  if (current && next && current->GetTypeId() == next->GetTypeId() &&
      current->phase == next->phase) {
    delete next;
    return;
  }
  if (current) current->Exit(next);
  currentState = next;
  if (next) {
    PublishCurrentState(next->GetTypeId(), next->phase);
  } else {
    PublishCurrentState(StateType::NoState, UpdatePhase::Launcher);
  }
  if (next) next->Enter(current);
  delete current;
}

VersionMap& LauncherContext::ResetVersionSlot(const std::string& key) {
  VersionMap& map = versionSlots[key];
  map.clear();
  return map;
}

void LauncherContext::LoadLauncherVersion() {
  std::string version;
  ReadVersionMapVersion(JoinPath(".", kLauncherMapName), version, "1.0.0");
  launcherVersion.Set(version);
}

void LauncherContext::LoadGameVersion() {
  std::string version;
  const std::string path = GameFile(*this, kGameMapName);
  if (!path.empty()) ReadVersionMapVersion(path, version, "");
  std::string display;
  if (!version.empty()) FormatGameVersion(version, display);
  localGameVersion.Set(version);
  targetGameVersion.Set(version);
  gameVersionDisplay.Set(display);
}

bool LauncherContext::IsGameUpdatePending() const {
  const std::string local = localGameVersion.Get();
  const std::string target = targetGameVersion.Get();
  return !local.empty() && !target.empty() && local != target;
}

bool LauncherContext::LoadLocalGameMap() {
  std::string error;
  return LoadVersionMapFile(GameFile(*this, kGameMapName), versionSlots[LocalGameSlot], error);
}

int LauncherContext::LoadPreDownloadMap() {
  const std::string version = preDownloadVersion.Get();
  if (version.empty()) return -1;
  if (std::find(preDownloadFolders.begin(), preDownloadFolders.end(), version) ==
      preDownloadFolders.end()) {
    return 1;
  }
  VersionMap& map = ResetVersionSlot(LocalPreDownloadSlot);
  std::string text;
  std::string error;
  const std::string path = PreDownloadFile(version, kPreDownloadMapName);
  if (path.empty() || !ReadWholeFile(path, text) || !ParseVersionMap(text, map, error)) return 1;
  return GetVersionMapVersion(map) == version ? 0 : 1;
}

int LauncherContext::PrunePreDownloadFolders() {
  if (preDownloadFolders.empty()) return 0;
  const std::string local = localGameVersion.Get();
  if (local.empty()) return -1;
  if (!IsGameVersionText(local)) return -2;
  std::vector<std::string> kept;
  for (const std::string& name : preDownloadFolders) {
    // Only folders named as a game version are judged; any other name is left on disk.
    int order = 0;
    if (!CompareGameVersions(name, local, order)) continue;
    std::string folder;
    if (order > 0) {
      kept.push_back(name);
    } else if (JoinUnderBase(GetPreDownloadFolder(), name, folder)) {
      DeleteFolderTree(folder);
    }
  }
  preDownloadFolders = std::move(kept);
  return static_cast<int>(preDownloadFolders.size());
}

bool LauncherContext::HasUnfinishedPreDownload() const {
  return IsReadableRegularFile(PreDownloadFile(preDownloadVersion.Get(), kTmpPreDownloadMapName));
}

bool LauncherContext::HasTmpVersionMap() const {
  return IsReadableRegularFile(GameFile(*this, kTmpGameMapName));
}

}  // namespace ktn
