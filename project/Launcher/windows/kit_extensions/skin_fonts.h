// The skin's font keywords "system" and "button", which stand for the launcher's own faces,
// and the check that decides once per process which of those faces can really be used.
#pragma once

#include <functional>
#include <string>

namespace ktn {

// Whether fontconfig (or a test) has a face: "Family" or "Family Bold", bold and italic as
// the font asks.
using FontFaceChecker = std::function<bool(const std::string& face, bool bold, bool italic)>;

// The face that stands in for a launcher face that cannot be used, and for skin fonts that
// no face can be found for.
inline constexpr char kFallbackFontFace[] = "Sans";

// Sets LauncherFontAvailable for each of LauncherFontFaces: true exactly when the face is
// not empty and the checker has it.
void CheckLauncherFontAvailability(const FontFaceChecker& checker);
// The face a skin font uses. "system" and "button" (exact): bold -> the bold face, else not
// italic -> the normal face, else the italic face; a face that is not available gives the
// fallback. Any other name is used unchanged.
std::string MapSkinFontFace(const std::string& face, bool bold, bool italic);
// The family that text drawing asks for: the face without the " Bold" that names the bold
// face (the font's own bold flag gives the weight).
std::string FontFamilyOfFace(const std::string& face);

}  // namespace ktn
