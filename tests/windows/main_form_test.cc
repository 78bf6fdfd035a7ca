// The main window on a private X server: its property and class, the messages other
// processes may send, the show rules and the exit path.
#include "Launcher/windows/main_form.h"
#include "Launcher/engine/engine.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/kit_extensions/ui_resources.h"
#include "Launcher/windows/main_window_port.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"
#include "Platform/ui/web_view.h"
#include "support/main_loop.h"
#include "support/recording_loop.h"
#include "support/temp_dir.h"
#include "support/test_engine_clock.h"
#include "support/xvfb_display.h"

// Xlib defines macros (None, Bool) that clash with names of the test framework.
#include <X11/Xlib.h>

using namespace ktn;

namespace {

using testing_support::Drain;
using testing_support::SpinFor;
using testing_support::SpinUntil;
using testing_support::TempDir;
using testing_support::WriteFile;

// The main window, counting the pings that reach it from other processes.
class PingCountingForm : public MainForm {
 public:
  using MainForm::MainForm;
  // Counts the ping and then lets the real window handle it, so an answer still goes out as it
  // would without the counter.
  bool HandleMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override {
    if (message == WM_GAME_PING) ++pings;
    return MainForm::HandleMessage(message, wParam, lParam);
  }
  int pings = 0;
};

// The X server and GTK are set up once for the suite. Each test gets its own folder, context,
// engine and shown window, and a second X connection through which it acts as another process.
class MainFormTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new testing_support::XvfbDisplay();
    // GDK takes the allowed backends into account only before it opens a display, so this has to
    // come before gtk_init_check, and the X server has to be up before both.
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    // The smallest skin the tests need: a default font, the close button and a "webview" control.
    // The files go under the temporary folder that cwd_ makes the working folder, which is why the
    // relative "resources/" below finds them.
    WriteFile(dir_.Sub("resources/themes/default/global.xml"),
              R"(<Global><Font id="f" name="system" size="12" default="true"/></Global>)");
    WriteFile(dir_.Sub("resources/themes/default/main/skin.xml"),
              R"(<Window size="400,300" caption="0,0,0,30"><VBox bkcolor="#FF203040">)"
              R"(<Button name="btn_close" width="30" height="30"/>)"
              R"(<CefControl name="webview"/></VBox></Window>)");
    StartUiResources("resources/", nullptr, "themes/default", "en");
    // Posts to Misc land in a loop that counts them, so a test can tell whether a message led to
    // work for the engine's thread. It is registered before the window exists, so that no post is
    // missed.
    platform::RegisterThread(static_cast<int>(ThreadId::Misc), &misc_);
    x_ = platform::XConnection::Open();
    ASSERT_NE(x_, nullptr);
    form_ = new PingCountingForm(WindowsDeps{context_, engine_}, [this] { quit_ = true; });
    ASSERT_TRUE(form_->Create(nullptr, "Launcher", true));
    form_->ShowWindow(true, true);
    handle_ = form_->GetHandle();
    // Mapping a window is asynchronous; without this wait a test could send messages or check
    // visibility before the server shows it.
    ASSERT_TRUE(SpinUntil([&] { return x_->IsVisible(handle_); }));
  }

  void TearDown() override {
    // A test that closed the window itself leaves no main window, and then there is nothing to
    // close or wait for. Otherwise the loop has to turn until the quit callback ran, so that the
    // window is gone before its resources are stopped.
    if (MainForm::Get()) {
      MainForm::Get()->HandleMessage(WM_LAUNCHER_EXIT, 0, 0);
      SpinUntil([&] { return quit_; });
    }
    platform::UnregisterThread(static_cast<int>(ThreadId::Misc));
    StopUiResources();
    // The published state is not part of the fixture's own objects, so a state set by one test
    // would carry over into the next.
    PublishCurrentState(StateType::NoState, UpdatePhase::Launcher);
  }

  // A window of this test's connection, marked as a game window.
  platform::NativeWindow GameWindow(const char* title) {
    platform::NativeWindow window = x_->CreateTopLevelWindow(title, 10, 10);
    EXPECT_TRUE(x_->SetOwnIdProperty(window, platform::kGameWindowProperty));
    return window;
  }

  // The window messages that reached windows of this test's connection so far.
  int ReceivedMessages(uint32_t message) {
    // The count runs over the whole test and is not kept per message: events of other kinds are
    // taken from the queue and dropped. Ask for one message per test, and compare with an earlier
    // result to see what is new.
    while (XPending(x_->display())) {
      XEvent event;
      XNextEvent(x_->display(), &event);
      platform::WindowMessage decoded;
      if (x_->DecodeWindowMessage(event, &decoded) && decoded.message == message) ++received_;
    }
    return received_;
  }

  static testing_support::XvfbDisplay* display_;
  TempDir dir_;
  // Declared after dir_ because it uses its path; members are destroyed in reverse order, so this
  // one goes before the folder does.
  testing_support::ScopedWorkingFolder cwd_{dir_.path()};
  LauncherContext context_;
  DownloadManager downloads_;
  testing_support::TestEngineClock clock_;
  // Built from the three members above, so they have to stay declared before it; that order also
  // makes them outlive the engine.
  Engine engine_{context_, downloads_, clock_};
  testing_support::RecordingLoop misc_;
  std::unique_ptr<platform::XConnection> x_;
  PingCountingForm* form_ = nullptr;
  // A copy of the handle, so that tests can still ask the server about the window after form_ may
  // no longer be used.
  platform::NativeWindow handle_ = 0;
  bool quit_ = false;
  int received_ = 0;
};

