// The main window's handling of messages from other processes, on a private X server, with
// the engine held busy so that no check starts. Only the messages a peer may send are taken;
// none of them closes the window or asks the launcher to exit; each query is answered once;
// and the registered game windows are only ever live, marked windows of other clients, never
// one of the launcher's own (it would answer itself for ever).
//
// A message goes either straight to the window's handler or, as another process sends it, as a
// client message through the X server and the window's event filter.
//
// Input: up to 16 messages, each a message choice, a wParam (bits 0-1; bit 2: through the X
// server) and a window choice for lParam.
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/kit_extensions/ui_resources.h"
#include "Launcher/windows/main_form.h"
#include "Platform/base/thread.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"
#include "Platform/ui/window.h"
#include "fuzz/fuzz_support.h"
#include "support/main_loop.h"
#include "support/recording_loop.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

namespace {

using platform::NativeWindow;

// One launcher for the whole run: a window and its X server cost too much to make per input.
struct Launcher {
  testing_support::XvfbDisplay display;
  // What the window works on; the engine never runs.
  ktn::LauncherContext context;
  ktn::DownloadManager downloads;
  ktn::Engine engine{context, downloads};
  // The engine's thread: nothing posted there runs.
  testing_support::RecordingLoop misc;
  std::unique_ptr<platform::XConnection> x;
  ktn::MainForm* form = nullptr;
  // lParam choices: the launcher's own window, a game window, a plain window, a window that
  // is gone, and no window.
  std::vector<NativeWindow> windows;
};

Launcher* g_launcher = nullptr;

// Everything posted to the engine's thread so far, to run at once or later.
int EnginePosts(const Launcher& launcher) {
  return launcher.misc.Posts() + launcher.misc.TimerPosts();
}

const uint32_t kMessages[] = {
    ktn::WM_LAUNCHER_SHOW,
    ktn::WM_GAME_REGISTER,
    ktn::WM_GAME_QUERY_LAUNCHER_STATE,
    ktn::WM_GAME_QUERY_PREDOWNLOAD_BYTES,
    ktn::WM_GAME_QUERY_PREDOWNLOAD_SPEED,
    ktn::WM_GAME_PING,
    ktn::WM_LAUNCHER_TRAY_NOTIFY,
    ktn::WM_LAUNCHER_HIDE,
    ktn::WM_LAUNCHER_EXIT,
    ktn::WM_LAUNCHER_STATE_CHANGED,
    ktn::WM_LAUNCHER_PROGRESS,
    ktn::WM_LAUNCHER_DOWNLOAD_SPEED,
    ktn::WM_LAUNCHER_DOWNLOAD_BYTES,
    ktn::WM_LAUNCHER_PAUSE_CHANGED,
    ktn::WM_LAUNCHER_RELAYOUT,
    ktn::WM_LAUNCHER_REFRESH,
    ktn::WM_LAUNCHER_REMOTE_VERSION_CHANGED,
    ktn::WM_LAUNCHER_PREDOWNLOAD_STATE,
    ktn::WM_LAUNCHER_TICK,
    ktn::WM_LAUNCHER_TOP_WINDOW,
    ktn::WM_GAME_PREDOWNLOAD_STATUS,
    ktn::WM_GAME_PREDOWNLOAD_BYTES,
    ktn::WM_GAME_PREDOWNLOAD_SPEED,
};

bool IsQuery(uint32_t message) {
  return message == ktn::WM_GAME_QUERY_LAUNCHER_STATE ||
         message == ktn::WM_GAME_QUERY_PREDOWNLOAD_BYTES ||
         message == ktn::WM_GAME_QUERY_PREDOWNLOAD_SPEED || message == ktn::WM_GAME_PING;
}

NativeWindow MarkedWindow(platform::XConnection& x, const char* title) {
  const NativeWindow window = x.CreateTopLevelWindow(title, 10, 10);
  FUZZ_CHECK(window && x.SetOwnIdProperty(window, platform::kGameWindowProperty));
  return window;
}

// Sends the message to the window as another client would, then a ping behind it, and pumps
// until the ping's answer reaches the engine: by then the message itself was handled. False
// when the two did not arrive as sent (a query posts one answer, the ping one).
bool SendThroughServer(Launcher& launcher, uint32_t message, uint64_t wParam, uint64_t lParam) {
  const NativeWindow own = launcher.form->GetHandle();
  const int expected = EnginePosts(launcher) + (IsQuery(message) ? 2 : 1);
  if (launcher.x->SendWindowMessage(own, message, wParam, lParam) != platform::kX11Ok ||
      launcher.x->SendWindowMessage(own, ktn::WM_GAME_PING, 0, 0) != platform::kX11Ok)
    return false;
  XSync(launcher.x->display(), False);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (EnginePosts(launcher) < expected && std::chrono::steady_clock::now() < end) {
    testing_support::Drain();
    if (EnginePosts(launcher) < expected)
      std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  return EnginePosts(launcher) == expected;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  g_launcher = new Launcher;
  Launcher& launcher = *g_launcher;
  FUZZ_CHECK(launcher.display.ok());
  const std::string& folder = fuzzing::EnterScratchFolder();
  testing_support::WriteFile(
      folder + "/resources/themes/default/global.xml",
      R"(<Global><Font id="f" name="system" size="12" default="true"/></Global>)");
  testing_support::WriteFile(folder + "/resources/themes/default/main/skin.xml",
                             R"(<Window size="400,300" caption="0,0,0,30">)"
                             R"(<VBox bkcolor="#FF203040"><Button name="btn_close" )"
                             R"(width="30" height="30"/></VBox></Window>)");
  gdk_set_allowed_backends("x11");
  FUZZ_CHECK(gtk_init_check(nullptr, nullptr));
  ktn::StartUiResources("resources/", nullptr, "themes/default", "en");
  platform::RegisterThread(static_cast<int>(ktn::ThreadId::Misc), &launcher.misc);
  launcher.x = platform::XConnection::Open();
  FUZZ_CHECK(launcher.x != nullptr);

  // The window calls this once it is gone: no peer message may get it there.
  launcher.form = new ktn::MainForm(ktn::WindowsDeps{launcher.context, launcher.engine}, [] {
    fuzzing::Fail("main window closed", __FILE__, __LINE__);
  });
  FUZZ_CHECK(launcher.form->Create(nullptr, "Launcher", true));
  launcher.form->ShowWindow(true, true);
  const NativeWindow own = launcher.form->GetHandle();
  for (int i = 0; i < 400 && !launcher.x->IsVisible(own); ++i) testing_support::SpinFor(5);
  FUZZ_CHECK(launcher.x->IsVisible(own));
  // The launcher's own window carries the game's mark too: a registration must still refuse it.
  FUZZ_CHECK(launcher.x->SetOwnIdProperty(own, platform::kGameWindowProperty));
  const NativeWindow gone = MarkedWindow(*launcher.x, "gone");
  XDestroyWindow(launcher.x->display(), gone);
  XSync(launcher.x->display(), False);
  launcher.windows = {own, MarkedWindow(*launcher.x, "game"),
                      launcher.x->CreateTopLevelWindow("plain", 10, 10), gone, 0};
  ktn::PublishCurrentState(ktn::StateType::DownloadFilesState, ktn::UpdatePhase::Game);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzzing::FuzzInput input(data, size);
  Launcher& launcher = *g_launcher;
  ktn::LauncherContext& context = launcher.context;
  // Each input registers its own game windows.
  context.windows.gameWindows.Set({});
  const int postsBefore = EnginePosts(launcher);
  int queries = 0;
  for (int i = 0; i < 16 && !input.AtEnd(); ++i) {
    const uint64_t choice = input.Number(1);
    const uint32_t message = choice < 2 * std::size(kMessages)
                                 ? kMessages[choice % std::size(kMessages)]
                                 : static_cast<uint32_t>(input.Number(4));
    const uint64_t wByte = input.Number(1);
    const uint64_t wParam = wByte % 4;
    const bool throughServer = wByte & 4;
    const uint64_t lChoice = input.Number(1);
    const uint64_t lParam =
        lChoice < 250 ? launcher.windows[lChoice % launcher.windows.size()] : input.Number(8);
    const bool taken = ktn::MainForm::IsPeerMessage(message);
    bool handled;
    {
      fuzzing::QuietStderr quiet;
      handled = throughServer ? SendThroughServer(launcher, message, wParam, lParam)
                              : launcher.form->HandlePeerMessage(message, wParam, lParam) == taken;
    }
    FUZZ_CHECK(handled);
    if (throughServer) ++queries;  // the ping behind it
    if (taken && IsQuery(message)) ++queries;
    testing_support::Drain();
  }

  FUZZ_CHECK(ktn::MainForm::Get() == launcher.form && !launcher.form->IsClosing());
  FUZZ_CHECK(!context.flags.exitRequested);
  FUZZ_CHECK(EnginePosts(launcher) - postsBefore == queries);
  // Nothing kept there would ever run; a long run keeps none of it.
  launcher.misc.Clear();
  for (unsigned long window : context.windows.gameWindows.Get()) {
    FUZZ_CHECK(ui::FindWindowByHandle(window) == nullptr);
    FUZZ_CHECK(launcher.x->IsWindow(window));
    FUZZ_CHECK(launcher.x->HasOwnIdProperty(window, platform::kGameWindowProperty));
  }
  return 0;
}
