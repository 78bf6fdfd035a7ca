#include "Launcher/core/launcher_context.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>

#include <climits>
#include <filesystem>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/paths.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(LanguageTablesTest, CodesAndFirstRunLanguages) {
  // Types without a language of their own fall back to "en", negative ones and both int32 limits
  // among them.
  const std::pair<int32_t, const char*> codes[] = {
      {0, "en"},  {2, "ja"},  {12, "pt_BR"}, {15, "de"},      {17, "ms"},
      {18, "en"}, {40, "en"}, {-1, "en"},    {INT_MIN, "en"}, {INT_MAX, "en"},
  };
  for (auto [type, code] : codes) EXPECT_EQ(LanguageCodeOf(type), code) << type;

  // An LCID holds the primary language in its low ten bits: 2055 (0x0807), 1031 (0x0407) and 66567
  // (0x10407) share 7 and give 15. These bits do not settle every case: 3082 (0x0C0A) gives 9,
  // while 21514 (0x540A) gives 0.
  const std::pair<uint32_t, int32_t> lcids[] = {
      {2055, 15},  {1031, 15}, {66567, 15}, {1025, 0},  {1033, 0},   {2049, 13}, {15361, 13},
      {16385, 0},  {1041, 2},  {1042, 3},   {2052, 1},  {133124, 1}, {1028, 4},  {4100, 4},
      {197636, 4}, {3082, 9},  {20490, 9},  {21514, 0}, {1046, 12},  {2070, 12}, {1049, 14},
      {1045, 16},  {1086, 17}, {2110, 17},  {1055, 10}, {1054, 11},  {1066, 5},  {1036, 6},
      {1057, 7},   {2064, 8},  {0, 0},
  };
  for (auto [lcid, type] : lcids) EXPECT_EQ(LanguageTypeFromLcid(lcid), type) << lcid;
  // Keys are matched letter by letter, so the spelling here must equal the one in the language
  // files.
  EXPECT_STREQ(LanguageNameKeys[9], "STRING_LANG_SPAISH");
}

// Init on a fresh launcher folder (the working folder) with a chosen locale.
class LauncherContextInitTest : public ::testing::Test {
 protected:
  LauncherContextInitTest() : cwd_(dir_.path()) {
    unsetenv("LC_MESSAGES");
    unsetenv("LANG");
    // LC_ALL takes precedence over the other locale variables, so a test can choose the locale by
    // changing it alone.
    setenv("LC_ALL", "en_US.UTF-8", 1);
    CommandLineLanguage = CommandLineSwitch();
  }
  // CommandLineLanguage is global, so a value set by one test would otherwise reach later code.
  ~LauncherContextInitTest() override { CommandLineLanguage = CommandLineSwitch(); }

  void StoreEnvConfig(const std::string& json) { WriteFile(dir_.Sub("save/EnvConfig.json"), json); }
  Json::Value StoredEnvConfig() {
    Json::Value root;
    EXPECT_TRUE(ParseJson(ReadFile(dir_.Sub("save/EnvConfig.json")), root).Ok());
    return root;
  }

  // Has to stay before cwd_, whose constructor takes this folder's path; on destruction cwd_ goes
  // first.
  TempDir dir_;
  ScopedWorkingFolder cwd_;
};

TEST_F(LauncherContextInitTest, FirstRunTakesTheLanguageFromTheLocale) {
  const std::tuple<const char*, int32_t, const char*> cases[] = {
      {"de_CH.UTF-8", 15, "de"}, {"ar_SA.UTF-8", 0, "en"},
      {"ja_JP.UTF-8", 2, "ko"},  // stored as 2, used as 3
      {"pt_BR", 12, "pt_BR"},    {"C", 0, "en"},
  };
  for (auto [locale, stored, code] : cases) {
    SCOPED_TRACE(locale);
    std::filesystem::remove_all(dir_.Sub("save"));
    setenv("LC_ALL", locale, 1);
    LauncherContext context;
    context.Init();
    EXPECT_TRUE(context.flags.firstRun);
    EXPECT_TRUE(context.flags.askShutdownOption);
    EXPECT_EQ(StoredEnvConfig()["languageType"].asInt(), stored);
    EXPECT_EQ(context.settings.GetEnvSettings().languageCode, code);
  }
}

