/*
 * Sets up the main window for tests over a game folder of their own, headless or on a private X
 * server, and takes it down again. The fixture's options_ decide which of these parts a test gets;
 * the costly servers start on first use and are shared by later tests. SetUp prepares the
 * surroundings, and the test then calls OpenMainForm itself, after filling in the data the window
 * is to show. What the window asks of the worker is kept in misc_, and SendTelemetry can run such
 * tasks against the local sink and turn the requests into short text lines.
 */
#include "windows/main_window_harness.h"

#include <sys/stat.h>

#include <filesystem>
#include <system_error>
#include <utility>

#include "Launcher/core/disk_space_checks.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/tray_icon.h"
#include "support/json_files.h"
#include "support/just_booted.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include "support/xvfb_gtk_environment.h"

namespace ktn {
namespace {

// What the first test that needs it starts, kept for the program's later tests and stopped
// when they have all run: the X server with GTK on it, and the telemetry sink.
class SharedServers : public ::testing::Environment {
 public:
  // gtest calls this once after the last test, also when no test has asked for a server, so
  // screen_ may be null.
  void TearDown() override {
    sink_.reset();
    if (screen_) screen_->TearDown();
    screen_.reset();
  }

  // The screen's own SetUp and TearDown are called by hand, since it is not registered with gtest.
  // Calls after the first do nothing.
  void StartScreen() {
    if (screen_) return;
    screen_ = std::make_unique<testing_support::XvfbGtkEnvironment>();
    screen_->SetUp();
  }

  testing_support::NginxServer* Sink() {
    if (!sink_) {
      auto server = std::make_unique<testing_support::NginxServer>();
      server->AddHost({"track", "", "location /track/ { proxy_pass @SINK@; }"});
      server->AddHost({"callback", "", testing_support::NginxServer::StaticReply("/cb", "{}")});
      std::string error;
      // EXPECT and not ASSERT, because gtest's fatal assertions need a function that returns void.
      EXPECT_TRUE(server->Start(&error)) << error;
      sink_ = std::move(server);
    }
    return sink_.get();
  }

 private:
  std::unique_ptr<testing_support::XvfbGtkEnvironment> screen_;
  std::unique_ptr<testing_support::NginxServer> sink_;
};

// gtest takes ownership of the environment, so it must not be deleted here.
SharedServers* const g_servers =
    static_cast<SharedServers*>(::testing::AddGlobalTestEnvironment(new SharedServers));

}  // namespace

bool MainWindowHarness::PlentyFree(const std::string&, uint64_t& total, uint64_t& free) {
  // 100 * 2^30 = 107,374,182,400 for both values. The 64-bit type is needed, as the shift would
  // overflow a 32-bit int.
  total = free = uint64_t{100} << 30;
  return true;
}

void MainWindowHarness::SetUp() {
  testing_support::StartClockJustBooted();
  if (options_.onScreen) {
    ASSERT_NO_FATAL_FAILURE(g_servers->StartScreen());
  }
  DialogEnvironmentTest::SetUp();
  // The launcher's locks and the stand-in game's live in the test's own folder.
  runtimeDir_ = std::make_unique<testing_support::ScopedEnv>("XDG_RUNTIME_DIR", dir_.path());
  ASSERT_EQ(mkdir(dir_.Sub("save").c_str(), 0755), 0);
  // misc_ stands in for the worker thread's loop, so tasks posted to Misc wait there until a test
  // runs them.
  platform::RegisterThread(static_cast<int>(ThreadId::Misc), &misc_);
  SetTelemetryReports(&GetDownloadManager());
  // The window's side owns the fake tray; tray_ merely points at it and is valid no longer than
  // that owner keeps it.
  SetTrayBackendFactory([this] {
    auto tray = std::make_unique<testing_support::FakeTrayBackend>();
    tray_ = tray.get();
    return tray;
  });
  gameFolder_ = dir_.Sub("Games/Kestrune Game");
  // gameFolder_ is just a path at this point; Install creates the folder.
  if (options_.gameFolder) {
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) {
      s.gamePath = gameFolder_;
      s.autoUpdate = false;
    });
    SetDiskFreeQuery(&PlentyFree);
  }
  // The sink is shared, so its logs may still hold requests of an earlier test.
  if (options_.telemetrySink) g_servers->Sink()->ClearAccessLogs();
}

void MainWindowHarness::TearDown() {
  // The windows go first, while Misc still takes what their ends post.
  DialogEnvironmentTest::TearDown();
  platform::UnregisterThread(static_cast<int>(ThreadId::Misc));
  misc_.Clear();
  SetTelemetryReports(nullptr);
  SetDiskFreeQuery(nullptr);
  // This state lives outside the fixture and would otherwise carry over into the next test.
  PublishCurrentState(StateType::NoState, UpdatePhase::Launcher);
  PublishNoPreDownload();
  GetDownloadManager().SetPausedFlag(false);
  runtimeDir_.reset();
}

