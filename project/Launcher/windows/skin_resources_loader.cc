#include "Launcher/windows/skin_resources_loader.h"

#include "Launcher/core/embedded_resources.h"
#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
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

}  // namespace ktn
