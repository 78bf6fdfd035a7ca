// The engine's side of the settings: the download manager's options and events, the engine's
// start and stop, and the changes of the settings window reaching the transfers and the
// telemetry queue.
#include "Launcher/engine/context_settings.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/thread.h"
#include "support/as_thread.h"
#include "support/json_files.h"
#include "support/recording_window_port.h"
#include "support/temp_dir.h"
#include "support/thread_run.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::RecordedMessage;
using testing_support::RecordingWindowPort;
using testing_support::ScopedAsThread;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

TEST(ContextSettingsTest, SpeedLimitIsTheSettingInKiBPerSecondWhenSwitchedOn) {
  EnvSettings settings;
  settings.downloadLimit = true;
  settings.downloadSpeed = 1000;
  settings.predlcLimit = false;
  settings.predlcSpeed = 500;
  EXPECT_EQ(SpeedLimitOf(settings, DownloadMode::Normal), 1024000);
  EXPECT_EQ(SpeedLimitOf(settings, DownloadMode::PreDownload), 0);
  settings.downloadLimit = false;
  settings.predlcLimit = true;
  EXPECT_EQ(SpeedLimitOf(settings, DownloadMode::Normal), 0);
  EXPECT_EQ(SpeedLimitOf(settings, DownloadMode::PreDownload), 512000);
}

class RecordingState : public State {
 public:
  RecordingState(Engine& engine, bool* exited) : State(engine), exited_(exited) {}
  StateType GetTypeId() const override { return StateType::PrepareState; }
  void Enter(State*) override {}
  void Update() override {}
  void Exit(State* next) override { *exited_ = next == nullptr; }

 private:
  // Points at a local of the test, not owned here, so the outcome stays readable once the context
  // has let go of the state.
  bool* exited_;
};

TEST(ContextSettingsTest, EngineStartAndStopWithTheContextsSettings) {
  TempDir dir;
  ScopedWorkingFolder folder(dir.path());
  WriteFile(dir.Sub("save/dltrace.log"), "old trace\n");
  mkdir(dir.Sub("update").c_str(), 0755);
  mkdir(dir.Sub("update/predownload").c_str(), 0755);
  mkdir(dir.Sub("update/predownload/1_0_2").c_str(), 0755);
  LauncherContext context;
  DownloadManager m;
  RecordingWindowPort port(context);
  platform::FrameworkThread main(static_cast<int>(ThreadId::Main));
  main.Start();
  // The test's thread starts and stops the engine as the worker thread does.
  ScopedAsThread misc(ThreadId::Misc);
  Engine engine(context, m);
  context.windows.mainWindow = 1;
  context.flags.launchAfterCheck = true;
  context.settings.serverSettings.GateURLs = {"https://gate.example/"};
  context.settings.serverSettings.TrackURL = "https://track.example/t";
  context.settings.serverSettings.DlcURLs = {"https://dlc.example/"};
  context.settings.UpdateEnvSettings([](EnvSettings& s) {
    s.downloadLimit = true;
    s.downloadSpeed = 10;
  });
  context.settings.UpdateInstallLog([](InstallLog& log) { log = InstallLog(); });
  engine.Init();
  EXPECT_TRUE(m.IsRunning());
  EXPECT_EQ(m.GateHosts(), std::vector<std::string>{"https://gate.example/"});
  EXPECT_EQ(m.TrackingUrl(), "https://track.example/t");
  EXPECT_EQ(m.SpeedLimitOf(DownloadMode::Normal), 10240);
  EXPECT_EQ(m.SpeedLimitOf(DownloadMode::PreDownload), 0);
  // The configured content hosts replace whatever a gate names.
  m.SetContentHosts({"https://from-gate.example/"});
  EXPECT_EQ(m.ContentHosts(), std::vector<std::string>{"https://dlc.example/"});
  EXPECT_EQ(ReadFile(dir.Sub("save/dltrace.log")), "");
  EXPECT_FALSE(context.flags.launchAfterCheck);
  for (const char* key : VersionSlotKeys)
    EXPECT_EQ(engine.session().versionSlots.count(key), 1u) << key;
  EXPECT_EQ(engine.session().preDownloadFolders, std::vector<std::string>{"1_0_2"});

  // The manager's byte count reaches the main window and the install log.
  m.StartBatch(100);
  m.AddReceivedBytes(100);
  ASSERT_TRUE(port.WaitForLauncherMessage(WM_LAUNCHER_DOWNLOAD_BYTES));
  const RecordedMessage bytes = port.LauncherMessages().back();
  EXPECT_EQ(bytes.wParam, 100u);
  EXPECT_EQ(bytes.lParam, 100u);
  EXPECT_EQ(context.settings.GetInstallLog().downloadSize, 100u);

  bool exited = false;
  engine.session().currentState = std::make_unique<RecordingState>(engine, &exited);
  m.Report("{}", "https://unused.invalid/track", false);
  engine.Shutdown();
  EXPECT_TRUE(exited);
  EXPECT_EQ(engine.session().currentState, nullptr);
  EXPECT_FALSE(m.IsRunning());
  EXPECT_TRUE(m.IsPaused());
  EXPECT_TRUE(m.Reports().Queues().empty());
  EXPECT_EQ(m.Transfers().PooledHandles(), 0u);
  for (const char* key : VersionSlotKeys)
    EXPECT_EQ(engine.session().versionSlots.count(key), 0u) << key;
  main.Stop();
}