TEST_F(LauncherContextInitTest, FirstRunWritesTheStateFilesAndTheDefaults) {
  LauncherContext context;
  context.settings.installPackageType = "stale";
  context.Init();
  EXPECT_TRUE(std::filesystem::is_directory(dir_.Sub("save")));
  EXPECT_EQ(context.settings.installPackageType, "");
  EnvSettings s = context.settings.GetEnvSettings();
  EXPECT_EQ(s.gamePath, GetDefaultGameFolder());
  EXPECT_EQ(StoredEnvConfig()["gamePath"].asString(), GetDefaultGameFolder());
  Json::Value log;
  ASSERT_TRUE(ParseJson(ReadFile(dir_.Sub("save/Log.json")), log).Ok());
  EXPECT_TRUE(log["firstInstall"].asBool());
  EXPECT_EQ(log["downloadSize"].asUInt64(), 0u);
  EXPECT_EQ(CurrentChannel.Get(), "KR");
  auto renames = context.GetFileNameRenames();
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(renames["ZORV_Data/Resources/unity_default_resources"],
            "ZORV_Data/Resources/unity default resources");
  EXPECT_EQ(renames["ZORV_Data/Plugins/x86_64/VuplexWebViewChromium/Vuplex_WebView.vuplex"],
            "ZORV_Data/Plugins/x86_64/VuplexWebViewChromium/Vuplex WebView.vuplex");

  // The second start is no first run and keeps what the first one stored.
  LauncherContext second;
  second.Init();
  EXPECT_FALSE(second.flags.firstRun);
  EXPECT_FALSE(second.flags.askShutdownOption);
  EXPECT_EQ(second.settings.GetEnvSettings().gamePath, GetDefaultGameFolder());
}

// The game beside the launcher makes the launcher's own folder the game folder.
TEST_F(LauncherContextInitTest, FirstRunFindsTheGameBesideTheLauncher) {
  const std::string game = JoinPath(GetLauncherFolder(), "ZORV.exe");
  ASSERT_FALSE(std::filesystem::exists(game)) << game;
  WriteFile(game, "stand-in");
  LauncherContext context;
  context.Init();
  std::filesystem::remove(game);
  std::string expected = NormalizePath(GetLauncherFolder(), false);
  EXPECT_EQ(context.settings.GetEnvSettings().gamePath, expected);
  EXPECT_NE(expected.back(), '/');
}

TEST_F(LauncherContextInitTest, StoredLanguageTypes) {
  const std::tuple<int32_t, int32_t, const char*> cases[] = {
      {2, 3, "ko"}, {40, 40, "en"}, {-1, -1, "en"}, {13, 13, "ar"}, {17, 17, "ms"},
  };
  for (auto [stored, used, code] : cases) {
    SCOPED_TRACE(stored);
    StoreEnvConfig(R"({"languageType": )" + std::to_string(stored) + R"(, "gamePath": "/g"})");
    LauncherContext context;
    context.Init();
    EXPECT_FALSE(context.flags.firstRun);
    EXPECT_EQ(context.settings.GetEnvSettings().languageType, used);
    EXPECT_EQ(context.settings.GetEnvSettings().languageCode, code);
    EXPECT_EQ(StoredEnvConfig()["languageType"].asInt(), stored);
  }
}

TEST_F(LauncherContextInitTest, SetLanguageOverridesTheStoredLanguageForThisRun) {
  StoreEnvConfig(R"({"languageType": 15, "gamePath": ""})");
  CommandLineLanguage = {"pt_BR", true};
  LauncherContext context;
  context.Init();
  EXPECT_EQ(context.settings.GetEnvSettings().languageType, 12);
  EXPECT_EQ(context.settings.GetEnvSettings().languageCode, "pt_BR");
  EXPECT_EQ(StoredEnvConfig()["languageType"].asInt(), 15);
  EXPECT_EQ(context.settings.GetEnvSettings().gamePath, GetDefaultGameFolder());

  for (const char* ignored : {"xx", "PT_BR", "pt_BR "}) {
    CommandLineLanguage = {ignored, true};
    LauncherContext other;
    other.Init();
    EXPECT_EQ(other.settings.GetEnvSettings().languageType, 15) << ignored;
  }
}

TEST_F(LauncherContextInitTest, GidFromTheGameSaveFolderAndServerSettings) {
  StoreEnvConfig(R"({"gamePath": ")" + dir_.Sub("game") + R"("})");
  WriteFile(dir_.Sub("game/save/gid.txt"), "channel-7");
  WriteFile(dir_.Sub("save/setting.json"), R"({"GateURLs": "gate.example", "QaGate": 1})");
  WriteFile(dir_.Sub("save/extra_config.txt"), R"({"install_package_type": "mini"})");
  LauncherContext context;
  context.Init();
  EXPECT_EQ(context.settings.gid, "channel-7");
  EXPECT_EQ(context.settings.serverSettings.GateURLs, std::vector<std::string>{"gate.example"});
  EXPECT_TRUE(context.settings.serverSettings.QaGate);
  EXPECT_EQ(context.settings.installPackageType, "mini");
  EXPECT_TRUE(context.settings.GetInstallLog().firstInstall);
}

}  // namespace
