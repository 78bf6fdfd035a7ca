// A private X server for a whole test program with GTK started on it, and what window tests
// ask of the X server itself. Header only: the programs that include it link GTK.
#pragma once

#include <gtest/gtest.h>
// After gtest: Xlib's macros (None, Bool) clash with names in gtest.
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include "Platform/system/x11_bridge.h"
#include "support/xvfb_display.h"

namespace testing_support {

// Register with ::testing::AddGlobalTestEnvironment(new XvfbGtkEnvironment).
class XvfbGtkEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::InitX11Threads();
    // The file chooser keeps its settings in memory, not in the desktop's settings store.
    setenv("GSETTINGS_BACKEND", "memory", 1);
    display_ = new XvfbDisplay;
    ASSERT_TRUE(display_->ok());
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  void TearDown() override {
    delete display_;
    display_ = nullptr;
  }

 private:
  XvfbDisplay* display_ = nullptr;
};

// Whether the X focus lies in the window or one of its children.
inline bool HoldsXFocus(platform::NativeWindow window) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ::Window focus = 0;
  int revert = 0;
  XGetInputFocus(display, &focus, &revert);
  while (focus > PointerRoot) {
    if (focus == window) return true;
    ::Window root = 0;
    ::Window parent = 0;
    ::Window* children = nullptr;
    unsigned count = 0;
    if (!XQueryTree(display, focus, &root, &parent, &children, &count)) return false;
    if (children) XFree(children);
    if (parent == root) return false;
    focus = parent;
  }
  return false;
}

// The same for a window of the kit (anything with GetHandle()).
template <typename KitWindow>
bool HoldsXFocus(KitWindow* window) {
  return HoldsXFocus(window->GetHandle());
}

// The window's top left on the screen, as the X server has it.
inline void ScreenOrigin(platform::NativeWindow window, int* x, int* y) {
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  ::Window child = 0;
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, x, y, &child);
}

// The window's size as the X server has it (0 x 0 for a window it does not know).
inline void XWindowSize(platform::NativeWindow window, int* width, int* height) {
  ::Window root = 0;
  int x = 0;
  int y = 0;
  unsigned w = 0;
  unsigned h = 0;
  unsigned border = 0;
  unsigned depth = 0;
  if (!XGetGeometry(GDK_DISPLAY_XDISPLAY(gdk_display_get_default()), window, &root, &x, &y, &w, &h,
                    &border, &depth)) {
    w = h = 0;
  }
  *width = static_cast<int>(w);
  *height = static_cast<int>(h);
}

}  // namespace testing_support