// The working folder is a fresh launcher folder; HOME and XDG_CONFIG_HOME point into it. The
// settings event is queued for a tracking endpoint that is never sent to.
class ApplySettingsTest : public ::testing::Test {
 protected:
  static constexpr char kTrack[] = "https://track.invalid/t";

  void SetUp() override {
    setenv("HOME", dir_.Sub("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.Sub("home/.config").c_str(), 1);
    std::filesystem::create_directories(dir_.Sub("save"));
    misc_.Start();
    OnMisc([&] { manager_.SetReportEndpoints(kTrack, ""); });
    SetTelemetryReports(&manager_);
  }
  void TearDown() override {
    SetTelemetryReports(nullptr);
    misc_.Stop();
  }

  // Runs f on Misc after every closure posted there so far.
  void OnMisc(const std::function<void()>& f) { testing_support::RunOn(ThreadId::Misc, f); }
  // The queued settings events, oldest first; their telemetry facts are built on Misc.
  std::vector<Json::Value> SettingEvents() {
    std::vector<Json::Value> events;
    OnMisc([&] {
      const auto& queues = manager_.Reports().Queues();
      const auto queued = queues.find(kTrack);
      if (queued == queues.end()) return;
      for (const std::string& body : queued->second) {
        Json::Value event;
        EXPECT_TRUE(ParseJson(body, event).Ok()) << body;
        events.push_back(event);
      }
    });
    return events;
  }
  int64_t LimitOf(DownloadMode mode) {
    int64_t limit = -1;
    OnMisc([&] { limit = manager_.SpeedLimitOf(mode); });
    return limit;
  }
  Json::Value ReadSaveJson(const std::string& name) {
    Json::Value root = testing_support::ReadJsonFile(dir_.Sub("save/" + name));
    EXPECT_TRUE(root.isObject()) << name;
    return root;
  }
  std::string AutostartEntry() { return dir_.Sub("home/.config/autostart/KTNLauncher.desktop"); }

  TempDir dir_;
  ScopedWorkingFolder cwd_{dir_.path()};
  LauncherContext context_;
  DownloadManager manager_;
  Engine engine_{context_, manager_};
  platform::FrameworkThread misc_{static_cast<int>(ThreadId::Misc)};
};

TEST_F(ApplySettingsTest, OnlyTheLanguageChanged) {
  EnvSettings changed = context_.settings.GetEnvSettings();
  changed.languageType = 15;
  engine_.ApplySettings(changed);

  EXPECT_TRUE(context_.flags.languageChanged);
  EXPECT_EQ(context_.settings.GetEnvSettings().languageCode, "de");
  EXPECT_EQ(ReadSaveJson("EnvConfig.json")["languageType"].asInt(), 15);
  EXPECT_EQ(LimitOf(DownloadMode::Normal), 0);
  const std::vector<Json::Value> events = SettingEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["log_type"].asString(), "qfnidepcstartersetting");
  EXPECT_FALSE(events[0].isMember("if_autostart"));
  EXPECT_FALSE(events[0].isMember("close_set"));
  EXPECT_EQ(events[0]["install_speed_limit"].asString(), "0");

  changed.languageType = 40;
  engine_.ApplySettings(changed);
  EXPECT_EQ(context_.settings.GetEnvSettings().languageCode, "en");
  EXPECT_EQ(context_.settings.GetEnvSettings().languageType, 40);
}

TEST_F(ApplySettingsTest, NothingChangedWritesAndSendsNothing) {
  engine_.ApplySettings(context_.settings.GetEnvSettings());
  EXPECT_FALSE(context_.flags.languageChanged);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("save/EnvConfig.json")));
  EXPECT_TRUE(SettingEvents().empty());
}

TEST_F(ApplySettingsTest, LimitsAndCloseTextReachTheTransfers) {
  EnvSettings changed = context_.settings.GetEnvSettings();
  changed.downloadLimit = true;
  changed.downloadSpeed = 512;
  changed.predlcSpeed = 1024;  // changed, but the limit stays off
  changed.closeToHide = true;
  engine_.ApplySettings(changed);
  EXPECT_EQ(LimitOf(DownloadMode::Normal), 512 * 1024);
  EXPECT_EQ(LimitOf(DownloadMode::PreDownload), 0);
  std::vector<Json::Value> events = SettingEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["close_set"].asString(), "1");
  EXPECT_EQ(events[0]["install_speed_limit"].asString(), "512");
  EXPECT_EQ(events[0]["pre_install_speed_limit"].asString(), "0");

  changed.closeToHide = false;
  changed.predlcLimit = true;
  engine_.ApplySettings(changed);
  EXPECT_EQ(LimitOf(DownloadMode::PreDownload), 1024 * 1024);
  events = SettingEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[1]["close_set"].asString(), "2");
  EXPECT_EQ(events[1]["pre_install_speed_limit"].asString(), "1024");
  EXPECT_FALSE(context_.flags.languageChanged);
  Json::Value env = ReadSaveJson("EnvConfig.json");
  EXPECT_TRUE(env["predlcLimit"].asBool());
  EXPECT_EQ(env["predlcSpeed"].asInt(), 1024);
}

