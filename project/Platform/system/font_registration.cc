/*
 * Works out the launcher's fonts folder from the environment and talks to fontconfig's current
 * configuration, which the null arguments select. Fonts added to the process join that
 * configuration, so a later availability check can find them without a scan of the folder.
 */
#include "Platform/system/font_registration.h"

#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <cstdlib>

namespace platform {

std::string FontsFolder() {
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base;
  if (data && data[0] == '/') {
    base = data;
  } else {
    const char* home = std::getenv("HOME");
    if (!home || home[0] != '/') return "";
    base = std::string(home) + "/.local/share";
  }
  return base + "/fonts/ktn-launcher";
}

bool AddFontToProcess(const std::string& path) {
  return FcConfigAppFontAddFile(nullptr, reinterpret_cast<const FcChar8*>(path.c_str())) == FcTrue;
}

bool IsFontFaceAvailable(const std::string& face, bool bold, bool italic) {
  static const char kBold[] = " Bold";
  std::string family = face;
  // The suffix counts only if a family name is left before it: "Example Bold" asks for the family
  // "Example" in bold, whatever the bold argument says.
  if (family.size() > sizeof(kBold) - 1 &&
      family.compare(family.size() - (sizeof(kBold) - 1), std::string::npos, kBold) == 0) {
    family.resize(family.size() - (sizeof(kBold) - 1));
    bold = true;
  }
  if (family.empty()) return false;
  FcPattern* pattern = FcPatternCreate();
  if (!pattern) return false;
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcPatternAddInteger(pattern, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
  FcPatternAddInteger(pattern, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  // Fontconfig expects both substitutions on a pattern before it is matched.
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  // The match is the nearest font there is, even for an unknown family, so getting one proves
  // nothing until the names are compared.
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  bool found = false;
  if (match) {
    FcChar8* name = nullptr;
    // A font can carry several family names, for instance in different languages, and a match on
    // one is enough. The string belongs to the match, so it must be compared before the pattern is
    // destroyed.
    for (int i = 0; !found && FcPatternGetString(match, FC_FAMILY, i, &name) == FcResultMatch;
         ++i) {
      found = strcasecmp(reinterpret_cast<const char*>(name), family.c_str()) == 0;
    }
    FcPatternDestroy(match);
  }
  FcPatternDestroy(pattern);
  return found;
}

}  // namespace platform
