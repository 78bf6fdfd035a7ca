// The launcher's real main window (its own skin, fonts and language files) on a private X
// server, with a tray that records what it is asked, the boxes the window asks for shown
// over it, and a worker thread id that only counts what is posted to it (the checks the
// window starts). Input goes through the kit's own event handling.
#pragma once

#include <json/json.h>
#include <sys/stat.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/windows/main_form.h"
#include "Launcher/windows/tray_icon.h"
#include "support/counting_loop.h"
#include "support/fake_tray_backend.h"
#include "windows/dialog_fixture.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include "support/xvfb_gtk_environment.h"

namespace ktn {

inline const auto* const kXvfbEnvironment =
    ::testing::AddGlobalTestEnvironment(new testing_support::XvfbGtkEnvironment);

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

class ShownMainWindowTest : public DialogEnvironmentTest {
 protected:
  void SetUp() override {
    DialogEnvironmentTest::SetUp();
    ASSERT_EQ(mkdir(dir_.Sub("save").c_str(), 0755), 0);
    platform::RegisterThread(static_cast<int>(ThreadId::Misc), &misc_);
    SetTrayBackendFactory([this] {
      auto tray = std::make_unique<testing_support::FakeTrayBackend>();
      tray_ = tray.get();
      return tray;
    });
  }

  void TearDown() override {
    DialogEnvironmentTest::TearDown();
    SetTrayBackendFactory(nullptr);
    platform::UnregisterThread(static_cast<int>(ThreadId::Misc));
    LauncherContext& context = GetLauncherContext();
    context.firstRun = false;
    context.askShutdownOption = false;
    context.exitRequested = false;
    context.errorShown = false;
    context.gameWindows.Set({});
    PublishCurrentState(StateType::NoState, UpdatePhase::Launcher);
    PublishNoPreDownload();
  }

  // A new main window, shown and known to the program.
  RecordingMainForm* OpenMainForm() {
    quit_ = false;
    form_ = new RecordingMainForm([this] { quit_ = true; });
    EXPECT_TRUE(form_->Create(nullptr, "Launcher", true));
    form_->ShowWindow(true, true);
    EXPECT_TRUE(SpinUntil([&] {
      return form_->IsWindowVisible() && GetLauncherContext().mainWindow == form_->GetHandle();
    }));
    form_->Layout();
    return form_;
  }

  // Whether the main window has ended the launcher (its UI loop would stop now).
  bool Exited() const { return quit_ && MainForm::Get() == nullptr; }

  // "EnvConfig.json" as stored; null when it is not there.
  Json::Value StoredSettings() {
    std::string text;
    Json::Value root;
    std::string errors;
    if (ReadWholeFile(dir_.Sub("save/EnvConfig.json"), text)) ParseJson(text, root, errors);
    return root;
  }

  testing_support::CountingLoop misc_;
  testing_support::FakeTrayBackend* tray_ = nullptr;
  RecordingMainForm* form_ = nullptr;
  bool quit_ = false;
};

}  // namespace ktn
