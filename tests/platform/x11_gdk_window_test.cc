// The bridge beside GTK: a GDK window receives window messages and copy-data through a GDK
// event filter, and GDK's own error traps keep working next to the bridge's error handler.
#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <string>
#include <vector>

#include "Launcher/core/launcher_messages.h"
#include "Platform/system/named_lock.h"
#include "Platform/system/process.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

using namespace ktn;

namespace {

using platform::NativeWindow;
using platform::WindowMessage;
using platform::XConnection;

// What the filter needs and collects. GDK keeps only a raw pointer to it, so the state and the
// connection it points to must outlive the filter's registration.
struct FilterState {
  XConnection* x = nullptr;
  std::vector<WindowMessage> messages;
  std::string notice;
};

// Decodes events that arrived on GDK's connection with the help of the bridge's separate one. That
// works because window ids and atoms belong to the server and mean the same on each connection to
// it. Handled events are removed so that GDK does not process them as well; the others continue to
// GDK.
GdkFilterReturn OnXEvent(GdkXEvent* native, GdkEvent*, gpointer data) {
  auto* state = static_cast<FilterState*>(data);
  const XEvent& event = *static_cast<XEvent*>(native);
  WindowMessage message;
  if (state->x->DecodeWindowMessage(event, &message)) {
    state->messages.push_back(message);
    return GDK_FILTER_REMOVE;
  }
  // The return value 0 is the answer sent back to the game, which notes it as "copydata 0" in its
  // record.
  if (state->x->HandleCopyData(event, 2696, [&](const platform::CopyData& copy) {
        state->notice = copy.bytes;
        return 0;
      }))
    return GDK_FILTER_REMOVE;
  return GDK_FILTER_CONTINUE;
}

TEST(X11GdkWindowTest, GdkWindowTalksWithTheGameThroughAFilter) {
  // Xlib's thread support has to be set up before other Xlib calls, hence ahead of both GTK and
  // the bridge.
  platform::InitX11Threads();
  testing_support::XvfbDisplay xvfb;
  ASSERT_TRUE(xvfb.ok());
  // Must precede gtk_init_check, which opens the display. The test needs an X11 window id, which a
  // GDK window of another backend would not have.
  gdk_set_allowed_backends("x11");
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // Realizing creates the underlying GDK window, and with it the X id, without showing the widget.
  gtk_widget_realize(widget);
  GdkWindow* window = gtk_widget_get_window(widget);
  NativeWindow id = gdk_x11_window_get_xid(window);
  // The bridge works on its own connection, also for the GDK window.
  auto x = XConnection::Open();
  ASSERT_TRUE(x);
  ASSERT_TRUE(x->SetWindowClass(id, "launcher", platform::kLauncherWindowClass));
  ASSERT_TRUE(x->SetOwnIdProperty(id, platform::kLauncherWindowProperty));
  FilterState state;
  state.x = x.get();
  gdk_window_add_filter(window, OnXEvent, &state);

  testing_support::TempDir dir;
  setenv("XDG_RUNTIME_DIR", dir.path().c_str(), 1);
  setenv("KTN_GAME_RECORD", dir.Sub("record.txt").c_str(), 1);
  setenv("KTN_GAME_NOTICE", "Title|Text", 1);
  int pid = -1;
  ASSERT_EQ(0,
            platform::StartProcess(std::string(KTN_BIN_DIR) + "/ZORV.exe", {}, dir.path(), &pid));
  unsetenv("KTN_GAME_NOTICE");
  unsetenv("KTN_GAME_RECORD");

  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while ((state.messages.size() < 3 || state.notice.empty()) &&
         std::chrono::steady_clock::now() < deadline) {
    // Iterates without blocking and sleeps 5 ms when nothing was dispatched, so the deadline is
    // still checked if the game stays silent.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(5000);
  }
  ASSERT_EQ(3u, state.messages.size());
  EXPECT_EQ(WM_GAME_REGISTER, state.messages[0].message);
  EXPECT_EQ(id, state.messages[0].window);
  NativeWindow game = state.messages[0].lParam;
  EXPECT_EQ(WM_GAME_PING, state.messages[2].message);
  EXPECT_EQ(2696u, state.notice.size());

  // The game learns that the notice was handled.
  std::string record;
  // The main loop no longer has to run here: the filter has already answered the request, and only
  // the game's write to the file is awaited.
  for (int i = 0; i < 500 && record.find("copydata 0\n") == std::string::npos; ++i) {
    g_usleep(10000);
    record = testing_support::ReadFile(dir.Sub("record.txt"));
  }
  EXPECT_NE(std::string::npos, record.find("copydata 0\n")) << record;

  kill(pid, SIGTERM);
  for (int i = 0; i < 500 && platform::IsProcessRunning(pid); ++i) g_usleep(10000);
  ASSERT_FALSE(platform::IsProcessRunning(pid));

  // The game's window is gone: the bridge reports it, and GDK's own traps still catch errors
  // on GDK's connection.
  EXPECT_EQ(platform::kX11BadWindow, x->SendWindowMessage(game, WM_GAME_PING, 0, 0));
  GdkDisplay* display = gdk_display_get_default();
  // Between push and pop, errors on GDK's display are recorded and do not end the process. The pop
  // waits for the server where needed, so the error of the request below, which has no reply, is
  // in by then.
  gdk_x11_display_error_trap_push(display);
  long value = 0;
  XChangeProperty(gdk_x11_display_get_xdisplay(display), game, XA_WINDOW, XA_WINDOW, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&value), 1);
  EXPECT_EQ(BadWindow, gdk_x11_display_error_trap_pop(display));
  // Repeated after the trap to show that the bridge still catches its own errors once GDK has
  // pushed and popped its handling.
  EXPECT_EQ(platform::kX11BadWindow, x->SendWindowMessage(game, WM_GAME_PING, 0, 0));

  // The filter goes first, since it would otherwise use the bridge connection after it is closed
  // below.
  gdk_window_remove_filter(window, OnXEvent, &state);
  gtk_widget_destroy(widget);
  x.reset();
  // Before the server goes away with the test.
  gdk_display_close(display);
  unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
