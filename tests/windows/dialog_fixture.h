// Dialogs built headless over a headless main window, with the launcher's own skin, fonts
// and language files. Main's loop is the GLib default context, which the test turns; the
// engine's side is a recording window port that shows the boxes it is asked for the way the
// main window's link does. Input goes through the kit's own event handling.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/fonts.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/dialog_requests.h"
#include "Launcher/windows/kit_extensions/ui_resources.h"
#include "Launcher/windows/owner_lock.h"
#include "Launcher/windows/tray_icon.h"
#include "Platform/ui/web_view.h"
#include "Platform/ui/window_impl_base.h"
#include "support/fake_tray_backend.h"
#include "support/main_loop.h"
#include "support/recording_window_port.h"
#include "support/temp_dir.h"
#include "support/test_engine_clock.h"

namespace ktn {

inline const std::string kResources = std::string(KTN_SOURCE_DIR) + "/resources/";

// The launcher's main window as far as dialogs see it: class "Launcher" and its skin.
class OwnerForm : public ui::WindowImplBase {
 public:
  std::string GetWindowClassName() const override { return "Launcher"; }
  std::string GetSkinFolder() override { return "main"; }
  std::string GetSkinFile() override { return "skin.xml"; }
  std::unique_ptr<ui::Control> CreateControl(const std::string& className) override {
    if (className == "CefControl") return ui::CreateWebViewOrPlaceholder();
    return nullptr;
  }
};

// Boxes asked for through the window port are shown, as the main window's port shows them.
class ShowingWindowPort : public testing_support::RecordingWindowPort {
 public:
  using RecordingWindowPort::RecordingWindowPort;
  void ShowMessageBox(MessageBoxRequest request) override {
    ShowMessageBoxRequest(Context(), std::move(request));
  }
  void ShowOptionsBox(OptionsBoxRequest request) override {
    ShowOptionsBoxRequest(Context(), std::move(request));
  }
};

using testing_support::Drain;
using testing_support::SpinFor;
using testing_support::SpinUntil;

// Waits until every dialog has gone and only the main window is left, then runs what their
// ends queued (the answers among it).
inline bool SettleToMainWindow() {
  const bool settled = SpinUntil([] { return ui::GetWindowList().size() == 1; });
  Drain();
  return settled;
}

// The newest open window of the kind, null when none is open.
template <typename T>
T* OpenWindow() {
  const auto& list = ui::GetWindowList();
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    auto* window = dynamic_cast<T*>(*it);
    if (window && !window->IsClosing()) return window;
  }
  return nullptr;
}

// A click at the centre of the named control, as the pointer makes it.
inline void ClickControl(ui::Window* window, ui::Control* control) {
  ASSERT_NE(control, nullptr);
  window->Layout();
  const ui::UiRect& r = control->GetPos();
  const ui::UiPoint centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  window->HandleMouseMove(centre);
  window->HandleButtonDown(centre);
  window->HandleButtonUp(centre);
}

inline void ClickControl(ui::Window* window, const std::string& name) {
  ClickControl(window, window->FindControl(name));
}

// The launcher's resources and Main's loop, without any window yet. A main window made here
// gets a tray that only records, never the desktop's.
class DialogEnvironmentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetTrayBackendFactory([] { return std::make_unique<testing_support::FakeTrayBackend>(); });
    LauncherFontFaces.Set({"Noto Sans CJK SC", "Noto Sans CJK SC Bold", "Noto Sans CJK SC",
                           "Noto Sans CJK SC", "Noto Sans CJK SC Bold", "Noto Sans CJK SC"});
    CurrentChannel.Set("KR");
    StartLanguage("en");
    platform::RegisterThread(static_cast<int>(ThreadId::Main), mainLoop_.get());
  }

  void TearDown() override {
    for (ui::Window* w : std::vector<ui::Window*>(ui::GetWindowList())) w->Close();
    EXPECT_TRUE(SpinUntil([] { return ui::GetWindowList().empty(); }));
    Drain();
    platform::UnregisterThread(static_cast<int>(ThreadId::Main));
    StopUiResources();
    SetTrayBackendFactory(nullptr);
    GetLanguageTable().Clear();
    LauncherFontFaces.Set({});
  }

  static void StartLanguage(const std::string& code) {
    StopUiResources();
    StartUiResources(kResources, nullptr, "themes/default", code);
  }

  // A callback that keeps what it is given.
  ResultCallback Recorder() {
    return [answers = answers_](int value) { answers->push_back(value); };
  }
  const std::vector<int>& Answers() const { return *answers_; }

  testing_support::TempDir dir_;
  testing_support::ScopedWorkingFolder cwd_{dir_.path()};
  // The test's own context, download manager and engine: the windows it opens work on them,
  // so nothing carries over from an earlier test.
  LauncherContext context_;
  DownloadManager downloads_;
  testing_support::TestEngineClock clock_;
  Engine engine_{context_, downloads_, clock_};
  ShowingWindowPort port_{context_};
  std::unique_ptr<platform::MessageLoop> mainLoop_ = platform::CreateMainContextLoop();
  OwnerForm* owner_ = nullptr;
  std::shared_ptr<std::vector<int>> answers_ = std::make_shared<std::vector<int>>();
};

// The same with a headless main window.
class DialogTest : public DialogEnvironmentTest {
 protected:
  void SetUp() override {
    DialogEnvironmentTest::SetUp();
    owner_ = new OwnerForm;
    ASSERT_TRUE(owner_->CreateHeadless(nullptr, "Launcher"));
    context_.windows.mainWindow = owner_->GetHandle();
  }
};

}  // namespace ktn
