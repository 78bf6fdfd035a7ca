#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <thread>
#include <vector>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "support/json_files.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

// The working folder is a fresh launcher folder; HOME and XDG_CONFIG_HOME point into it.
class LocalSettingsTest : public ::testing::Test {
 protected:
  LocalSettingsTest() : cwd_(dir_.path()) {
    // Both variables lead into the temporary folder, so code that looks up the user's
    // configuration through them does not reach the real one.
    setenv("HOME", dir_.Sub("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.Sub("home/.config").c_str(), 1);
    // Made here because these tests call the loaders and savers without the Init that would create
    // the folder.
    std::filesystem::create_directories(dir_.Sub("save"));
  }

  void WriteSave(const std::string& name, const std::string& text) {
    WriteFile(dir_.Sub("save/" + name), text);
  }
  Json::Value ReadSaveJson(const std::string& name) {
    Json::Value root = testing_support::ReadJsonFile(dir_.Sub("save/" + name));
    EXPECT_TRUE(root.isObject()) << name;
    return root;
  }
  std::vector<std::string> SaveFolderNames() {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_.Sub("save")))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  TempDir dir_;
  ScopedWorkingFolder cwd_;
};

TEST_F(LocalSettingsTest, EnvConfigTakesOnlyValuesOfTheExpectedType) {
  struct Case {
    const char* json;
    EnvSettings expected;
  };
  auto with = [](auto change) {
    EnvSettings s;
    change(s);
    return s;
  };
  const Case cases[] = {
      {R"({"closeToHide": 1})", EnvSettings()},
      {R"({"closeToHide": true, "autoUpdate": false})", with([](EnvSettings& s) {
         s.closeToHide = true;
         s.autoUpdate = false;
       })},
      {R"({"downloadSpeed": 2048.0})", with([](EnvSettings& s) { s.downloadSpeed = 2048; })},
      {R"({"downloadSpeed": 2048.5, "predlcSpeed": "2048"})", EnvSettings()},
      {R"({"downloadSpeed": 3000000000, "predlcSpeed": true})", EnvSettings()},
      {R"({"downloadSpeed": -5, "predlcSpeed": -2147483648})", with([](EnvSettings& s) {
         s.downloadSpeed = -5;
         s.predlcSpeed = -2147483648;
       })},
      {R"({"languageType": 2147483648})", EnvSettings()},
      {R"({"languageType": 14, "gamePath": 5})", with([](EnvSettings& s) { s.languageType = 14; })},
      {R"({"gamePath": "/games/\u00e9t\u00e9", "downloadLimit": true, "predlcLimit": 0})",
       with([](EnvSettings& s) {
         s.gamePath = "/games/\xC3\xA9t\xC3\xA9";
         s.downloadLimit = true;
       })},
      {R"({"automaticStart": "true", "languageType": null})", EnvSettings()},
      {R"([1, 2])", EnvSettings()},
  };
  for (const Case& c : cases) {
    WriteSave("EnvConfig.json", c.json);
    LauncherContext context;
    ASSERT_TRUE(context.settings.LoadEnvConfig()) << c.json;
    EnvSettings got = context.settings.GetEnvSettings();
    EXPECT_EQ(got.languageType, c.expected.languageType) << c.json;
    EXPECT_EQ(got.gamePath, c.expected.gamePath) << c.json;
    EXPECT_EQ(got.closeToHide, c.expected.closeToHide) << c.json;
    EXPECT_EQ(got.autoUpdate, c.expected.autoUpdate) << c.json;
    EXPECT_EQ(got.downloadLimit, c.expected.downloadLimit) << c.json;
    EXPECT_EQ(got.downloadSpeed, c.expected.downloadSpeed) << c.json;
    EXPECT_EQ(got.predlcLimit, c.expected.predlcLimit) << c.json;
    EXPECT_EQ(got.predlcSpeed, c.expected.predlcSpeed) << c.json;
    EXPECT_EQ(got.automaticStart, c.expected.automaticStart) << c.json;
  }

  for (const char* broken : {"", "{", "{\"languageType\": }"}) {
    WriteSave("EnvConfig.json", broken);
    LauncherContext context;
    EXPECT_FALSE(context.settings.LoadEnvConfig()) << broken;
  }
  std::filesystem::remove(dir_.Sub("save/EnvConfig.json"));
  LauncherContext context;
  EXPECT_FALSE(context.settings.LoadEnvConfig());
}

TEST_F(LocalSettingsTest, InstallLogTakesNonNegative64BitIntegers) {
  struct Case {
    const char* json;
    uint64_t size;
    bool firstInstall;
    const char* version;
  };
  const Case cases[] = {
      {R"({"downloadSize": 18446744073709551615})", 18446744073709551615ull, true, ""},
      {R"({"downloadSize": 1e19})", 10000000000000000000ull, true, ""},
      {R"({"downloadSize": 2e19})", 0, true, ""},
      {R"({"downloadSize": -1})", 0, true, ""},
      {R"({"downloadSize": 5.5})", 0, true, ""},
      {R"({"downloadSize": "5"})", 0, true, ""},
      {R"({"downloadSize": 4096.0, "firstInstall": 0})", 4096, true, ""},
      {R"({"firstInstall": false, "downloadVersion": "10077_1_2"})", 0, false, "10077_1_2"},
      {R"({"downloadVersion": 10077})", 0, true, ""},
  };
  for (const Case& c : cases) {
    WriteSave("Log.json", c.json);
    LauncherContext context;
    ASSERT_TRUE(context.settings.LoadInstallLog()) << c.json;
    InstallLog log = context.settings.GetInstallLog();
    EXPECT_EQ(log.downloadSize, c.size) << c.json;
    EXPECT_EQ(log.firstInstall, c.firstInstall) << c.json;
    EXPECT_EQ(log.downloadVersion, c.version) << c.json;
  }
}

TEST_F(LocalSettingsTest, ServerSettingsConvertWhatTheJsonLibraryCan) {
  struct Case {
    const char* json;
    std::function<void(const ServerSettings&)> check;
  };
  using V = std::vector<std::string>;
  const Case cases[] = {
      {R"({"GateURLs": "gate.example"})",
       [](const ServerSettings& s) { EXPECT_EQ(s.GateURLs, V{"gate.example"}); }},
      {R"({"GateURLs": ["a.example", "b.example"], "DlcURLs": []})",
       [](const ServerSettings& s) {
         EXPECT_EQ(s.GateURLs, (V{"a.example", "b.example"}));
         EXPECT_TRUE(s.DlcURLs.empty());
       }},
      {R"({"DlcURLs": [1, {"x": 1}, ["y"], "c.example", true]})",
       [](const ServerSettings& s) {
         EXPECT_EQ(s.DlcURLs, (V{"1", "c.example", "true"}));
       }},
      {R"({"GateURLs": {"a": 1}})",
       [](const ServerSettings& s) { EXPECT_TRUE(s.GateURLs.empty()); }},
      {R"({"RefreshInterval": "5", "UpdateInterval": 30})",
       [](const ServerSettings& s) {
         EXPECT_EQ(s.RefreshInterval, 0);
         EXPECT_EQ(s.UpdateInterval, 30);
       }},
      {R"({"RefreshInterval": 7.9, "UpdateInterval": true})",
       [](const ServerSettings& s) {
         EXPECT_EQ(s.RefreshInterval, 7);
         EXPECT_EQ(s.UpdateInterval, 1);
       }},
      {R"({"RefreshInterval": 3e9, "UpdateInterval": [5]})",
       [](const ServerSettings& s) {
         EXPECT_EQ(s.RefreshInterval, 0);
         EXPECT_EQ(s.UpdateInterval, 0);
       }},
      {R"({"QaGate": 1, "DisableAutoEnterGame": "true"})",
       [](const ServerSettings& s) {
         EXPECT_TRUE(s.QaGate);
         EXPECT_FALSE(s.DisableAutoEnterGame);
       }},
      {R"({"QaGate": 0.5, "DisableAutoEnterGame": true})",
       [](const ServerSettings& s) {
         EXPECT_TRUE(s.QaGate);
         EXPECT_TRUE(s.DisableAutoEnterGame);
       }},
      {R"({"GateKey": 123, "ActivityURL": true, "TrackURL": {"u": 1}})",
       [](const ServerSettings& s) {
         EXPECT_EQ(s.GateKey, "123");
         EXPECT_EQ(s.ActivityURL, "true");
         EXPECT_EQ(s.TrackURL, "");
       }},
      {R"({"GateKey": null, "GateURLs": null, "QaGate": null, "RefreshInterval": null})",
       [](const ServerSettings& s) {
         EXPECT_EQ(s.GateKey, "");
         EXPECT_TRUE(s.GateURLs.empty());
         EXPECT_FALSE(s.QaGate);
         EXPECT_EQ(s.RefreshInterval, 0);
       }},
      {R"(["not", "an", "object"])",
       [](const ServerSettings& s) { EXPECT_TRUE(s.GateURLs.empty()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.json);
    WriteSave("setting.json", c.json);
    LauncherContext context;
    context.settings.LoadServerSettings();
    c.check(context.settings.serverSettings);
  }
}

TEST_F(LocalSettingsTest, ExtraConfigAndGid) {
  LauncherContext context;
  EXPECT_FALSE(context.settings.LoadExtraConfig());
  WriteSave("extra_config.txt", R"({"install_package_type": "full", "other": 1})");
  EXPECT_TRUE(context.settings.LoadExtraConfig());
  EXPECT_EQ(context.settings.installPackageType, "full");

  context.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = dir_.Sub("game"); });
  context.settings.LoadGid();
  EXPECT_EQ(context.settings.gid, "");
  WriteFile(dir_.Sub("game/save/gid.txt"), "from-game\n");
  context.settings.LoadGid();
  EXPECT_EQ(context.settings.gid, "from-game\n");
  WriteSave("gid.txt", " 42 \r\n");
  context.settings.LoadGid();
  EXPECT_EQ(context.settings.gid, " 42 \r\n");
}

TEST_F(LocalSettingsTest, SavedFilesHoldEveryFieldAndNoTemporaryFilesRemain) {
  LauncherContext context;
  context.settings.UpdateEnvSettings([](EnvSettings& s) {
    s.languageType = 15;
    s.gamePath = "/games/k\xC3\xB6r";
    s.downloadSpeed = 2048;
    s.automaticStart = true;
  });
  context.settings.UpdateInstallLog([](InstallLog& log) {
    log.firstInstall = false;
    log.downloadSize = 18446744073709551615ull;
    log.downloadVersion = "1_2_3";
  });
  context.settings.SaveEnvConfig();
  context.settings.SaveInstallLog();

  Json::Value env = ReadSaveJson("EnvConfig.json");
  EXPECT_EQ(env.size(), 9u);
  EXPECT_EQ(env["languageType"].asInt(), 15);
  EXPECT_EQ(env["gamePath"].asString(), "/games/k\xC3\xB6r");
  EXPECT_EQ(env["downloadSpeed"].asInt(), 2048);
  EXPECT_TRUE(env["automaticStart"].asBool());
  EXPECT_TRUE(env["autoUpdate"].asBool());
  EXPECT_FALSE(env.isMember("languageCode"));
  EXPECT_NE(ReadFile(dir_.Sub("save/EnvConfig.json")).find("\\u00f6"), std::string::npos);

  Json::Value log = ReadSaveJson("Log.json");
  EXPECT_FALSE(log["firstInstall"].asBool());
  EXPECT_EQ(log["downloadSize"].asUInt64(), 18446744073709551615ull);
  EXPECT_EQ(log["downloadVersion"].asString(), "1_2_3");

  LauncherContext reloaded;
  ASSERT_TRUE(reloaded.settings.LoadEnvConfig());
  ASSERT_TRUE(reloaded.settings.LoadInstallLog());
  EXPECT_EQ(reloaded.settings.GetEnvSettings().gamePath, "/games/k\xC3\xB6r");
  EXPECT_EQ(reloaded.settings.GetInstallLog().downloadSize, 18446744073709551615ull);
  EXPECT_EQ(SaveFolderNames(), (std::vector<std::string>{"EnvConfig.json", "Log.json"}));
}

TEST_F(LocalSettingsTest, AFailedWriteKeepsTheOldFileWhole) {
  LauncherContext context;
  context.settings.SaveEnvConfig();
  const std::string before = ReadFile(dir_.Sub("save/EnvConfig.json"));
  context.settings.UpdateEnvSettings([](EnvSettings& s) { s.gamePath = std::string(4096, 'g'); });

  // Files may not grow past a few bytes: the new content cannot be written.
  signal(SIGXFSZ, SIG_IGN);
  rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  rlimit small = old;
  small.rlim_cur = 16;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  context.settings.SaveEnvConfig();
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &old), 0);

  EXPECT_EQ(ReadFile(dir_.Sub("save/EnvConfig.json")), before);
  EXPECT_EQ(SaveFolderNames(), std::vector<std::string>{"EnvConfig.json"});

  // A save folder that is a file: nothing is written and nothing breaks.
  std::filesystem::remove_all(dir_.Sub("save"));
  WriteFile(dir_.Sub("save"), "not a folder");
  context.settings.SaveEnvConfig();
  context.settings.SaveInstallLog();
  EXPECT_EQ(ReadFile(dir_.Sub("save")), "not a folder");
  EXPECT_FALSE(context.settings.LoadEnvConfig());
}

TEST_F(LocalSettingsTest, InstallLogSavesFromTwoThreadsAreWholeSnapshots) {
  LauncherContext context;
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (uint64_t i = 1; !stop; ++i)
      context.settings.UpdateInstallLog([i](InstallLog& log) {
        log.downloadSize = log.downloadSpeed = log.downloadTime = i;
        log.downloadVersion = std::to_string(i);
      });
  });
  auto saver = [&] {
    for (int i = 0; i < 100; ++i) context.settings.SaveInstallLog();
  };
  std::thread other(saver);
  saver();
  other.join();
  stop = true;
  writer.join();

  Json::Value log = ReadSaveJson("Log.json");
  uint64_t size = log["downloadSize"].asUInt64();
  EXPECT_EQ(log["downloadSpeed"].asUInt64(), size);
  EXPECT_EQ(log["downloadTime"].asUInt64(), size);
  EXPECT_EQ(log["downloadVersion"].asString(), std::to_string(size));
  EXPECT_EQ(SaveFolderNames(), std::vector<std::string>{"Log.json"});
}

}  // namespace
