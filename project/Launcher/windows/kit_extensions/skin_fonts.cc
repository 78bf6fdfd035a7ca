/*
 * Turns a skin's font request into a face that can be used. CheckLauncherFontAvailability has to
 * run first, because MapSkinFontFace trusts the LauncherFontAvailable flags it fills;
 * FontFamilyOfFace then trims the result for drawing.
 */
#include "Launcher/windows/kit_extensions/skin_fonts.h"

#include "Launcher/core/fonts.h"

namespace ktn {

void CheckLauncherFontAvailability(const FontFaceChecker& checker) {
  const auto faces = LauncherFontFaces.Get();
  for (int i = 0; i < kLauncherFontFaceCount; ++i) {
    const bool bold = i == kSystemFontBold || i == kButtonFontBold;
    const bool italic = i == kSystemFontItalic || i == kButtonFontItalic;
    // The order matters: an empty face or an empty checker ends the test before the call. Without
    // a checker every flag becomes false and both keywords give the fallback.
    LauncherFontAvailable[i] = !faces[i].empty() && checker && checker(faces[i], bold, italic);
  }
}

std::string MapSkinFontFace(const std::string& face, bool bold, bool italic) {
  int first = -1;
  if (face == "system") {
    first = kSystemFontNormal;
  } else if (face == "button") {
    first = kButtonFontNormal;
  } else {
    return face;
  }
  // The faces lie in the order normal, bold, italic; bold wins over italic.
  const int index = first + (bold ? 1 : (italic ? 2 : 0));
  if (!LauncherFontAvailable[index]) return kFallbackFontFace;
  return LauncherFontFaces.Get()[index];
}

std::string FontFamilyOfFace(const std::string& face) {
  constexpr char kBold[] = " Bold";
  constexpr size_t kBoldLength = sizeof(kBold) - 1;
  // "Family Bold" (11 characters) loses 5 and gives "Family". The strict comparison keeps a face
  // that is only " Bold" from becoming an empty family.
  if (face.size() > kBoldLength &&
      face.compare(face.size() - kBoldLength, kBoldLength, kBold) == 0) {
    return face.substr(0, face.size() - kBoldLength);
  }
  return face;
}

}  // namespace ktn
