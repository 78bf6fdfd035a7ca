/*
 * Exercises XConnection against an Xvfb server: finding windows by property and class, walking the
 * window stack, posting messages, exchanging copy-data, activating windows and talking to a
 * running ZORV.exe. One server serves the whole suite while each test gets a fresh connection, so
 * a test's windows go with it, but root-window properties and environment variables last until a
 * test undoes them. Where a second party is needed, a test opens another connection, forks or
 * starts a program. Pump sorts incoming events into messages and copy-data requests; a copy-data
 * sender waits for its answer, so the receiver has to pump meanwhile.
 */
#include "Platform/system/x11_bridge.h"

// GoogleTest first: Xlib defines macros (None, Bool) that clash with its names.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/launcher_messages.h"
#include "Platform/system/named_lock.h"
#include "Platform/system/process.h"
#include "Platform/system/x11_atoms.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

using namespace ktn;

namespace {

using platform::NativeWindow;
using platform::WindowMessage;
using platform::XConnection;

// Bytes in a tray notice as the game sends it: UTF-16 title from offset 0, text from offset 128,
// and a 64-bit window id in the last eight bytes, 2688 to 2695. It is also the default cap for
// received copy-data.
constexpr size_t kNoticeSize = 2696;

class X11BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { xvfb_ = new testing_support::XvfbDisplay(); }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(xvfb_->ok()) << "Xvfb did not start";
    x_ = XConnection::Open();
    ASSERT_TRUE(x_);
  }

  // The XSync makes the server process the creation and mapping before the id is handed out.
  // Requests from different connections have no order among themselves, so without it a peer could
  // ask about a window the server does not know yet.
  NativeWindow NewWindow(bool map = true) {
    NativeWindow window = x_->CreateTopLevelWindow("test", 50, 50);
    if (map) XMapWindow(x_->display(), window);
    XSync(x_->display(), False);
    return window;
  }

  // Collects the window messages that reach windows of this connection and answers
  // copy-data requests with onCopyData, until done() holds or the time is up.
  bool Pump(const std::function<bool()>& done, std::vector<WindowMessage>* messages,
            const std::function<int(const platform::CopyData&)>& onCopyData = nullptr,
            size_t copyDataCap = kNoticeSize, int timeoutMs = 10000) {
    // A steady clock keeps the limit independent of changes to the system time.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The condition is tested before the clock, so a result that arrives with the last event still
    // counts as success even when the deadline has just passed.
    while (!done()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      XEvent event;
      // Waiting in slices of 50 ms lets the loop look at the deadline again when no event comes;
      // the time limit can be overrun by about one slice.
      if (!x_->WaitEvent(&event, 50)) continue;
      WindowMessage message;
      // An event is offered as a window message first and as a copy-data request only if that
      // fails. Anything else is dropped, and so are copy-data requests when no callback was given.
      if (x_->DecodeWindowMessage(event, &message)) {
        messages->push_back(message);
      } else if (onCopyData) {
        x_->HandleCopyData(event, copyDataCap, onCopyData);
      }
    }
    return true;
  }

  static testing_support::XvfbDisplay* xvfb_;
  // Closing this connection makes the server destroy the windows created on it, which is why the
  // tests do not destroy their own.
  std::unique_ptr<XConnection> x_;
};

testing_support::XvfbDisplay* X11BridgeTest::xvfb_ = nullptr;

bool Contains(const std::vector<NativeWindow>& list, NativeWindow window) {
  return std::find(list.begin(), list.end(), window) != list.end();
}

// Index from the front of the list, where TopLevelWindows puts the topmost window, so a smaller
// number means higher in the stack. An absent window gives -1, which is less than any real index.
long PositionOf(const std::vector<NativeWindow>& list, NativeWindow window) {
  auto it = std::find(list.begin(), list.end(), window);
  return it == list.end() ? -1 : it - list.begin();
}

