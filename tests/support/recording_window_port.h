// A WindowPort for tests: records everything the engine sends to the windows, answers boxes
// like a user would, plays a main window that may or may not be there, and lets a test wait
// for a record.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <vector>

#include "Launcher/core/window_port.h"

namespace testing_support {

struct RecordedMessage {
  uint32_t message = 0;
  uint64_t wParam = 0;
  uint64_t lParam = 0;
  int threadId = -1;  // the framework thread it arrived on
};

// Thread-safe. Installs itself with SetWindowPort for its life.
class RecordingWindowPort : public ktn::WindowPort {
 public:
  // Serves the context given, which outlives it.
  explicit RecordingWindowPort(ktn::LauncherContext& context);
  ~RecordingWindowPort() override;

  void SendToLauncherWindow(uint32_t message, uint64_t wParam, uint64_t lParam) override;
  void ShowMessageBox(ktn::MessageBoxRequest request) override;
  void ShowOptionsBox(ktn::OptionsBoxRequest request) override;
  void SendToGameWindows(uint32_t message, uint64_t wParam, uint64_t lParam) override;
  // Counted; true (closed) only while the main window is set alive.
  bool CloseMainWindow() override;
  // Counted; runs the reload hook when one is set.
  void ReloadSkin() override;

  // The answer every later box gets: its callback is posted to Main with the value, as a
  // dialog would after it closed. nullopt leaves boxes open (no answer).
  void SetMessageBoxAnswer(std::optional<int> answer);
  void SetOptionsBoxAnswer(std::optional<int> answer);
  // Whether a main window is there to close (none at first).
  void SetMainWindowAlive(bool alive);
  void SetSkinReloadHook(std::function<void()> hook);

  std::vector<RecordedMessage> LauncherMessages() const;
  std::vector<ktn::MessageBoxRequest> MessageBoxes() const;
  std::vector<ktn::OptionsBoxRequest> OptionsBoxes() const;
  std::vector<RecordedMessage> GameMessages() const;
  int MainWindowCloses() const;
  int SkinReloads() const;
  void Clear();

  // Each waits up to timeoutMs for the condition; true when it holds.
  bool WaitForLauncherMessage(uint32_t message, int timeoutMs = 5000);
  bool WaitForLauncherMessages(size_t count, int timeoutMs = 5000);
  bool WaitForMessageBoxes(size_t count, int timeoutMs = 5000);
  bool WaitForOptionsBoxes(size_t count, int timeoutMs = 5000);
  bool WaitForGameMessages(size_t count, int timeoutMs = 5000);

 private:
  bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);
  static void Answer(const ktn::ResultCallback& callback, std::optional<int> answer);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<int> messageBoxAnswer_;
  std::optional<int> optionsBoxAnswer_;
  std::vector<RecordedMessage> launcherMessages_;
  std::vector<ktn::MessageBoxRequest> messageBoxes_;
  std::vector<ktn::OptionsBoxRequest> optionsBoxes_;
  std::vector<RecordedMessage> gameMessages_;
  bool mainWindowAlive_ = false;
  int mainWindowCloses_ = 0;
  std::function<void()> skinReloadHook_;
  int skinReloads_ = 0;
};

}  // namespace testing_support