testing_support::XvfbDisplay* MainFormTest::display_ = nullptr;

TEST_F(MainFormTest, CarriesItsOwnIdAndClassAndStandsInForWebViews) {
  EXPECT_TRUE(x_->HasOwnIdProperty(handle_, platform::kLauncherWindowProperty));
  EXPECT_EQ(x_->FindWindowByProperty(platform::kLauncherWindowProperty), handle_);
  EXPECT_EQ(x_->GetWindowClass(handle_), "Launcher");
  EXPECT_EQ(context_.windows.mainWindow, handle_);
  auto* placeholder = form_->FindControl<MainComponents::CefDummyControl>("webview");
  EXPECT_NE(placeholder, nullptr) << "without web views the skin's view is the placeholder";
}

TEST_F(MainFormTest, OtherProcessesReachOnlyThePeerMessages) {
  for (uint32_t forbidden : {WM_LAUNCHER_EXIT, WM_LAUNCHER_HIDE, WM_LAUNCHER_STATE_CHANGED,
                             WM_LAUNCHER_TOP_WINDOW, WM_GAME_PREDOWNLOAD_STATUS, 99u}) {
    ASSERT_EQ(x_->SendWindowMessage(handle_, forbidden, 0, 0), platform::kX11Ok);
  }
  // The sends succeed even for messages the window ignores, and an ignored message gives no event
  // to wait for. The loop therefore runs for a fixed time before the checks that nothing happened.
  SpinFor(300);
  EXPECT_FALSE(quit_);
  EXPECT_FALSE(context_.flags.exitRequested);
  EXPECT_TRUE(x_->IsVisible(handle_));
  EXPECT_EQ(misc_.Posts(), 0);

  // Queries are answered through the game-window path on Misc.
  for (uint32_t query : {WM_GAME_PING, WM_GAME_QUERY_LAUNCHER_STATE,
                         WM_GAME_QUERY_PREDOWNLOAD_BYTES, WM_GAME_QUERY_PREDOWNLOAD_SPEED}) {
    ASSERT_EQ(x_->SendWindowMessage(handle_, query, 0, 0), platform::kX11Ok);
  }
  // Four queries give one post each, counted from the zero checked above.
  EXPECT_TRUE(SpinUntil([&] { return misc_.Posts() == 4; }));

  // The game's tray notice is read and answered.
  std::atomic<int> answer{-100};
  // The sender waits for its answer, and the answer comes from the window on this thread, so
  // sending from here would block the loop that has to reply. The thread opens its own connection,
  // and -100 means that no answer has come yet.
  std::thread sender([&] {
    auto peer = platform::XConnection::Open();
    platform::NativeWindow from = peer->CreateTopLevelWindow("peer", 10, 10);
    answer = peer->SendCopyData(from, handle_, 1, "notice", 3000);
  });
  EXPECT_TRUE(SpinUntil([&] { return answer != -100; }));
  sender.join();
  EXPECT_EQ(answer, 0);

  // Registration keeps live game windows once and drops dead ones.
  platform::NativeWindow game = GameWindow("game");
  platform::NativeWindow doomed = GameWindow("doomed");
  // Three registrations with one handle repeated, so the list settles at two entries.
  for (platform::NativeWindow w : {game, game, doomed}) {
    ASSERT_EQ(x_->SendWindowMessage(handle_, WM_GAME_REGISTER, 0, w), platform::kX11Ok);
  }
  ASSERT_TRUE(SpinUntil([&] { return context_.windows.gameWindows.Get().size() == 2; }));
  XDestroyWindow(x_->display(), doomed);
  // Makes sure the server has destroyed the window before the next registration looks at it.
  XSync(x_->display(), False);
  form_->HandleMessage(WM_GAME_REGISTER, 0, doomed);
  EXPECT_EQ(context_.windows.gameWindows.Get(), std::vector<unsigned long>{game})
      << "a dead handle is not added, and dead entries go";
}