// Reads little-endian UTF-16 from a fixed-size field and stops at a zero unit, after the given
// number of units, or where the bytes run out. The bytes 48 00 69 00 00 00 give "Hi"; a single odd
// byte at the end is ignored.
std::u16string Utf16Field(const std::string& bytes, size_t offset, size_t units) {
  std::u16string text;
  for (size_t i = 0; i < units && offset + 2 * i + 1 < bytes.size(); ++i) {
    // The casts to unsigned char keep bytes of 0x80 and above from being sign-extended and
    // spilling ones into the other half of the unit.
    char16_t unit = static_cast<unsigned char>(bytes[offset + 2 * i]) |
                    static_cast<unsigned char>(bytes[offset + 2 * i + 1]) << 8;
    if (!unit) break;
    text.push_back(unit);
  }
  return text;
}

// Covers three ways to have no display: the variable unset (the null entry), set but empty, and
// naming a display number that no server listens on. Open has to return nothing and report the
// same error for each.
TEST_F(X11BridgeTest, WithoutDisplayNothingOpensAndNothingCrashes) {
  std::string saved = getenv("DISPLAY");
  for (const char* display : {static_cast<const char*>(nullptr), "", ":4999"}) {
    if (display)
      setenv("DISPLAY", display, 1);
    else
      unsetenv("DISPLAY");
    int error = 0;
    EXPECT_FALSE(XConnection::Open(&error));
    EXPECT_EQ(platform::kX11NoDisplay, error);
  }
  // The suite's server is found through DISPLAY, so the next test's SetUp would fail if the old
  // value were not put back.
  setenv("DISPLAY", saved.c_str(), 1);
}

TEST_F(X11BridgeTest, WindowsAreFoundByOwnIdPropertyAndByClass) {
  NativeWindow game = NewWindow();
  NativeWindow launcher = NewWindow();
  NativeWindow impostor = NewWindow();
  ASSERT_TRUE(x_->SetWindowClass(game, "zorv", platform::kGameWindowClass));
  ASSERT_TRUE(x_->SetWindowClass(launcher, "launcher", platform::kLauncherWindowClass));
  ASSERT_TRUE(x_->SetOwnIdProperty(game, platform::kGameWindowProperty));
  ASSERT_TRUE(x_->SetOwnIdProperty(launcher, platform::kLauncherWindowProperty));
  // The property is there, but it names another window.
  long other = static_cast<long>(game);
  XChangeProperty(x_->display(), impostor, XInternAtom(x_->display(), "_KTN_GAME_KOREA", False),
                  XA_WINDOW, 32, PropModeReplace, reinterpret_cast<unsigned char*>(&other), 1);
  XSync(x_->display(), False);

  // Seen from another connection, as another process would.
  auto peer = XConnection::Open();
  ASSERT_TRUE(peer);
  // Comparing the whole list also proves that the impostor is left out: a window counts only if
  // the property on it holds its own id, and the impostor's holds the id of game.
  EXPECT_EQ(std::vector<NativeWindow>{game},
            peer->FindWindowsByProperty(platform::kGameWindowProperty));
  EXPECT_EQ(launcher, peer->FindWindowByProperty(platform::kLauncherWindowProperty));
  EXPECT_EQ(game, peer->FindWindowByClass(platform::kGameWindowClass));
  EXPECT_EQ(launcher, peer->FindWindowByClass(platform::kLauncherWindowClass));
  EXPECT_EQ(0u, peer->FindWindowByClass(platform::kSettingWindowClass));
  EXPECT_EQ(platform::kLauncherWindowClass, peer->GetWindowClass(launcher));
  EXPECT_FALSE(peer->HasOwnIdProperty(impostor, platform::kGameWindowProperty));

  ASSERT_TRUE(x_->RemoveProperty(launcher, platform::kLauncherWindowProperty));
  EXPECT_EQ(0u, peer->FindWindowByProperty(platform::kLauncherWindowProperty));
}

