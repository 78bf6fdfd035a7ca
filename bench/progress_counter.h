// A window port for the benchmarks that run the engine without a window: it counts what the
// engine sends to the window and checks that the progress never goes down.
#pragma once

#include <atomic>
#include <cstdint>

#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/window_port.h"

namespace bench_support {

class ProgressCounter : public ktn::WindowPort {
 public:
  using ktn::WindowPort::WindowPort;
  void SendToLauncherWindow(uint32_t message, uint64_t, uint64_t lParam) override {
    ++messages;
    if (message != ktn::WM_LAUNCHER_PROGRESS) return;
    ++progress;
    if (lParam < last) inOrder = false;
    last = lParam;
  }
  void ShowMessageBox(ktn::MessageBoxRequest) override {}
  void ShowOptionsBox(ktn::OptionsBoxRequest) override {}
  void SendToGameWindows(uint32_t, uint64_t, uint64_t) override {}
  bool CloseMainWindow() override { return false; }
  void ReloadSkin() override {}

  // Every message, and the progress messages among them.
  std::atomic<int> messages{0};
  std::atomic<int> progress{0};
  std::atomic<uint64_t> last{0};
  std::atomic<bool> inOrder{true};
};

}  // namespace bench_support
