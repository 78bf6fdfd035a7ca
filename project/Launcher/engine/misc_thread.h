// The engine's worker thread, registered as ThreadId::Misc: the update states, every
// transfer and every closure posted to Misc run on it, driven by the engine tick.
#pragma once

#include <memory>

#include "Platform/base/thread.h"

namespace ktn {

class Engine;

class MiscThread : public platform::FrameworkThread {
 public:
  // The thread runs that engine, which outlives it.
  explicit MiscThread(Engine& engine);
  ~MiscThread() override;

 protected:
  // Starts the engine, connects its telemetry and queues the repeating tick; runs before
  // Start returns.
  void Init() override;
  // Stops the engine and disconnects its telemetry after the loop has ended.
  void Cleanup() override;

 private:
  Engine& engine_;
  // The tick is bound to this flag, so it cannot outlive the thread object.
  std::shared_ptr<int> tickOwner_;
};

// One heartbeat of the engine on Misc, 2 ms after the previous one ended (20 ms while the
// engine has nothing to drive): the first run installs the launcher-phase check; every run
// updates the current state and the pre-download, then steps the transfers.
void EngineTick(Engine& engine);

}  // namespace ktn