// Builds a known stacking order and two kinds of frame, then checks that the walk lists clients in
// place of the frames around them. The client windows are never mapped, so being listed does not
// depend on their being shown.
TEST_F(X11BridgeTest, WalkIsTopmostFirstAndLooksThroughFrames) {
  NativeWindow bottom = NewWindow(), middle = NewWindow(), top = NewWindow();
  XRaiseWindow(x_->display(), bottom);  // now the topmost of the three
  // A window-manager frame with the client inside, marked by WM_STATE.
  NativeWindow frame = NewWindow();
  Display* d = x_->display();
  Window client = XCreateSimpleWindow(d, frame, 0, 0, 20, 20, 0, 0, 0);
  Window decoration = XCreateSimpleWindow(d, frame, 0, 0, 5, 5, 0, 0, 0);
  // In WM_STATE the first value, 1, is the normal state and the second is the icon window, here
  // none. The walk needs the property to tell the client from the decoration beside it.
  long state[2] = {1, 0};
  Atom wmState = XInternAtom(d, "WM_STATE", False);
  XChangeProperty(d, client, wmState, wmState, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(state), 2);
  // A frame whose client carries only our property, two levels down.
  NativeWindow outer = NewWindow();
  Window inner = XCreateSimpleWindow(d, outer, 0, 0, 20, 20, 0, 0, 0);
  Window gameClient = XCreateSimpleWindow(d, inner, 0, 0, 10, 10, 0, 0, 0);
  XSync(d, False);
  ASSERT_TRUE(x_->SetOwnIdProperty(gameClient, platform::kGameWindowProperty));

  std::vector<NativeWindow> walk = x_->TopLevelWindows();
  // Raising bottom turns the creation order around for that window: from the top down the three
  // now stand as bottom, top, middle.
  EXPECT_LT(PositionOf(walk, bottom), PositionOf(walk, top));
  EXPECT_LT(PositionOf(walk, top), PositionOf(walk, middle));
  EXPECT_GE(PositionOf(walk, middle), 0);
  EXPECT_TRUE(Contains(walk, client));
  EXPECT_FALSE(Contains(walk, frame));
  EXPECT_FALSE(Contains(walk, decoration));
  EXPECT_LT(PositionOf(walk, gameClient), PositionOf(walk, client));  // created later: above
  EXPECT_EQ(gameClient, x_->FindWindowByProperty(platform::kGameWindowProperty));
}

// A format 32 client message carries 32 bits in each of its five data slots, so a 64-bit parameter
// has to travel in two halves. The values catch typical losses: 5000000000 is 0x12A05F200 and
// would shrink to 0x2A05F200 without its upper half, and 0x80000000 would become
// 0xffffffff80000000 if the lower half were sign-extended.
TEST_F(X11BridgeTest, MessagesCarryFullSixtyFourBitParameters) {
  NativeWindow own = NewWindow();
  auto sender = XConnection::Open();
  ASSERT_TRUE(sender);
  struct Case {
    uint32_t message;
    uint64_t wParam, lParam;
  } cases[] = {
      {WM_GAME_PING, 0, 0},
      {WM_GAME_PREDOWNLOAD_BYTES, 5000000000ULL, 0xffffffff00000001ULL},
      {0xffffffffu, 0x80000000ULL, 0x8000000000000000ULL},
      {WM_LAUNCHER_SHOW, 1, UINT64_MAX},
  };
  for (const Case& c : cases)
    ASSERT_EQ(platform::kX11Ok, sender->SendWindowMessage(own, c.message, c.wParam, c.lParam));
  std::vector<WindowMessage> got;
  // The server handles one connection's requests in the order they were sent, so the messages can
  // be compared with the cases by index.
  ASSERT_TRUE(Pump([&] { return got.size() == std::size(cases); }, &got));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(own, got[i].window);
    EXPECT_EQ(cases[i].message, got[i].message) << i;
    EXPECT_EQ(cases[i].wParam, got[i].wParam) << i;
    EXPECT_EQ(cases[i].lParam, got[i].lParam) << i;
  }
}

