#include "Launcher/app/entry.h"

#include <curl/curl.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/app/main_thread.h"
#include "Launcher/core/command_line.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/replace_step.h"
#include "Launcher/core/tool_modes.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/log.h"
#include "Platform/system/named_lock.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"
#include "Platform/ui/web_view.h"

namespace ktn {

void WakeRunningLauncher() {
  std::unique_ptr<platform::XConnection> x = platform::XConnection::Open();
  if (!x) return;
  platform::NativeWindow window = x->FindWindowByProperty(platform::kLauncherWindowProperty);
  if (!window) return;
  if (!x->IsVisible(window)) x->SendWindowMessage(window, WM_LAUNCHER_SHOW, 0, 0);
  x->ShowWindow(window);
  x->ActivateWindow(window);
  // A dialog open over the window holds its input: it comes to the front above it, with the
  // keys. A hidden launcher brings its dialogs back itself when it shows.
  if (platform::NativeWindow dialog = x->TopmostTransientOf(window)) x->ActivateWindow(dialog);
}

namespace {

constexpr int kReplaceWaitMs = 4000;

struct LauncherParts {
  LauncherContext context;
  DownloadManager downloads;
  Engine engine{context, downloads};
};

// The normal life of the launcher, from the single instance to the end of the UI thread.
void RunLauncher(int argc, char** argv) {
  std::unique_ptr<platform::NamedLock> instance;
  if (platform::NamedLock::TryAcquire(platform::kLauncherInstanceLock, &instance) ==
      platform::kErrorAlreadyExists) {
    WakeRunningLauncher();
    return;
  }
  // The window messages of other processes and the window walk are X11's.
  platform::InitX11Threads();
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(&argc, &argv)) {
    platform::LogError("launcher: cannot open the display");
    return;
  }
  // Web views only when their runtime folder is delivered beside the launcher.
  const bool webViews = IsDirectory("cef");
  if (webViews) {
    ui::SetWebViewFolders(MakeAbsolutePath("cef_temp/data"), MakeAbsolutePath("cef_temp/cache"));
    ui::SetWebViewEnabled(true);
  }
  {
    // The launcher's one context, download manager and engine. They outlive the UI thread's
    // run and the web views' end, which still reach the windows built over them.
    auto parts = std::make_unique<LauncherParts>();
    {
      MainThread mainThread(parts->context, parts->engine);
      mainThread.Run();
    }
    if (webViews) ui::SetWebViewEnabled(false);
  }
}

}  // namespace

int LauncherMain(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  // Every relative path of the program is resolved against the launcher's own folder, in the
  // one-shot modes too.
  if (chdir(GetLauncherFolder().c_str()) != 0) {
    platform::LogError("launcher: working folder: %s", std::strerror(errno));
  }

  std::vector<std::string> args(argv, argv + argc);
  CommandLineAction action = ParseCommandLine(args);
  int code = 0;
  switch (action.mode) {
    case CommandLineAction::Mode::MakeVersion:
      code = MakeVersionMap(action.args[0]);
      break;
    case CommandLineAction::Mode::MakeDependenceVersion:
      code = MakeDependenceVersionMap(action.args[0]);
      break;
    case CommandLineAction::Mode::Replace:
      // The launcher that started this run ends within the wait.
      RunReplaceStep(action.args[0], action.args[1], action.args[2], kReplaceWaitMs);
      curl_global_cleanup();
      DeleteSelfAndExit();
    case CommandLineAction::Mode::Normal:
      RunLauncher(argc, argv);
      break;
  }
  curl_global_cleanup();
  return code;
}

}  // namespace ktn
