/*
 * Translates the locale named by the environment into a Windows locale identifier. The name is cut
 * into language, region and modifier, and one pass over a fixed table looks for the closest row.
 * An exact row wins at once; otherwise the region's plain row, then the language's main row, then
 * a fixed value for unknown languages.
 */
#include "Platform/system/locale.h"

#include <cstdlib>
#include <cstring>

namespace platform {
namespace {

constexpr uint32_t kEnglishUs = 1033;
constexpr uint32_t kNoIdentifier = 4096;

// One row of the table. Several rows can share a language and region and differ in the modifier
// alone.
struct LocaleId {
  const char* language;
  const char* region;    // "" is the language's main identifier
  const char* modifier;  // sort orders that Windows keeps as identifiers of their own
  uint32_t lcid;
};

// Each language needs a row with an empty region, the fallback for regions that are not listed,
// and each region a row with an empty modifier. No identifier may be 0, since the lookup uses 0
// for "nothing found". Sort variants can add a high part to the plain value: 66567 is 65536 +
// 1031.
constexpr LocaleId kLocales[] = {
    {"ar", "", "", 1025},
    {"ar", "SA", "", 1025},
    {"ar", "IQ", "", 2049},
    {"ar", "EG", "", 3073},
    {"ar", "LY", "", 4097},
    {"ar", "DZ", "", 5121},
    {"ar", "MA", "", 6145},
    {"ar", "TN", "", 7169},
    {"ar", "OM", "", 8193},
    {"ar", "YE", "", 9217},
    {"ar", "SY", "", 10241},
    {"ar", "JO", "", 11265},
    {"ar", "LB", "", 12289},
    {"ar", "KW", "", 13313},
    {"ar", "AE", "", 14337},
    {"ar", "BH", "", 15361},
    {"ar", "QA", "", 16385},
    {"de", "", "", 1031},
    {"de", "DE", "", 1031},
    {"de", "DE", "phonebook", 66567},
    {"de", "CH", "", 2055},
    {"de", "AT", "", 3079},
    {"de", "LU", "", 4103},
    {"de", "LI", "", 5127},
    {"en", "", "", 1033},
    {"en", "US", "", 1033},
    {"en", "GB", "", 2057},
    {"en", "AU", "", 3081},
    {"en", "CA", "", 4105},
    {"en", "NZ", "", 5129},
    {"en", "IE", "", 6153},
    {"en", "ZA", "", 7177},
    {"en", "JM", "", 8201},
    {"en", "BZ", "", 10249},
    {"en", "TT", "", 11273},
    {"en", "ZW", "", 12297},
    {"en", "PH", "", 13321},
    {"en", "IN", "", 16393},
    {"en", "MY", "", 17417},
    {"en", "SG", "", 18441},
    {"es", "", "", 3082},
    {"es", "ES", "", 3082},
    {"es", "ES", "traditional", 1034},
    {"es", "MX", "", 2058},
    {"es", "GT", "", 4106},
    {"es", "CR", "", 5130},
    {"es", "PA", "", 6154},
    {"es", "DO", "", 7178},
    {"es", "VE", "", 8202},
    {"es", "CO", "", 9226},
    {"es", "PE", "", 10250},
    {"es", "AR", "", 11274},
    {"es", "EC", "", 12298},
    {"es", "CL", "", 13322},
    {"es", "UY", "", 14346},
    {"es", "PY", "", 15370},
    {"es", "BO", "", 16394},
    {"es", "SV", "", 17418},
    {"es", "HN", "", 18442},
    {"es", "NI", "", 19466},
    {"es", "PR", "", 20490},
    {"es", "US", "", 21514},
    {"fr", "", "", 1036},
    {"fr", "FR", "", 1036},
    {"fr", "BE", "", 2060},
    {"fr", "CA", "", 3084},
    {"fr", "CH", "", 4108},
    {"fr", "LU", "", 5132},
    {"fr", "MC", "", 6156},
    {"id", "", "", 1057},
    {"id", "ID", "", 1057},
    {"it", "", "", 1040},
    {"it", "IT", "", 1040},
    {"it", "CH", "", 2064},
    {"ja", "", "", 1041},
    {"ja", "JP", "", 1041},
    {"ko", "", "", 1042},
    {"ko", "KR", "", 1042},
    {"ms", "", "", 1086},
    {"ms", "MY", "", 1086},
    {"ms", "BN", "", 2110},
    {"pl", "", "", 1045},
    {"pl", "PL", "", 1045},
    {"pt", "", "", 2070},
    {"pt", "PT", "", 2070},
    {"pt", "BR", "", 1046},
    {"ru", "", "", 1049},
    {"ru", "RU", "", 1049},
    {"th", "", "", 1054},
    {"th", "TH", "", 1054},
    {"tr", "", "", 1055},
    {"tr", "TR", "", 1055},
    {"vi", "", "", 1066},
    {"vi", "VN", "", 1066},
    {"zh", "", "", 2052},
    {"zh", "CN", "", 2052},
    {"zh", "CN", "stroke", 133124},
    {"zh", "TW", "", 1028},
    {"zh", "TW", "bopomofo", 197636},
    {"zh", "HK", "", 3076},
    {"zh", "SG", "", 4100},
    {"zh", "MO", "", 5124},
};

// Folds ASCII letters only, so the result does not depend on the process's own locale, as tolower
// would. Two empty strings are equal, which the modifier comparison relies on.
bool EqualsIgnoreCase(const std::string& a, const char* b) {
  if (a.size() != std::strlen(b)) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Accepts both separators, so en_GB.UTF-8 and en-gb give 2057. For de_DE.UTF-8@phonebook the parts
// are de, DE and phonebook, giving 66567; de_DE@euro matches no modifier and falls back to 1031. A
// name like de_XX also gives 1031, through the language row, while sv_SE finds no row and gives
// 4096.
uint32_t LcidFromLocaleName(const std::string& name) {
  if (name.empty() || name == "C" || name == "POSIX" || name.rfind("C.", 0) == 0) return kEnglishUs;
  // language[_region][.codeset][@modifier]
  std::string rest = name, modifier;
  // The modifier comes last in the name, so it is taken off first; a dot inside it is then not
  // mistaken for the start of the codeset.
  if (size_t at = rest.find('@'); at != std::string::npos) {
    modifier = rest.substr(at + 1);
    rest.resize(at);
  }
  if (size_t dot = rest.find('.'); dot != std::string::npos) rest.resize(dot);
  std::string language = rest, region;
  if (size_t sep = rest.find_first_of("_-"); sep != std::string::npos) {
    language = rest.substr(0, sep);
    region = rest.substr(sep + 1);
  }

  uint32_t regionMatch = 0, languageMatch = 0;
  for (const LocaleId& id : kLocales) {
    if (!EqualsIgnoreCase(language, id.language)) continue;
    if (id.region[0] == '\0') {
      languageMatch = id.lcid;
    } else if (EqualsIgnoreCase(region, id.region)) {
      // Without a modifier in the name this accepts the region's plain row directly.
      if (EqualsIgnoreCase(modifier, id.modifier)) return id.lcid;
      // Only remembered, since a row with the wanted modifier may still follow, as phonebook does
      // after plain de_DE.
      if (id.modifier[0] == '\0') regionMatch = id.lcid;
    }
  }
  // The region's row must be preferred: for pt_BR@x it gives 1046, whereas the main row of pt is
  // 2070.
  if (regionMatch) return regionMatch;
  if (languageMatch) return languageMatch;
  return kNoIdentifier;
}

uint32_t UserDefaultLcid() {
  // The order is the one POSIX sets for messages: LC_ALL overrides LC_MESSAGES, which overrides
  // LANG. An empty variable counts as unset.
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    // The first variable with a value decides alone; if its language is unknown, the result is
    // 4096 and the later variables are not consulted.
    if (value && *value) return LcidFromLocaleName(value);
  }
  return kEnglishUs;
}

}  // namespace platform