// Runs the bridge's calls against an id whose window no longer exists. By default an X error ends
// the process, so each call has to catch BadWindow and turn it into its own failure value.
TEST_F(X11BridgeTest, VanishedWindowsAreHarmless) {
  auto other = XConnection::Open();
  ASSERT_TRUE(other);
  NativeWindow foreign = other->CreateTopLevelWindow("foreign", 10, 10);
  EXPECT_EQ(platform::kX11Ok, x_->SendWindowMessage(foreign, WM_GAME_PING, 0, 0));
  other.reset();  // the other program ends; its window goes with it

  EXPECT_FALSE(x_->IsWindow(foreign));
  EXPECT_EQ(platform::kX11BadWindow, x_->SendWindowMessage(foreign, WM_GAME_PING, 0, 0));
  EXPECT_EQ(platform::kX11BadWindow, x_->SendWindowMessage(0, WM_GAME_PING, 0, 0));
  EXPECT_FALSE(x_->HasOwnIdProperty(foreign, platform::kGameWindowProperty));
  EXPECT_FALSE(x_->SetOwnIdProperty(foreign, platform::kGameWindowProperty));
  EXPECT_EQ("", x_->GetWindowClass(foreign));
  EXPECT_FALSE(x_->ShowWindow(foreign));
  EXPECT_FALSE(x_->ActivateWindow(foreign));
  EXPECT_FALSE(x_->FlashWindow(foreign));
  NativeWindow own = NewWindow();
  // The sender learns of the missing receiver as an error of its own kind, not as a timeout after
  // the 1000 ms it was willing to wait.
  EXPECT_EQ(platform::kX11BadWindow, x_->SendCopyData(own, foreign, 0, "x", 1000));

  // A copy-data request whose sender has gone is answered without reading anything.
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = own;
  request.xclient.message_type = XInternAtom(x_->display(), "_KTN_COPYDATA", False);
  request.xclient.format = 32;
  request.xclient.data.l[0] = static_cast<long>(foreign);
  bool called = false;
  // True means that the event was a copy-data request and has been consumed; it does not mean that
  // the callback ran.
  EXPECT_TRUE(x_->HandleCopyData(request, kNoticeSize, [&](const platform::CopyData&) {
    called = true;
    return 0;
  }));
  EXPECT_FALSE(called);

  // The connection is still good.
  EXPECT_TRUE(x_->IsWindow(own));
  EXPECT_EQ(platform::kX11Ok, x_->SendWindowMessage(own, WM_GAME_PING, 0, 0));
}

TEST_F(X11BridgeTest, CopyDataBetweenTwoProcessesIsCappedAndAnswered) {
  NativeWindow receiver = NewWindow();
  ASSERT_TRUE(x_->SetOwnIdProperty(receiver, platform::kLauncherWindowProperty));
  std::string big(3000, '\0');
  // The values repeat only after 256 bytes and include zeros, so lost or shifted data shows and a
  // copy that stops at a zero byte fails. Byte 37, for example, is 259 modulo 256, which is 3.
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7);

  // The child must not use the inherited x_, because both processes would then write to one
  // socket. It leaves through _exit, which skips destructors and exit handlers that belong to the
  // parent, such as those of the test framework.
  pid_t child = fork();
  if (child == 0) {
    // The other process: its own connection and window; the exit code tells the answers.
    auto x = XConnection::Open();
    if (!x) _exit(10);
    NativeWindow from = x->CreateTopLevelWindow("sender", 10, 10);
    NativeWindow to = x->FindWindowByProperty(platform::kLauncherWindowProperty);
    // The id needs more than 32 bits: cut to its lower half it would arrive as 2. The 3000 bytes
    // exceed the receiver's cap of 2696, yet the sender still gets the receiver's answer, 7.
    if (x->SendCopyData(from, to, 0x100000002ULL, big, 5000) != 7) _exit(11);
    if (x->SendCopyData(from, to, 1, "short", 5000) != -5) _exit(12);
    _exit(0);
  }
  std::vector<platform::CopyData> received;
  std::vector<WindowMessage> messages;
  bool pumped = Pump([&] { return received.size() == 2; }, &messages,
                     [&](const platform::CopyData& data) {
                       received.push_back(data);
                       // The record is already in the list here, so a size of 1 means the first
                       // request. The second answer is negative to show that the sign survives the
                       // way back.
                       return received.size() == 1 ? 7 : -5;
                     });
  int status = 0;
  // Collecting the child before the assertions leaves no zombie behind when one fails, and it
  // guarantees that the process has ended before its window is looked up below.
  waitpid(child, &status, 0);
  ASSERT_TRUE(pumped);
  EXPECT_TRUE(WIFEXITED(status));
  EXPECT_EQ(0, WEXITSTATUS(status));

  EXPECT_EQ(0x100000002ULL, received[0].dwData);
  EXPECT_EQ(big.substr(0, kNoticeSize), received[0].bytes);
  EXPECT_TRUE(received[0].truncated);
  EXPECT_EQ(1u, received[1].dwData);
  EXPECT_EQ("short", received[1].bytes);
  EXPECT_FALSE(received[1].truncated);
  EXPECT_EQ(received[0].sender, received[1].sender);
  // The sender's window went with its process.
  EXPECT_FALSE(x_->IsWindow(received[0].sender));
}

