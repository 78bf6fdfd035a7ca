// The UI thread: the process's first thread, registered as ThreadId::Main. Init starts the
// whole launcher (context, worker thread, skin, UI resources, channel configuration, the
// 500 ms UI tick, the main window); Cleanup stops it again in reverse.
#pragma once

#include <functional>
#include <memory>

#include "Platform/base/thread.h"

namespace ktn {

class Engine;
class LauncherContext;
class MiscThread;
class MainWindowPort;

// Told the name of each step of Init and Cleanup as it starts; for tests of the order.
using MainThreadStepObserver = std::function<void(const char* step)>;
void SetMainThreadStepObserver(MainThreadStepObserver observer);

class MainThread {
 public:
  // The launcher runs on context and engine, which outlive it.
  MainThread(LauncherContext& context, Engine& engine);
  // Deletes a worker thread that is still held first.
  ~MainThread();
  MainThread(const MainThread&) = delete;
  MainThread& operator=(const MainThread&) = delete;

  // Init, the UI loop until the main window has gone, Cleanup.
  void Run();

 private:
  void Init();
  void Cleanup();
  void Quit();

  LauncherContext& context_;
  Engine& engine_;
  std::unique_ptr<platform::MessageLoop> loop_;
  std::unique_ptr<MiscThread> misc_;
  std::unique_ptr<MainWindowPort> port_;
  // The UI tick is bound to it.
  std::shared_ptr<int> tickOwner_;
};

}  // namespace ktn