TEST_F(ApplySettingsTest, AutomaticStartWritesAndRemovesTheAutostartEntry) {
  EnvSettings changed = context_.settings.GetEnvSettings();
  changed.automaticStart = true;
  engine_.ApplySettings(changed);
  EXPECT_TRUE(context_.settings.GetEnvSettings().automaticStart);
  std::string entry = ReadFile(AutostartEntry());
  EXPECT_NE(entry.find(GetLauncherModulePath()), std::string::npos) << entry;

  changed.automaticStart = false;
  engine_.ApplySettings(changed);
  EXPECT_FALSE(std::filesystem::exists(AutostartEntry()));
  EXPECT_FALSE(ReadSaveJson("EnvConfig.json")["automaticStart"].asBool());
  const std::vector<Json::Value> events = SettingEvents();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0]["if_autostart"].asString(), "1");
  EXPECT_EQ(events[1]["if_autostart"].asString(), "0");
}

TEST_F(ApplySettingsTest, AutomaticStartStaysOffWhenTheEntryCannotBeWritten) {
  // The configuration folder is a file, so no autostart entry can be made.
  WriteFile(dir_.Sub("home/.config"), "file");
  EnvSettings changed = context_.settings.GetEnvSettings();
  changed.automaticStart = true;
  engine_.ApplySettings(changed);
  EXPECT_FALSE(context_.settings.GetEnvSettings().automaticStart);
  EXPECT_FALSE(ReadSaveJson("EnvConfig.json")["automaticStart"].asBool());
  const std::vector<Json::Value> events = SettingEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0]["if_autostart"].asString(), "0");
}

// The launcher's own folder (the working folder) may hold the game, and so may a folder
// below it; its work folders and what lies in them may not, nor a folder that holds the
// launcher's folder, however the path is spelled.
TEST_F(ApplySettingsTest, GameFoldersInTheLaunchersWorkFoldersAreRefused) {
  for (const char* work : {"save", "update/predownload", "exception", "cef", "cef_temp"}) {
    std::filesystem::create_directories(dir_.Sub(work));
  }
  std::filesystem::create_directories(dir_.Sub("elsewhere"));
  std::filesystem::create_directory_symlink(dir_.Sub("update"), dir_.Sub("elsewhere/link"));
  const std::string refused = "STRING_ERROR_GAME_PATH_IN_LAUNCHER";
  const struct {
    const char* name;
    std::string folder;
    std::string key;
  } cases[] = {
      {"the update folder", dir_.Sub("update"), refused},
      {"the update folder, relative", "update", refused},
      {"the update folder with a final separator", dir_.Sub("update") + "/", refused},
      {"a pre-download folder", dir_.Sub("update/predownload/1_0_2"), refused},
      {"below a folder not made yet", dir_.Sub("save/x/y"), refused},
      {"through a missing folder and ..", dir_.Sub("none/../exception"), refused},
      {"through a link", dir_.Sub("elsewhere/link/game"), refused},
      {"the web runtime", dir_.Sub("cef"), refused},
      {"the web data", dir_.Sub("cef_temp/Kestrune Game"), refused},
      {"a folder holding the launcher's", std::filesystem::path(dir_.path()).parent_path().string(),
       refused},
      {"the root", "/", refused},
      {"the launcher's own folder", dir_.path(), ""},
      {"the launcher's own folder, relative", ".", ""},
      {"the default game folder", dir_.Sub("Kestrune Game"), ""},
      {"a name that only begins like a work folder", dir_.Sub("updates"), ""},
      {"a folder beside", dir_.Sub("elsewhere/Kestrune Game"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(GameFolderRefusalKey(c.folder), c.key);
  }

  // Each way of setting the folder keeps the one it had.
  const std::string before = context_.settings.GetEnvSettings().gamePath;
  EXPECT_EQ(StoreGameFolder(context_, dir_.Sub("update")), refused);
  EXPECT_EQ(context_.settings.GetEnvSettings().gamePath, before);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("save/EnvConfig.json")));
  EnvSettings changed = context_.settings.GetEnvSettings();
  changed.gamePath = dir_.Sub("update");
  engine_.ApplySettings(changed);
  EXPECT_EQ(context_.settings.GetEnvSettings().gamePath, before);
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("save/EnvConfig.json")));
  EXPECT_TRUE(SettingEvents().empty());

  EXPECT_EQ(StoreGameFolder(context_, dir_.Sub("Kestrune Game")), "");
  EXPECT_EQ(context_.settings.GetEnvSettings().gamePath, dir_.Sub("Kestrune Game"));
  EXPECT_EQ(ReadSaveJson("EnvConfig.json")["gamePath"].asString(), dir_.Sub("Kestrune Game"));
}

}  // namespace