TEST_F(MainFormTest, AnswersToGameWindowsNeverReachTheLaunchersOwnWindow) {
  // Answers really go out, from a running worker thread.
  MainWindowPort port(context_);
  platform::FrameworkThread misc(static_cast<int>(ThreadId::Misc));
  misc.Start();
  SetWindowPort(&port);
  // Declared after the port and the thread, so it is destroyed first: the global pointer is
  // cleared before the port goes away, also when a failed ASSERT leaves the test early.
  struct Unlink {
    ~Unlink() { SetWindowPort(nullptr); }
  } unlink;
  // Another client marks the launcher's window as a game window and registers it, with a
  // window that is no game window at all, before the real game registers.
  ASSERT_TRUE(x_->SetOwnIdProperty(handle_, platform::kGameWindowProperty));
  platform::NativeWindow plain = x_->CreateTopLevelWindow("plain", 10, 10);
  platform::NativeWindow game = GameWindow("game");
  // The real game comes last on purpose. Messages from one connection arrive in order, so once the
  // list is no longer empty the two windows before it have already been turned down.
  for (platform::NativeWindow w : {handle_, plain, game}) {
    ASSERT_EQ(x_->SendWindowMessage(handle_, WM_GAME_REGISTER, 0, w), platform::kX11Ok);
  }
  ASSERT_TRUE(SpinUntil([&] { return !context_.windows.gameWindows.Get().empty(); }));
  EXPECT_EQ(context_.windows.gameWindows.Get(), std::vector<unsigned long>{game});

  // One ping from the registered list, one from the search of the whole display.
  for (bool searched : {false, true}) {
    SCOPED_TRACE(searched ? "searched" : "registered");
    // An empty list makes the answer fall back to the search of the display, where the launcher's
    // window carries the game property too.
    if (searched) context_.windows.gameWindows.Set({});
    const int before = ReceivedMessages(WM_GAME_PING);
    ASSERT_EQ(x_->SendWindowMessage(handle_, WM_GAME_PING, 0, 0), platform::kX11Ok);
    ASSERT_TRUE(SpinUntil([&] { return ReceivedMessages(WM_GAME_PING) > before; }));
    // Once the worker has finished the answer, everything it sent is in the window's queue.
    std::atomic<bool> answered{false};
    PostTask(ThreadId::Misc, [&answered] { answered = true; });
    ASSERT_TRUE(SpinUntil([&] { return answered.load(); }));
    // The round trip brings in events the server has already queued for the launcher's window, and
    // Drain then handles them. Without both, a ping the launcher sent itself could still be on its
    // way when the count is checked.
    gdk_display_sync(gdk_display_get_default());
    Drain();
    // The test's own ping accounts for one per round, hence 1 and then 2; an answer to itself
    // would already make it 2 in the first round.
    EXPECT_EQ(form_->pings, searched ? 2 : 1) << "the launcher answered itself";
    EXPECT_EQ(ReceivedMessages(WM_GAME_PING), before + 1);
  }
}

