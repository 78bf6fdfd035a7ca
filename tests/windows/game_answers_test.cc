// The answers to the game's windows on a private X server: a game window that never reads its
// messages, or one that has gone, holds up neither the worker thread nor the answers to the
// live game.
#include <gtest/gtest.h>

#include <atomic>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/windows/main_window_port.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"
#include "support/wait.h"
#include "support/xvfb_display.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>

namespace ktn {
namespace {

using testing_support::WaitFor;

// 2000 answers to another process may take a while on a loaded machine.
constexpr int kWaitMs = 20000;

platform::NativeWindow GameWindow(platform::XConnection& x) {
  const platform::NativeWindow window = x.CreateTopLevelWindow("ZORV", 10, 10);
  EXPECT_TRUE(x.SetOwnIdProperty(window, platform::kGameWindowProperty));
  return window;
}

TEST(GameAnswersTest, AHungOrVanishedGameWindowHoldsUpNeitherTheWorkerNorTheLiveGame) {
  platform::InitX11Threads();
  testing_support::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  // The hung game's connection is never read from.
  auto hungGame = platform::XConnection::Open();
  auto liveGame = platform::XConnection::Open();
  ASSERT_TRUE(hungGame && liveGame);
  const platform::NativeWindow hung = GameWindow(*hungGame);
  const platform::NativeWindow gone = GameWindow(*liveGame);
  const platform::NativeWindow live = GameWindow(*liveGame);
  XDestroyWindow(liveGame->display(), gone);
  XSync(liveGame->display(), False);
  LauncherContext context;
  context.windows.gameWindows.Set({hung, gone, live});

  MainWindowPort port(context);
  SetWindowPort(&port);
  platform::FrameworkThread misc(static_cast<int>(ThreadId::Misc));
  misc.Start();
  constexpr int kAnswers = 2000;
  for (int i = 0; i < kAnswers; ++i) PostToGameWindows(WM_GAME_PING, 0, 0);
  std::atomic<bool> through{false};
  PostTask(ThreadId::Misc, [&] { through = true; });
  EXPECT_TRUE(WaitFor([&] { return through.load(); }, kWaitMs)) << "the worker is held up";

  int received = 0;
  EXPECT_TRUE(WaitFor(
      [&] {
        while (XPending(liveGame->display())) {
          XEvent event;
          XNextEvent(liveGame->display(), &event);
          platform::WindowMessage message;
          if (liveGame->DecodeWindowMessage(event, &message) && message.window == live &&
              message.message == WM_GAME_PING)
            ++received;
        }
        return received == kAnswers;
      },
      kWaitMs))
      << received;
  misc.Stop();
  SetWindowPort(nullptr);
}

}  // namespace
}  // namespace ktn
