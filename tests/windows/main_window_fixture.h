// The main window built headless with the launcher's skin, fonts and language, over a game
// folder of the test's own. The engine's side: its state is published as the engine would
// publish it, its messages are handed to the window's dispatcher, and what the window asks
// of the worker thread is kept, not run, so a test can tell a check from an event and run
// the telemetry itself against real HTTPS endpoints on loopback.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Launcher/core/disk_space_checks.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/main_form.h"
#include "Platform/system/named_lock.h"
#include "Platform/ui/label.h"
#include "support/nginx_server.h"
#include "windows/dialog_fixture.h"

namespace ktn {

// Keeps what is posted to it to run at once; timers (the carousel's) are dropped.
class KeepingLoop : public platform::MessageLoop {
 public:
  void Post(platform::Task task, int64_t delayUs) override {
    if (delayUs != 0) return;
    std::lock_guard<std::mutex> lock(mutex_);
    tasks_.push_back(std::move(task));
  }
  void Run() override {}
  void Quit() override {}
  std::vector<platform::Task> Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    return std::move(tasks_);
  }
  size_t Count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return tasks_.size();
  }

 private:
  std::mutex mutex_;
  std::vector<platform::Task> tasks_;
};

class MainWindowTest : public DialogEnvironmentTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing_support::NginxServer;
    server_->AddHost({"track", "", "location /track/ { proxy_pass @SINK@; }"});
    server_->AddHost({"callback", "", testing_support::NginxServer::StaticReply("/cb", "{}")});
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }

  void SetUp() override {
    DialogEnvironmentTest::SetUp();
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    platform::RegisterThread(static_cast<int>(ThreadId::Misc), &misc_);
    gameFolder_ = dir_.Sub("Games/Kestrune Game");
    LauncherContext& context = GetLauncherContext();
    context.UpdateEnvSettings([&](EnvSettings& s) {
      s.gamePath = gameFolder_;
      s.autoUpdate = false;
    });
    SetDiskFreeQuery(&PlentyFree);
    server_->ClearAccessLogs();
    form_ = new MainForm([] {});
    ASSERT_TRUE(form_->CreateHeadless(nullptr, "Launcher"));
    ASSERT_NE(GetLauncherContext().mainWindow, 0u);
  }

  void TearDown() override {
    DialogEnvironmentTest::TearDown();
    platform::UnregisterThread(static_cast<int>(ThreadId::Misc));
    SetDiskFreeQuery(nullptr);
    PublishCurrentState(StateType::NoState, UpdatePhase::Launcher);
    PublishNoPreDownload();
    GetDownloadManager().paused = false;
    LauncherContext& context = GetLauncherContext();
    context.errorShown = false;
    context.launchAfterCheck = false;
    context.serverSettings = ServerSettings{};
    context.localGameVersion.Set("");
    context.targetGameVersion.Set("");
    unsetenv("XDG_RUNTIME_DIR");
  }

  static bool PlentyFree(const std::string&, uint64_t& total, uint64_t& free) {
    total = free = uint64_t{100} << 30;
    return true;
  }

  // The engine's state as it publishes it, and its state-change message.
  void EnterState(StateType type, UpdatePhase phase = UpdatePhase::Game) {
    PublishCurrentState(type, phase);
    form_->HandleMessage(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  }

  void Install(bool installed, bool interrupted) {
    std::error_code error;
    std::filesystem::create_directories(gameFolder_, error);
    const std::string exe = gameFolder_ + "/ZORV.exe";
    const std::string tmp = gameFolder_ + "/tmp_version_map.txt";
    if (installed) testing_support::WriteFile(exe, "game");
    if (!installed) std::filesystem::remove(exe, error);
    if (interrupted) testing_support::WriteFile(tmp, "{}");
    if (!interrupted) std::filesystem::remove(tmp, error);
  }

  ui::Button* GameButton() const { return form_->FindControl<ui::Button>("btn_game"); }
  ui::TabBox* AssetTabs() const { return form_->FindControl<ui::TabBox>("tab_assets"); }
  std::string Caption() const { return GameButton()->GetTextKey(); }
  AssetPage CurrentPage() const { return static_cast<AssetPage>(AssetTabs()->GetCurSel()); }
  // A control of the page shown now.
  template <typename T = ui::Control>
  T* PageControl(const std::string& name) const {
    auto* page = dynamic_cast<ui::Box*>(AssetTabs()->GetCurrentPage());
    return page ? page->FindSubControl<T>(name) : nullptr;
  }
  std::string PageText(const std::string& name) const {
    auto* label = PageControl<ui::Label>(name);
    return label ? label->GetText() : "<none>";
  }

  // The telemetry that the tasks kept from the worker thread send, one line per request in
  // the order sent: "detail 14", "callback click_launch_download_game", "uiclick install",
  // "launcher install". Queued events are sent right after the task that queued them.
  std::vector<std::string> SendTelemetry(std::vector<platform::Task> tasks) {
    DownloadManager& manager = GetDownloadManager();
    manager.running = true;
    manager.trackingUrl = server_->BaseUrl("track") + "track/json_track";
    manager.callbackUrl = server_->BaseUrl("callback") + "cb";
    manager.reportQueues.clear();
    server_->ClearAccessLogs();
    std::vector<std::string> sent;
    size_t tracked = 0;
    size_t called = 0;
    for (platform::Task& task : tasks) {
      task();
      manager.FlushReports();
      // nginx writes its log after the answer; both endpoints answer before the send returns.
      SpinUntil([&] {
        return server_->AccessLog("track").size() + server_->AccessLog("callback").size() >
               tracked + called;
      });
      const auto track = server_->AccessLog("track");
      const auto callback = server_->AccessLog("callback");
      for (; tracked < track.size(); ++tracked) sent.push_back(TrackLine(track[tracked].body));
      for (; called < callback.size(); ++called)
        sent.push_back(CallbackLine(callback[called].args));
    }
    manager.running = false;
    manager.trackingUrl.clear();
    manager.callbackUrl.clear();
    return sent;
  }

  static std::string TrackLine(const std::string& body) {
    Json::Value value;
    std::string errors;
    if (!ParseJson(body, value, errors)) return "unreadable " + body;
    const std::string type = value["log_type"].asString();
    if (type == "qfnidepclauncherdetail") return "detail " + value["action_id"].asString();
    if (type == "qfnidepcstarteruiclick")
      return "uiclick " + value["uitype"].asString() + " " + value["action"].asString();
    if (type == "qfnidepclauncher") return "launcher " + value["step"].asString();
    return type;
  }

  static std::string CallbackLine(const std::string& args) {
    const std::string key = "event_name=";
    const size_t at = args.find(key);
    if (at == std::string::npos) return "callback ?";
    const size_t end = args.find('&', at);
    return "callback " + args.substr(at + key.size(), end == std::string::npos
                                                          ? std::string::npos
                                                          : end - at - key.size());
  }

  static testing_support::NginxServer* server_;
  KeepingLoop misc_;
  std::string gameFolder_;
  MainForm* form_ = nullptr;
};

inline testing_support::NginxServer* MainWindowTest::server_ = nullptr;

}  // namespace ktn