TEST_F(MainFormTest, ShowStartsChecksOnlyWhenNoUpdateIsBusy) {
  LauncherContext& context = context_;
  using enum StateType;
  // A wParam of 0 only shows the window, while 1 and 2 also ask for a check. With 1, lParam says
  // whether the game is launched afterwards: {ExceptionState, Game, 1, 0} gives one post and
  // leaves launchAfterCheck false. The same state in the launcher phase gives no post.
  struct Case {
    StateType type;
    UpdatePhase phase;
    uint64_t wParam;
    uint64_t lParam;
    bool checks;
  } cases[] = {
      {NoState, UpdatePhase::Game, 1, 1, true},
      {ExceptionState, UpdatePhase::Game, 1, 0, true},
      {EnterGameState, UpdatePhase::Game, 2, 0, true},
      {PreDownloadState, UpdatePhase::Game, 1, 1, true},
      {DownloadFilesState, UpdatePhase::Game, 1, 1, false},
      {RequestPatchState, UpdatePhase::Game, 2, 0, false},
      {ExceptionState, UpdatePhase::Launcher, 1, 1, false},
      {NoState, UpdatePhase::Game, 0, 0, false},
  };
  for (const Case& c : cases) {
    PublishCurrentState(c.type, c.phase);
    context.flags.launchAfterCheck = false;
    // Posts add up over the rows, so each row is judged by the difference.
    const int before = misc_.Posts();
    form_->HandleMessage(WM_LAUNCHER_SHOW, c.wParam, c.lParam);
    EXPECT_EQ(misc_.Posts() - before, c.checks ? 1 : 0)
        << static_cast<int>(c.type) << "/" << c.wParam;
    if (c.checks && c.wParam == 1) {
      EXPECT_EQ(context.flags.launchAfterCheck.load(), c.lParam == 1);
    }
  }

  // A hidden window comes back on a peer's show.
  form_->HandleMessage(WM_LAUNCHER_HIDE, 0, 0);
  // The window has to be really hidden first, or the wait after the peer's show would succeed at
  // once.
  ASSERT_TRUE(SpinUntil([&] { return !x_->IsVisible(handle_); }));
  ASSERT_EQ(x_->SendWindowMessage(handle_, WM_LAUNCHER_SHOW, 0, 0), platform::kX11Ok);
  EXPECT_TRUE(SpinUntil([&] { return x_->IsVisible(handle_); }));
}

TEST_F(MainFormTest, ExitClosesTheWindowAndEndsTheLoop) {
  form_->HandleMessage(WM_LAUNCHER_EXIT, 0, 0);
  EXPECT_TRUE(context_.flags.exitRequested);
  ASSERT_TRUE(SpinUntil([&] { return quit_; }));
  EXPECT_EQ(MainForm::Get(), nullptr);
  EXPECT_EQ(context_.windows.mainWindow, 0u);
  EXPECT_FALSE(x_->IsWindow(handle_));
  EXPECT_EQ(x_->FindWindowByProperty(platform::kLauncherWindowProperty), 0u);
}

// The launcher update closes the main window through the port, without an exit request.
TEST_F(MainFormTest, ThePortClosesOnlyALiveMainWindow) {
  MainWindowPort port(context_);
  EXPECT_TRUE(port.CloseMainWindow());
  // The close finishes in the loop, not inside the call, so the window is checked only after the
  // quit callback.
  ASSERT_TRUE(SpinUntil([&] { return quit_; }));
  EXPECT_EQ(MainForm::Get(), nullptr);
  EXPECT_FALSE(x_->IsWindow(handle_));
  EXPECT_FALSE(context_.flags.exitRequested);
  EXPECT_FALSE(port.CloseMainWindow());
}

TEST_F(MainFormTest, WebViewsWhenTheRuntimeRuns) {
  // The kind of control is chosen when the skin is built, and the fixture's window was built
  // without web views, so it has to go before a second one is made.
  form_->HandleMessage(WM_LAUNCHER_EXIT, 0, 0);
  ASSERT_TRUE(SpinUntil([&] { return quit_; }));
  // TearDown waits on this flag for the second window; left true, it would not wait at all.
  quit_ = false;
  ui::SetWebViewEnabled(true);
  form_ = new PingCountingForm(WindowsDeps{context_, engine_}, [this] { quit_ = true; });
  ASSERT_TRUE(form_->Create(nullptr, "Launcher", true));
  // The switch is global and matters only while the window is created, so it is turned off at
  // once, before a failed check could leave it on for other tests.
  ui::SetWebViewEnabled(false);
  EXPECT_NE(form_->FindControl<ui::WebViewControl>("webview"), nullptr);
}

TEST_F(MainFormTest, TopWindowAppliesOnlyAPendingLanguageChange) {
  testing_support::RecordingLoop main;
  platform::RegisterThread(static_cast<int>(ThreadId::Main), &main);
  LauncherContext& context = context_;
  context.flags.languageChanged = false;
  form_->HandleMessage(WM_LAUNCHER_TOP_WINDOW, 0, 0);
  EXPECT_EQ(main.Posts(), 0);
  context.flags.languageChanged = true;
  form_->HandleMessage(WM_LAUNCHER_TOP_WINDOW, 0, 0);
  // The first notice clears the flag, so the second finds nothing pending and the count stays at
  // 1.
  form_->HandleMessage(WM_LAUNCHER_TOP_WINDOW, 0, 0);
  EXPECT_EQ(main.Posts(), 1) << "posted once, as a task: never inside the notice";
  EXPECT_FALSE(context.flags.languageChanged);
  // The loop is a local variable, so its registration must end before it goes out of scope.
  platform::UnregisterThread(static_cast<int>(ThreadId::Main));
}

}  // namespace