// Both windows belong to this connection, and nothing reads its events while SendCopyData waits,
// so no answer can come and the 300 ms run out.
TEST_F(X11BridgeTest, CopyDataToAReceiverThatNeverAnswersTimesOut) {
  NativeWindow from = NewWindow(false);
  NativeWindow silent = NewWindow(false);
  EXPECT_EQ(platform::kX11Timeout, x_->SendCopyData(from, silent, 0, "notice", 300));
  // The request is still queued for whoever reads it later; the record is gone.
  XEvent event;
  // The request has to be the first event delivered here; leaving both windows unmapped keeps
  // events caused by mapping out of the queue.
  ASSERT_TRUE(x_->WaitEvent(&event, 1000));
  EXPECT_TRUE(x_->IsCopyDataRequest(event));
  bool called = false;
  x_->HandleCopyData(event, kNoticeSize, [&](const platform::CopyData&) {
    called = true;
    return 0;
  });
  EXPECT_FALSE(called);
}

TEST_F(X11BridgeTest, ShowActivateAndFlashGoThroughTheWindowManager) {
  // This connection plays the window manager.
  auto wm = XConnection::Open();
  ASSERT_TRUE(wm);
  Display* d = wm->display();
  // With SubstructureRedirectMask on the root, the server turns other clients' map requests into
  // MapRequest events for this connection and does not map the window itself. Only one client at a
  // time may hold this mask. The XSync puts it in force before x_ acts.
  XSelectInput(d, wm->Root(), SubstructureRedirectMask | SubstructureNotifyMask);
  XSync(d, False);
  NativeWindow hidden = NewWindow(false);

  ASSERT_TRUE(x_->ShowWindow(hidden));
  ASSERT_TRUE(x_->ActivateWindow(hidden));
  ASSERT_TRUE(x_->FlashWindow(hidden));
  bool mapRequested = false, activated = false, flashed = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (!(mapRequested && activated && flashed) && std::chrono::steady_clock::now() < deadline) {
    XEvent event;
    if (!wm->WaitEvent(&event, 50)) continue;
    if (event.type == MapRequest && event.xmaprequest.window == hidden) mapRequested = true;
    if (event.type != ClientMessage || event.xclient.window != hidden) continue;
    if (event.xclient.message_type == XInternAtom(d, "_NET_ACTIVE_WINDOW", False)) activated = true;
    // In a _NET_WM_STATE message, slot 0 holds the action, where 1 means add, and slot 1 the atom
    // of the state to change.
    if (event.xclient.message_type == XInternAtom(d, "_NET_WM_STATE", False) &&
        event.xclient.data.l[0] == 1 &&
        static_cast<Atom>(event.xclient.data.l[1]) ==
            XInternAtom(d, "_NET_WM_STATE_DEMANDS_ATTENTION", False))
      flashed = true;
  }
  EXPECT_TRUE(mapRequested);
  EXPECT_TRUE(activated);
  EXPECT_TRUE(flashed);
}

