// A headless main window with the launcher's own skin, fonts and language files, whose posts
// to the engine's thread are held for the test to count or run.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/launcher_messages.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/main_form.h"
#include "windows/dialog_fixture.h"

namespace ktn {

// Keeps what is posted to Misc. Immediate tasks run when the test says so; timed ones (the
// carousel's) come due only with RunTimers.
class HeldLoop : public platform::MessageLoop {
 public:
  void Post(platform::Task task, int64_t delayUs) override {
    (delayUs == 0 ? tasks : timers).push_back(std::move(task));
  }
  void Run() override {}
  void Quit() override {}
  void RunAll() {
    while (!tasks.empty()) {
      std::vector<platform::Task> now = std::move(tasks);
      tasks.clear();
      for (auto& task : now) task();
    }
  }
  // Each timer once (a repeating one posts itself again).
  void RunTimers() {
    std::vector<platform::Task> now = std::move(timers);
    timers.clear();
    for (auto& task : now) task();
  }
  std::vector<platform::Task> tasks;
  std::vector<platform::Task> timers;
};

inline std::string LanguageText(const char* key) {
  return GetLanguageTable().GetStringUtf8(key);
}

inline ui::UiPoint CentreOf(const ui::Control* control) {
  const ui::UiRect& r = control->GetPos();
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

class HeadlessMainFormTest : public DialogEnvironmentTest {
 protected:
  void SetUp() override {
    DialogEnvironmentTest::SetUp();
    platform::RegisterThread(static_cast<int>(ThreadId::Misc), &misc_);
  }

  void TearDown() override {
    PublishCurrentState(StateType::NoState, UpdatePhase::Launcher);
    PublishNoPreDownload();
    GetDownloadManager().paused = false;
    LauncherContext& context = GetLauncherContext();
    context.preDownloadWanted = false;
    context.preDownloadPaused = false;
    context.preDownloadVersion.Set("");
    DialogEnvironmentTest::TearDown();
    platform::UnregisterThread(static_cast<int>(ThreadId::Misc));
  }

  // The main window built from the skin of the resources started now.
  void OpenForm() {
    form_ = new MainForm([] {});
    ASSERT_TRUE(form_->CreateHeadless(nullptr, "Launcher"));
    form_->Layout();
  }

  void Send(uint32_t message, int64_t wParam = 0, int64_t lParam = 0) {
    form_->HandleMessage(message, static_cast<uint64_t>(wParam), static_cast<uint64_t>(lParam));
  }

  HeldLoop misc_;
  MainForm* form_ = nullptr;
};

}  // namespace ktn
