/*
 * Hands work from any thread to the engine's thread, Misc, by posting closures that make the real
 * call there. State objects are built inside the closure, so they come into being on Misc, where
 * ChangeState insists on running. The skin reload goes to Main instead and returns to Misc through
 * its continuation.
 */
#include "Launcher/engine/cross_thread_requests.h"

#include <utility>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

void Engine::StartCheck(bool launch, bool honour) {
  // With honour and DisableAutoEnterGame both set, a launch of true becomes false; without honour
  // it stays true. Set before the post, so the check finds it.
  context_.flags.launchAfterCheck =
      (honour && context_.settings.serverSettings.DisableAutoEnterGame) ? false : launch;
  PostTask(ThreadId::Misc,
           [this] { ChangeState(std::make_unique<PrepareState>(*this, UpdatePhase::Game)); });
}

void Engine::RestartCheck() {
  context_.flags.launchAfterCheck = false;
  PostTask(ThreadId::Misc,
           [this] { ChangeState(std::make_unique<PrepareState>(*this, UpdatePhase::Launcher)); });
}

void Engine::StartPreDownload() {
  PostTask(ThreadId::Misc, [this] { StartPreDownloadNow(); });
}

void Engine::StopPreDownload() {
  PostTask(ThreadId::Misc, [this] { StopPreDownloadNow(); });
}

void TogglePauseDownloads(DownloadManager& manager) {
  PostTask(ThreadId::Misc, [&manager] {
    // Tested when the task runs, so two quick requests cancel out.
    if (manager.IsPaused()) {
      manager.ResumeAll();
    } else {
      manager.PauseAll();
    }
  });
}

void ReloadSkinResources(LauncherContext& context, std::function<void()> continuation) {
  PostTask(ThreadId::Main, [&context, continuation = std::move(continuation)]() mutable {
    if (WindowPort* port = GetWindowPort()) port->ReloadSkin();
    // Cleared before the post, so the continuation finds 0.
    context.flags.skinArchiveChange = 0;
    PostTask(ThreadId::Misc, std::move(continuation));
  });
}

}  // namespace ktn
