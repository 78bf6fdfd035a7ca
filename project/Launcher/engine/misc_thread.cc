#include "Launcher/engine/misc_thread.h"

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/engine.h"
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
bool EngineIsIdle(Engine& engine) {
  const UpdateSession& session = engine.session();
  if (!engine.context().flags.engineStarted || session.preDownloadState) return false;
  if (session.currentState) {
    const StateType type = session.currentState->GetTypeId();
    if (type != StateType::EnterGameState && type != StateType::ExceptionState) return false;
  }
  return engine.downloads().IsIdle();
}

void ScheduleTick(Engine& engine, std::weak_ptr<int> owner, int64_t delayUs) {
  PostDelayedTask(
      ThreadId::Misc,
      [&engine, owner] {
        if (owner.expired()) return;
        EngineTick(engine);
        if (owner.expired()) return;
        ScheduleTick(engine, owner, EngineIsIdle(engine) ? kIdleTickDelayUs : kTickDelayUs);
      },
      delayUs);
}

}  // namespace

MiscThread::MiscThread(Engine& engine)
    : platform::FrameworkThread(static_cast<int>(ThreadId::Misc)), engine_(engine) {}

MiscThread::~MiscThread() {
  Stop();
}

void MiscThread::Init() {
  engine_.Init();
  ConnectTelemetry(engine_.context(), engine_.downloads());
  engine_.context().flags.engineStarted = false;
  tickOwner_ = std::make_shared<int>(0);
  ScheduleTick(engine_, tickOwner_, kTickDelayUs);
}

void MiscThread::Cleanup() {
  tickOwner_.reset();
  engine_.Shutdown();
  DisconnectTelemetry(engine_.downloads());
}

void EngineTick(Engine& engine) {
  CheckOnThread(ThreadId::Misc);
  LauncherContext& context = engine.context();
  if (!context.flags.engineStarted) {
    context.flags.engineStarted = true;
    engine.ChangeState(std::make_unique<PrepareState>(engine, UpdatePhase::Launcher));
  }
  if (engine.session().currentState) engine.session().currentState->Update();
  // Read again: the update above may have started or removed the pre-download.
  if (engine.session().preDownloadState) engine.session().preDownloadState->Update();
  engine.downloads().Step();
}

}  // namespace ktn
