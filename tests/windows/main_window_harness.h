// The launcher's main window for tests, with its own skin, fonts and language files: built
// headless, or shown on a private X server. The engine's side: its state is published as the
// engine publishes it, and Misc is a recording loop, so what the window asks of the worker
// thread is kept for the test to count, run or look at. The tray only records, and the boxes
// the window asks for are shown over it. With the telemetry sink, the telemetry of the kept
// tasks goes to real HTTPS endpoints on loopback.
//
// A fixture derives from MainWindowHarness and passes its options to the constructor:
//   class GameButtonTest : public MainWindowHarness {
//    protected:
//     GameButtonTest() : MainWindowHarness({.telemetrySink = true, .gameFolder = true}) {}
//   };
#pragma once

#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/launcher_messages.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/windows/main_form.h"
#include "Platform/ui/label.h"
#include "support/fake_tray_backend.h"
#include "support/nginx_server.h"
#include "support/recording_loop.h"
#include "support/scoped_env.h"
#include "windows/dialog_fixture.h"

namespace ktn {

struct MainWindowOptions {
  // A real window on the program's private X server, in place of one built headless.
  bool onScreen = false;
  // Loopback endpoints for the telemetry that SendTelemetry sends.
  bool telemetrySink = false;
  // The settings name a game folder of the test's own (gameFolder_) with automatic updates
  // off, and every drive has plenty of room.
  bool gameFolder = false;
};

// The main window, keeping the number of every message it is sent (by itself too).
class RecordingMainForm : public MainForm {
 public:
  using MainForm::MainForm;
  bool HandleMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
    messages.push_back(message);
    return MainForm::HandleMessage(message, wParam, lParam);
  }
  std::vector<uint32_t> messages;
};

inline std::string LanguageText(const char* key) {
  return GetLanguageTable().GetStringUtf8(key);
}

inline ui::UiPoint CentreOf(const ui::Control* control) {
  const ui::UiRect& r = control->GetPos();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class MainWindowHarness : public DialogEnvironmentTest {
 protected:
  explicit MainWindowHarness(MainWindowOptions options = {}) : options_(options) {}

  void SetUp() override;
  void TearDown() override;

  // A new main window (form_), laid out and known to the program; on screen it is shown.
  void OpenMainForm();
  // Whether the main window has ended the launcher (its UI loop would stop now).
  bool Exited() const { return quit_ && MainForm::Get() == nullptr; }

  void Send(uint32_t message, int64_t wParam = 0, int64_t lParam = 0) {
    form_->HandleMessage(message, static_cast<uint64_t>(wParam), static_cast<uint64_t>(lParam));
  }
  // The engine's state as it publishes it, and its state-change message.
  void EnterState(StateType type, UpdatePhase phase = UpdatePhase::Game) {
    PublishCurrentState(type, phase);
    Send(WM_LAUNCHER_STATE_CHANGED);
  }
  // The game folder with or without the game, and with or without an interrupted download.
  void Install(bool installed, bool interrupted);

  ui::Button* GameButton() const { return form_->FindControl<ui::Button>("btn_game"); }
  ui::TabBox* AssetTabs() const { return form_->FindControl<ui::TabBox>("tab_assets"); }
  std::string Caption() const { return GameButton()->GetTextKey(); }
  AssetPage CurrentPage() const { return static_cast<AssetPage>(AssetTabs()->GetCurSel()); }
  // A control of the asset page shown now.
  template <typename T = ui::Control>
  T* PageControl(const std::string& name) const {
    auto* page = dynamic_cast<ui::Box*>(AssetTabs()->GetCurrentPage());
    return page ? page->FindSubControl<T>(name) : nullptr;
  }
  std::string PageText(const std::string& name) const {
    auto* label = PageControl<ui::Label>(name);
    return label ? label->GetText() : "<none>";
  }

  // A disk-space query under which every drive has 100 GiB, all of it free.
  static bool PlentyFree(const std::string& path, uint64_t& total, uint64_t& free);

  // "EnvConfig.json" as stored; null when it is not there.
  Json::Value StoredSettings() const;

  // Runs the tasks kept from the worker thread and returns the telemetry they send, one line
  // per request in the order sent: "detail 14", "callback click_launch_download_game",
  // "uiclick install", "launcher install". Queued events are sent right after the task that
  // queued them. Needs the telemetry sink.
  std::vector<std::string> SendTelemetry(std::vector<platform::Task> tasks);
  static std::string TrackLine(const std::string& body);
  static std::string CallbackLine(const std::string& args);

  const MainWindowOptions options_;
  testing_support::RecordingLoop misc_;
  // The tray of the newest main window.
  testing_support::FakeTrayBackend* tray_ = nullptr;
  RecordingMainForm* form_ = nullptr;
  // Below the test's folder; made by Install.
  std::string gameFolder_;
  bool quit_ = false;

 private:
  std::unique_ptr<testing_support::ScopedEnv> runtimeDir_;
};

}  // namespace ktn
