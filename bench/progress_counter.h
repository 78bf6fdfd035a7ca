// For the benchmarks that run the engine without a window: a window port that counts what the
// engine sends to the window and checks that the progress never goes down, the parts a local
// check runs on, and one local check of the game folder on Misc.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <future>
#include <memory>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/thread.h"

namespace bench_support {

// The port of the engine's context; the engine outlives it.
class ProgressCounter : public ktn::WindowPort {
 public:
  explicit ProgressCounter(ktn::Engine& engine)
      : ktn::WindowPort(engine.context()), engine_(engine) {}
  ktn::Engine& engine() const { return engine_; }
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

 private:
  ktn::Engine& engine_;
};

// The parts of a local check without a window: a context, download manager and engine, the
// engine's two threads running and the counter as the window port. The parts outlive the
// threads. The transfers are started, since the hashing goes on while they run, as in the
// engine; with none queued it ends at once and finds nothing.
struct LocalCheckRig {
  LocalCheckRig() {
    mainThread.Start();
    miscThread.Start();
    ktn::SetWindowPort(&counter);
    context.windows.mainWindow = 1;
    downloads.Init(ktn::TransferOptions());
  }
  ~LocalCheckRig() {
    ktn::SetWindowPort(nullptr);
    downloads.Shutdown();
    miscThread.Stop();
    mainThread.Stop();
  }
  LocalCheckRig(const LocalCheckRig&) = delete;
  LocalCheckRig& operator=(const LocalCheckRig&) = delete;

  ktn::LauncherContext context;
  ktn::DownloadManager downloads;
  ktn::Engine engine{context, downloads};
  platform::FrameworkThread mainThread{static_cast<int>(ktn::ThreadId::Main)};
  platform::FrameworkThread miscThread{static_cast<int>(ktn::ThreadId::Misc)};
  ProgressCounter counter{engine};
};

// One local check of the game folder on Misc, by the counter's engine; the seconds of its hashing
// update, and the entries of the local map it made. Returns once every message of it has reached
// Main.
inline double RunLocalCheck(ProgressCounter& counter, size_t& entries) {
  counter.messages = 0;
  counter.progress = 0;
  counter.last = 0;
  std::promise<double> seconds;
  ktn::PostTask(ktn::ThreadId::Misc, [&] {
    ktn::Engine& engine = counter.engine();
    engine.ChangeState(std::make_unique<ktn::PrepareState>(engine, ktn::UpdatePhase::Game));
    const auto start = std::chrono::steady_clock::now();
    engine.session().currentState->Update();
    seconds.set_value(
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    entries = engine.session().versionSlots[ktn::LocalGameSlot].size();
    engine.ChangeState(nullptr);
  });
  const double s = seconds.get_future().get();
  std::promise<void> drained;
  ktn::PostTask(ktn::ThreadId::Main, [&] { drained.set_value(); });
  drained.get_future().wait();
  return s;
}

}  // namespace bench_support
