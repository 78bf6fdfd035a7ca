// Which skin archive the UI resources read, and the settings window's repair.
#pragma once

#include <string_view>

namespace ktn {

// The name under which the executable carries its skin archive.
inline constexpr char kEmbeddedSkinArchiveName[] = "RESOURCES/129";

// Opens the skin archive for the UI resources: "resources.zip" beside the launcher, through a
// copy in the update folder so the file itself can be replaced while the launcher runs;
// else the archive built into the executable.
void LoadSkinResources();
// The same with the built-in archive given (empty when there is none).
void LoadSkinResourcesFrom(std::string_view embedded);

}  // namespace ktn
