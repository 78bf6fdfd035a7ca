// The launcher's own fonts folder, registering fonts with the running process, and asking
// fontconfig whether a face is really there.
#pragma once

#include <string>

namespace platform {

// $XDG_DATA_HOME/fonts/ktn-launcher ($HOME/.local/share when XDG_DATA_HOME is not an
// absolute path); fontconfig's default configuration scans it for every later program.
// "" when neither variable gives a folder.
std::string FontsFolder();

// Makes the font file usable in this process at once (other programs see it when
// fontconfig next scans the folder). False when fontconfig found no font in it.
bool AddFontToProcess(const std::string& path);

// A face is "Family" or "Family Bold"; true when fontconfig's best match for it (bold or
// italic as asked, or as the name says) belongs to that family, not to a substitute.
bool IsFontFaceAvailable(const std::string& face, bool bold, bool italic);

}  // namespace platform