// Failures here are fatal to this function alone, so callers wrap it in ASSERT_NO_FATAL_FAILURE.
void MainWindowHarness::OpenMainForm() {
  quit_ = false;
  form_ = new RecordingMainForm(WindowsDeps{context_, engine_}, [this] { quit_ = true; });
  if (options_.onScreen) {
    ASSERT_TRUE(form_->Create(nullptr, "Launcher", true));
    form_->ShowWindow(true, true);
    // A real window appears some time after it is asked for, so this waits for it; the headless
    // one must have its handle at once.
    ASSERT_TRUE(SpinUntil([&] {
      return form_->IsWindowVisible() && context_.windows.mainWindow == form_->GetHandle();
    }));
  } else {
    ASSERT_TRUE(form_->CreateHeadless(nullptr, "Launcher"));
    ASSERT_NE(context_.windows.mainWindow, 0u);
  }
  form_->Layout();
}

// Brings the folder to exactly the asked state, whatever it was before: Install(false, true)
// leaves the version map without the game file. With an error_code, removing a file that is not
// there does not throw.
void MainWindowHarness::Install(bool installed, bool interrupted) {
  std::error_code error;
  std::filesystem::create_directories(gameFolder_, error);
  const std::string exe = gameFolder_ + "/ZORV.exe";
  const std::string tmp = gameFolder_ + "/tmp_version_map.txt";
  if (installed) testing_support::WriteFile(exe, "game");
  if (!installed) std::filesystem::remove(exe, error);
  if (interrupted) testing_support::WriteFile(tmp, "{}");
  if (!interrupted) std::filesystem::remove(tmp, error);
}

Json::Value MainWindowHarness::StoredSettings() const {
  return testing_support::ReadJsonFile(dir_.Sub("save/EnvConfig.json"));
}

std::vector<std::string> MainWindowHarness::SendTelemetry(std::vector<platform::Task> tasks) {
  EXPECT_TRUE(options_.telemetrySink) << "the fixture has no telemetry sink";
  if (!options_.telemetrySink) return {};
  testing_support::NginxServer* sink = g_servers->Sink();
  DownloadManager& manager = GetDownloadManager();
  TransferOptions transfers;
  transfers.trackingUrl = sink->BaseUrl("track") + "track/json_track";
  transfers.callbackUrl = sink->BaseUrl("callback") + "cb";
  manager.Init(transfers);
  manager.ClearReports();
  sink->ClearAccessLogs();
  std::vector<std::string> sent;
  size_t tracked = 0;
  size_t called = 0;
  // Tasks are run and flushed one by one, so the lines follow the order of the tasks. Within one
  // task, tracking lines come before callback lines.
  for (platform::Task& task : tasks) {
    task();
    manager.FlushReports();
    // nginx writes its log after the answer; both endpoints answer before the send returns.
    SpinUntil([&] {
      return sink->AccessLog("track").size() + sink->AccessLog("callback").size() >
             tracked + called;
    });
    const auto track = sink->AccessLog("track");
    const auto callback = sink->AccessLog("callback");
    for (; tracked < track.size(); ++tracked) sent.push_back(TrackLine(track[tracked].body));
    for (; called < callback.size(); ++called) sent.push_back(CallbackLine(callback[called].args));
  }
  // Later events must not reach the sink, so the manager is stopped and its endpoints cleared.
  manager.Stop();
  manager.SetReportEndpoints("", "");
  return sent;
}

// A detail event whose action_id is 14 becomes "detail 14"; an unlisted type is returned as it
// stands.
std::string MainWindowHarness::TrackLine(const std::string& body) {
  Json::Value value;
  if (!ParseJson(body, value).Ok()) return "unreadable " + body;
  const std::string type = value["log_type"].asString();
  if (type == "qfnidepclauncherdetail") return "detail " + value["action_id"].asString();
  if (type == "qfnidepcstarteruiclick")
    return "uiclick " + value["uitype"].asString() + " " + value["action"].asString();
  if (type == "qfnidepclauncher") return "launcher " + value["step"].asString();
  return type;
}

// "a=1&event_name=install&x=2" gives "callback install": the key is at 4 and the next '&' at 22,
// which leaves 22 - 4 - 11 = 7 characters. Without a following '&' the rest is taken.
std::string MainWindowHarness::CallbackLine(const std::string& args) {
  const std::string key = "event_name=";
  const size_t at = args.find(key);
  if (at == std::string::npos) return "callback ?";
  const size_t end = args.find('&', at);
  return "callback " + args.substr(at + key.size(), end == std::string::npos
                                                        ? std::string::npos
                                                        : end - at - key.size());
}

}  // namespace ktn