TEST_F(X11BridgeTest, WithoutAWindowManagerTheActivatedWindowTakesTheFocus) {
  Display* d = x_->display();
  NativeWindow owner = NewWindow();
  NativeWindow other = NewWindow();
  // Focus can only be given to a viewable window, which is why both windows were mapped first.
  // Starting from other makes the change to owner visible.
  XSetInputFocus(d, other, RevertToParent, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(x_->ActivateWindow(owner));
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(d, &focus, &revert);
  EXPECT_EQ(focus, owner);
  EXPECT_EQ(x_->TopLevelWindows().front(), owner);

  // A window manager's check window: activating is its business, the focus is left to it.
  NativeWindow check = NewWindow(false);
  // By convention the manager's check window carries this property with its own id, and the root
  // carries the same property naming that window. Both halves are set up here.
  ASSERT_TRUE(x_->SetOwnIdProperty(check, "_NET_SUPPORTING_WM_CHECK"));
  long value = static_cast<long>(check);
  XChangeProperty(d, x_->Root(), XInternAtom(d, "_NET_SUPPORTING_WM_CHECK", False), XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  // Puts the focus back on other, so that a bridge that still moved it to owner would be noticed.
  XSetInputFocus(d, other, RevertToParent, CurrentTime);
  XSync(d, False);
  ASSERT_TRUE(x_->ActivateWindow(owner));
  XGetInputFocus(d, &focus, &revert);
  EXPECT_EQ(focus, other);
  // The root window belongs to the server that the suite shares, so a property left on it would
  // still be there for later tests.
  x_->RemoveProperty(x_->Root(), "_NET_SUPPORTING_WM_CHECK");
}

TEST_F(X11BridgeTest, TheTopmostShownWindowOverAnOwnerIsFoundThroughItsChain) {
  Display* d = x_->display();
  NativeWindow owner = NewWindow();
  NativeWindow dialog = NewWindow();
  NativeWindow chooser = NewWindow();
  NativeWindow hiddenOver = NewWindow(false);
  NativeWindow stranger = NewWindow();
  NativeWindow loopA = NewWindow();
  NativeWindow loopB = NewWindow();
  XSetTransientForHint(d, dialog, owner);
  XSetTransientForHint(d, chooser, dialog);
  XSetTransientForHint(d, hiddenOver, owner);
  // Hints that point at each other end nowhere, never in a hang.
  XSetTransientForHint(d, loopA, loopB);
  XSetTransientForHint(d, loopB, loopA);
  XSync(d, False);
  struct Step {
    const char* name;
    NativeWindow raise;  // raised before the walk
    NativeWindow found;
  };
  // The steps build on each other, since a raise stays in effect. After the second step dialog is
  // above chooser, and the later steps only put windows on top that must be skipped: stranger has
  // no hint, loopA never reaches owner, and hiddenOver is not mapped. The answer therefore stays
  // dialog.
  const std::vector<Step> steps = {
      {"the chooser over the dialog is topmost", chooser, chooser},
      {"the dialog raised above the chooser", dialog, dialog},
      {"a window of another program on top is passed over", stranger, dialog},
      {"a loop of hints on top is passed over", loopA, dialog},
      {"a hidden window over the owner is passed over", hiddenOver, dialog},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    XRaiseWindow(d, step.raise);
    XSync(d, False);
    EXPECT_EQ(x_->TopmostTransientOf(owner), step.found);
  }
  EXPECT_EQ(x_->TransientFor(chooser), dialog);
  EXPECT_EQ(x_->TransientFor(owner), 0u);
  // The window asked about does not count as its own transient, even though it is shown.
  EXPECT_EQ(x_->TopmostTransientOf(stranger), 0u);
}

TEST_F(X11BridgeTest, VisibilityFollowsMapping) {
  NativeWindow window = NewWindow(false);
  EXPECT_TRUE(x_->IsWindow(window));
  EXPECT_FALSE(x_->IsVisible(window));
  ASSERT_TRUE(x_->ShowWindow(window));
  EXPECT_TRUE(x_->IsVisible(window));
}

// The stand-in game as the other process: it registers with the launcher's window, pings,
// hands over a tray notice, records the messages it gets, and ends when its window is
// closed, releasing the game lock.
TEST_F(X11BridgeTest, StandInGameSpeaksTheProtocol) {
  testing_support::TempDir dir;
  // The started process inherits these variables, so they have to be set before StartProcess. The
  // KTN_GAME ones are removed right after it to keep them from later children, while
  // XDG_RUNTIME_DIR stays until the lock has been checked for the last time.
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  setenv("KTN_GAME_RECORD", dir.Sub("record.txt").c_str(), 1);
  setenv("KTN_GAME_NOTICE", "Hi|Update ready", 1);
  // Only the messages of the registration, not the periodic questions.
  setenv("KTN_GAME_QUERY_MS", "0", 1);
  NativeWindow launcher = NewWindow();
  ASSERT_TRUE(x_->SetWindowClass(launcher, "launcher", platform::kLauncherWindowClass));
  ASSERT_TRUE(x_->SetOwnIdProperty(launcher, platform::kLauncherWindowProperty));

  int pid = -1;
  ASSERT_EQ(0, platform::StartProcess(std::string(KTN_BIN_DIR) + "/ZORV.exe", {"abc", "empty"},
                                      dir.path(), &pid));
  unsetenv("KTN_GAME_NOTICE");
  unsetenv("KTN_GAME_RECORD");
  unsetenv("KTN_GAME_QUERY_MS");

  std::vector<WindowMessage> got;
  std::string notice;
  // The notice comes as copy-data and the rest as messages, with no order assumed between the two
  // kinds, so the wait covers both.
  ASSERT_TRUE(Pump([&] { return got.size() >= 3 && !notice.empty(); }, &got,
                   [&](const platform::CopyData& data) {
                     notice = data.bytes;
                     return 0;
                   }));
  ASSERT_EQ(3u, got.size());
  EXPECT_EQ(WM_GAME_REGISTER, got[0].message);
  EXPECT_EQ(WM_GAME_QUERY_LAUNCHER_STATE, got[1].message);
  EXPECT_EQ(WM_GAME_PING, got[2].message);
  // The registration carries the game's window id in lParam; the lookups by property and class
  // must lead to the same window.
  NativeWindow game = got[0].lParam;
  EXPECT_EQ(std::vector<NativeWindow>{game},
            x_->FindWindowsByProperty(platform::kGameWindowProperty));
  EXPECT_EQ(game, x_->FindWindowByClass(platform::kGameWindowClass));
  EXPECT_TRUE(platform::IsNamedLockHeld(platform::kGameInstanceLock));

  ASSERT_EQ(kNoticeSize, notice.size());
  EXPECT_EQ(u"Hi", Utf16Field(notice, 0, 64));
  EXPECT_EQ(u"Update ready", Utf16Field(notice, 128, 256));
  uint64_t flashWindow = 0;
  // Assembles the window id from little-endian bytes: byte 2688 is the lowest and byte 2695 the
  // highest. Widening to 64 bits before the shift is needed, as shifts go up to 56.
  for (int i = 0; i < 8; ++i)
    flashWindow |= static_cast<uint64_t>(static_cast<unsigned char>(notice[2688 + i])) << (8 * i);
  EXPECT_EQ(game, flashWindow);

  ASSERT_EQ(platform::kX11Ok,
            x_->SendWindowMessage(game, WM_GAME_PREDOWNLOAD_BYTES, 5000000000ULL, 42));
  const std::string expectedLine = "message 2529 5000000000 42\n";
  std::string record;
  // The game writes its record at its own pace, so the file is polled for up to about five seconds
  // (500 times 10 ms). The awaited line is the last one expected, so the lines before it are there
  // once it is found.
  for (int i = 0; i < 500 && record.find(expectedLine) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    record = testing_support::ReadFile(dir.Sub("record.txt"));
  }
  // Compares the entire record, so an extra or reordered line fails too. The "copydata 0" line
  // shows the value returned by the callback above.
  EXPECT_EQ("folder " + dir.path() + "\narg " + KTN_BIN_DIR + "/ZORV.exe\narg abc\narg empty\n" +
                "window " + std::to_string(game) + "\ncopydata 0\n" + expectedLine,
            record);

  // Close it as a window manager would.
  Display* d = x_->display();
  XEvent close{};
  close.xclient.type = ClientMessage;
  close.xclient.window = game;
  close.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
  close.xclient.format = 32;
  close.xclient.data.l[0] = static_cast<long>(XInternAtom(d, "WM_DELETE_WINDOW", False));
  // With an empty event mask the server delivers the event to the client that created the window,
  // which is the game.
  XSendEvent(d, game, False, NoEventMask, &close);
  // XSendEvent only queues the request, and the loop below makes no Xlib call, so without the
  // flush the close message could stay in the output buffer.
  XFlush(d);
  for (int i = 0; i < 500 && platform::IsProcessRunning(pid); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(platform::IsProcessRunning(pid));
  EXPECT_FALSE(platform::IsNamedLockHeld(platform::kGameInstanceLock));
  EXPECT_EQ(platform::kX11BadWindow, x_->SendWindowMessage(game, WM_GAME_PING, 0, 0));
  EXPECT_TRUE(x_->FindWindowsByProperty(platform::kGameWindowProperty).empty());
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
