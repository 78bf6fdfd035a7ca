#include "Launcher/windows/skin_resources_loader.h"

#include <cstdlib>

#include "Launcher/core/embedded_resources.h"
#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"
#include "Platform/base/log.h"
#include "Platform/ui/skin_resources.h"

namespace ktn {

void LoadSkinResourcesFrom(std::string_view embedded) {
  ui::ResourceArchive& archive = ui::SkinResources().Archive();
  const std::string delivered = JoinPath(".", kSkinArchiveName);
  if (IsReadableRegularFile(delivered)) {
    archive.Close();
    const std::string copy = JoinPath(GetUpdateFolder(), kSkinArchiveCopyName);
    if (CopyFileReplacing(delivered, copy) == 0) {
      if (archive.OpenFile(copy) == ui::kArchiveOk) return;
      // A damaged delivery must not leave the launcher without any skin.
      platform::LogWarning("launcher: %s is not a readable archive; using the built-in skin",
                           kSkinArchiveName);
    }
  }
  archive.Close();
  if (!embedded.empty()) archive.OpenMemory(embedded.data(), embedded.size());
}

void LoadSkinResources() {
  std::string_view embedded;
  if (!FindEmbeddedResource(kEmbeddedSkinArchiveName, embedded)) embedded = {};
  LoadSkinResourcesFrom(embedded);
}

void LauncherContext::RepairCleanup() {
  // Without a game folder there is nothing of the game to forget (and "/" is no game folder).
  const std::string gamePath = GetEnvSettings().gamePath;
  if (!gamePath.empty()) {
    const std::string gameFolder = NormalizePath(gamePath, true);
    for (const auto& [key, onDisk] : GetFileNameRenames()) RemoveFile(gameFolder + onDisk);
    RemoveFile(gameFolder + kGameMapName);
  }
  // The per-user cache lives in the home folder; a link there is removed, never followed.
  if (const char* home = std::getenv("HOME"); home && *home) {
    const std::string cache = JoinPath(home, ".tovpc");
    if (IsDirectory(cache)) DeleteFolderTree(cache);
  }
  StartCheck(false, true);
}

}  // namespace ktn
