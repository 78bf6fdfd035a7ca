#include "Launcher/core/launcher_context.h"

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/fonts.h"
#include "Launcher/core/paths.h"
#include "Platform/system/locale.h"

namespace ktn {

// The position is the languageType, so the order must agree with LanguageNameKeys and with the
// numbers in kFirstRunLanguages. A new language belongs at the end, with both array sizes raised.
const std::array<const char*, 18> LanguageCodes = {
    "en", "zh_CN", "ja", "ko",    "zh_TW", "vi", "fr", "id", "it",
    "es", "tr",    "th", "pt_BR", "ar",    "ru", "de", "pl", "ms",
};

const std::array<const char*, 18> LanguageNameKeys = {
    "STRING_LANG_ENGLAND",   "STRING_LANG_CHINA",      "STRING_LANG_JAPANESE",
    "STRING_LANG_KOREAN",    "STRING_LANG_TAIWAN",     "STRING_LANG_VIETNAMESE",
    "STRING_LANG_FRENCH",    "STRING_LANG_INDONESIAN", "STRING_LANG_ITALIAN",
    "STRING_LANG_SPAISH",    "STRING_LANG_TURKIC",     "STRING_LANG_THAI",
    "STRING_LANG_PORTGUESE", "STRING_LANG_ARABIC",     "STRING_LANG_RUSSIAN",
    "STRING_LANG_GERMAN",    "STRING_LANG_POLISH",     "STRING_LANG_MALAY",
};

platform::Guarded<std::string> CurrentLanguage{std::string("zh_CN")};
platform::Guarded<std::string> CurrentChannel{std::string("AppStore")};

CommandLineSwitch CommandLineLanguage;
CommandLineSwitch CommandLinePlatform;
CommandLineSwitch CommandLineTextAntiAlias;

namespace {

struct LcidGroup {
  int32_t languageType;
  std::initializer_list<uint32_t> lcids;
};

// Type 0 has no group because it is the result for identifiers not listed. As an example, 3082 is
// in group 9, which is "es" in LanguageCodes.
const LcidGroup kFirstRunLanguages[] = {
    {1, {2052, 133124}},
    {2, {1041}},
    {3, {1042}},
    {4, {1028, 3076, 4100, 5124, 197636}},
    {5, {1066}},
    {6, {1036}},
    {7, {1057}},
    {8, {1040, 2064}},
    {9, {1034,  2058,  3082,  4106,  5130,  6154,  7178,  8202,  9226,  10250,
         11274, 12298, 13322, 14346, 15370, 16394, 17418, 18442, 19466, 20490}},
    {10, {1055}},
    {11, {1054}},
    {12, {1046, 2070}},
    {13, {2049, 3073, 4097, 5121, 6145, 11265, 12289, 13313, 14337, 15361}},
    {14, {1049}},
    {15, {1031, 2055, 3079, 4103, 5127, 66567}},
    {16, {1045}},
    {17, {1086, 2110}},
};

}  // namespace

std::string LanguageCodeOf(int32_t languageType) {
  // Both ends are checked before the cast to size_t, which would turn a negative type into a huge
  // index.
  if (languageType < 0 || languageType >= static_cast<int32_t>(LanguageCodes.size())) return "en";
  return LanguageCodes[static_cast<size_t>(languageType)];
}

int32_t LanguageTypeFromLcid(uint32_t lcid) {
  for (const LcidGroup& group : kFirstRunLanguages)
    for (uint32_t value : group.lcids)
      if (value == lcid) return group.languageType;
  return 0;
}

LauncherContext::LauncherContext() = default;
LauncherContext::~LauncherContext() = default;

// Returns a copy, so the caller can change or keep it without touching the context.
std::map<std::string, std::string> LauncherContext::GetFileNameRenames() const {
  return FileNameRenames;
}

void LauncherContext::Init() {
  if (!IsDirectory(GetSaveFolder())) CreateDirectories(GetSaveFolder());
  flags.firstRun = false;
  flags.askShutdownOption = false;

  if (!settings.LoadExtraConfig()) settings.installPackageType.clear();

  if (!settings.LoadEnvConfig()) {
    flags.firstRun = true;
    flags.askShutdownOption = true;
    std::string gamePath = IsReadableRegularFile(JoinPath(GetLauncherFolder(), kGameExeName))
                               ? NormalizePath(GetLauncherFolder(), false)
                               : GetDefaultGameFolder();
    settings.UpdateEnvSettings([&](EnvSettings& s) {
      s.languageType = LanguageTypeFromLcid(platform::UserDefaultLcid());
      s.gamePath = gamePath;
    });
    settings.SaveEnvConfig();
  }

  if (!settings.LoadInstallLog()) {
    settings.UpdateInstallLog([](InstallLog& log) { log = InstallLog(); });
    settings.SaveInstallLog();
  }

  settings.LoadGid();

  settings.UpdateEnvSettings([](EnvSettings& s) {
    if (s.gamePath.empty()) s.gamePath = GetDefaultGameFolder();
    if (CommandLineLanguage.given) {
      for (size_t i = 0; i < LanguageCodes.size(); ++i) {
        if (CommandLineLanguage.value == LanguageCodes[i]) {
          s.languageType = static_cast<int32_t>(i);
          break;
        }
      }
    }
  });

  CurrentChannel.Set("KR");

  settings.UpdateEnvSettings([](EnvSettings& s) {
    if (s.languageType == 2) s.languageType = 3;
    s.languageCode = LanguageCodeOf(s.languageType);
  });

  settings.LoadServerSettings();

  InstallFonts();

  FileNameRenames = {
      {"ZORV_Data/Resources/unity_default_resources",
       "ZORV_Data/Resources/unity default resources"},
      {"ZORV_Data/Plugins/x86_64/VuplexWebViewChromium/Vuplex_WebView.vuplex",
       "ZORV_Data/Plugins/x86_64/VuplexWebViewChromium/Vuplex WebView.vuplex"},
  };
}

}  // namespace ktn
