// The launcher's five fonts: built into the executable, installed into the launcher's
// fonts folder, registered in the value store and with fontconfig, and the faces that the
// skin's font keywords stand for.
#pragma once

#include <array>
#include <atomic>
#include <map>
#include <string>

#include "Platform/base/guarded.h"

namespace ktn {

inline constexpr int kFontCount = 5;
// Faces as fontconfig knows them: the family, followed by " Bold" for the bold face.
extern const std::array<const char*, kFontCount> FontFamilyNames;
extern const std::array<const char*, kFontCount> FontRegistryNames;
extern const std::array<const char*, kFontCount> FontFileNames;
inline constexpr char kFontRegistryKey[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts";

// The faces behind the skin font keywords, in this order.
enum LauncherFontFace : int {
  kSystemFontNormal,
  kSystemFontBold,
  kSystemFontItalic,
  kButtonFontNormal,
  kButtonFontBold,
  kButtonFontItalic,
  kLauncherFontFaceCount,
};
// Empty until InstallFonts has all fonts in place.
extern platform::Guarded<std::array<std::string, kLauncherFontFaceCount>> LauncherFontFaces;
// Decided once when the UI resources start.
extern std::array<std::atomic<bool>, kLauncherFontFaceCount> LauncherFontAvailable;
extern std::atomic<bool> TextAntiAlias;

// Fills the gaps of the installation: a missing font file is written (atomically) from the
// executable's resources, a missing or different value-store entry is written, and each
// font is made usable in this process. With all five in place: a pending font update is
// applied, the faces are set and TextAntiAlias is decided. 1 then, 0 when it stopped early.
int InstallFonts();

// Removes the value-store entries, then the five font files; each file that could not be
// deleted is recorded with its Win32 error.
void RemoveFonts(std::map<std::string, int>& record);

}  // namespace ktn
