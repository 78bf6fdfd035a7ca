#include "Launcher/engine/misc_thread.h"

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

namespace {

constexpr int64_t kTickDelayUs = 2000;
// With nothing to step the engine only waits for minute timers and for closures, which run
// at once as tasks of their own; waking 500 times a second for that costs several percent of
// a core on its own, so an idle engine ticks at this pace instead.
constexpr int64_t kIdleTickDelayUs = 20000;

// True when a tick now would find nothing to drive: no transfer queued or running, no
// telemetry waiting, no pre-download, and a current state that only waits.
bool EngineIsIdle() {
  LauncherContext& context = GetLauncherContext();
  if (!context.engineStarted || context.preDownloadState) return false;
  if (context.currentState) {
    const StateType type = context.currentState->GetTypeId();
    if (type != StateType::EnterGameState && type != StateType::ExceptionState) return false;
  }
  return GetDownloadManager().IsIdle();
}

void ScheduleTick(std::weak_ptr<int> owner, int64_t delayUs) {
  PostDelayedTask(
      ThreadId::Misc,
      [owner] {
        if (owner.expired()) return;
        EngineTick();
        if (owner.expired()) return;
        ScheduleTick(owner, EngineIsIdle() ? kIdleTickDelayUs : kTickDelayUs);
      },
      delayUs);
}

}  // namespace

MiscThread::MiscThread() : platform::FrameworkThread(static_cast<int>(ThreadId::Misc)) {}

MiscThread::~MiscThread() {
  Stop();
}

void MiscThread::Init() {
  LauncherContext& context = GetLauncherContext();
  context.InitEngine();
  ConnectTelemetry(context);
  context.engineStarted = false;
  tickOwner_ = std::make_shared<int>(0);
  ScheduleTick(tickOwner_, kTickDelayUs);
}

void MiscThread::Cleanup() {
  tickOwner_.reset();
  GetLauncherContext().ShutdownEngine();
}

void EngineTick() {
  LauncherContext& context = GetLauncherContext();
  if (!context.engineStarted) {
    context.engineStarted = true;
    context.ChangeState(new PrepareState(UpdatePhase::Launcher));
  }
  if (context.currentState) context.currentState->Update();
  // Read again: the update above may have started or removed the pre-download.
  if (context.preDownloadState) context.preDownloadState->Update();
  GetDownloadManager().Step();
}

}  // namespace ktn
