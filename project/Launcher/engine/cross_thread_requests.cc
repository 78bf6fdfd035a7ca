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

void LauncherContext::StartCheck(bool launch, bool honour) {
  launchAfterCheck = (honour && serverSettings.DisableAutoEnterGame) ? false : launch;
  PostTask(ThreadId::Misc,
           [] { GetEngine().ChangeState(std::make_unique<PrepareState>(UpdatePhase::Game)); });
}

void LauncherContext::RestartCheck() {
  launchAfterCheck = false;
  PostTask(ThreadId::Misc,
           [] { GetEngine().ChangeState(std::make_unique<PrepareState>(UpdatePhase::Launcher)); });
}

void LauncherContext::StartPreDownload() {
  PostTask(ThreadId::Misc, [] { GetEngine().StartPreDownloadNow(); });
}

void LauncherContext::StopPreDownload() {
  PostTask(ThreadId::Misc, [] { GetEngine().StopPreDownloadNow(); });
}

void TogglePauseDownloads() {
  PostTask(ThreadId::Misc, [] {
    DownloadManager& manager = GetDownloadManager();
    if (manager.paused) {
      manager.ResumeAll();
    } else {
      manager.PauseAll();
    }
  });
}

void ReloadSkinResources(std::function<void()> continuation) {
  PostTask(ThreadId::Main, [continuation = std::move(continuation)]() mutable {
    if (WindowPort* port = GetWindowPort()) port->ReloadSkin();
    GetLauncherContext().skinArchiveChange = 0;
    PostTask(ThreadId::Misc, std::move(continuation));
  });
}

}  // namespace ktn
