#include "Launcher/engine/misc_thread.h"

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/download_manager.h"
#include "Launcher/engine/predownload_state.h"
#include "Launcher/engine/prepare_state.h"
#include "Launcher/engine/telemetry.h"

namespace {

constexpr int64_t kTickDelayUs = 2000;

}  // namespace

MiscThread::MiscThread() : platform::FrameworkThread(static_cast<int>(ThreadId::Misc)) {}

MiscThread::~MiscThread() {
  Stop();
}

void MiscThread::Init() {
  LauncherContext& context = GetLauncherContext();
  context.InitEngine();
  ConnectTelemetry(context);
  context.engineHooks.Update([](EngineHooks& hooks) {
    hooks.applySpeedLimit = [](int mode) {
      GetDownloadManager().SetMode(static_cast<DownloadMode>(mode));
    };
  });
  context.engineStarted = false;
  tickOwner_ = std::make_shared<int>(0);
  platform::PostRepeatedTask(static_cast<int>(ThreadId::Misc), tickOwner_, EngineTick,
                             kTickDelayUs);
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
