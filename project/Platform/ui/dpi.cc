/*
 * Keeps one scale percentage in a plain, unlocked global and converts between skin and screen
 * pixels with it. AdaptToDisplayDpi sets it from ReadDisplayDpi, which asks GDK first and falls
 * back to the root window's resource text, searched by ParseXftDpi. Until the scale is set,
 * conversions leave sizes unchanged; values converted before a change are not updated.
 */
#include "Platform/ui/dpi.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "Platform/ui/ui_types.h"

namespace ui {
namespace {

int g_dpi_scale = 100;

// The X resources as the root window holds them now (xrdb may have changed them since the
// connection was opened); empty without an X display.
std::string RootResources(GdkDisplay* display) {
  if (!display || !GDK_IS_X11_DISPLAY(display)) return {};
  Display* x = GDK_DISPLAY_XDISPLAY(display);
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  std::string text;
  // The length counts 32-bit units, so at most 256 KiB is read. Data may come back even when the
  // format is not 8, so freeing it does not depend on this check.
  if (XGetWindowProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, 0, 1 << 16, False, XA_STRING,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 8) {
    text.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return text;
}

}  // namespace

void SetDpiScale(int percent) {
  g_dpi_scale = std::clamp(percent, 25, 1000);
}

int GetDpiScale() {
  return g_dpi_scale;
}

int ScaleByDpi(int value) {
  // Halves away from zero, as MulDiv rounds.
  const double scaled = std::round(static_cast<double>(value) * g_dpi_scale / 100);
  // Clamped while still a double, since casting one outside int's range is undefined.
  return static_cast<int>(std::clamp(scaled, -kMaxSkinValue * 10.0, kMaxSkinValue * 10.0));
}

int UnscaleByDpi(double value) {
  // The cast drops the fraction: at 150 percent, screen pixels 3 and 4 both give skin pixel 2.
  return static_cast<int>(std::clamp(value * 100 / g_dpi_scale, -1e9, 1e9));
}

int UnscaleLengthByDpi(int value) {
  return static_cast<int>(std::lround(static_cast<double>(value) * 100 / g_dpi_scale));
}

int ParseXftDpi(const std::string& resources) {
  constexpr char kName[] = "Xft.dpi:";
  for (size_t at = 0; at < resources.size();) {
    size_t end = resources.find('\n', at);
    if (end == std::string::npos) end = resources.size();
    const std::string line = resources.substr(at, end - at);
    at = end + 1;
    if (line.rfind(kName, 0) != 0) continue;
    const char* value = line.c_str() + sizeof(kName) - 1;
    char* rest = nullptr;
    const double dpi = std::strtod(value, &rest);
    while (rest && (*rest == ' ' || *rest == '\t')) ++rest;
    // The first matching line decides: trailing text as in "96x" gives 0, and the negated range
    // test also rejects NaN.
    if (rest == value || (rest && *rest) || !(dpi >= 24 && dpi <= 960)) return 0;
    return static_cast<int>(std::lround(dpi));
  }
  return 0;
}

int ReadDisplayDpi() {
  GdkDisplay* display = gdk_display_get_default();
  if (!display) return 96;
  GdkScreen* screen = gdk_display_get_default_screen(display);
  const double resolution = screen ? gdk_screen_get_resolution(screen) : -1;
  if (resolution > 0) return static_cast<int>(std::lround(resolution));
  const int dpi = ParseXftDpi(RootResources(display));
  if (dpi <= 0) return 96;
  // GDK draws a scaled window larger by itself; the resource's DPI counts that scale too.
  GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
  if (!monitor) monitor = gdk_display_get_monitor(display, 0);
  const int windowScale = monitor ? std::max(1, gdk_monitor_get_scale_factor(monitor)) : 1;
  // A resource of 192 on a monitor of scale 2 gives 96, so the doubling is not applied twice.
  return std::max(1, dpi / windowScale);
}

void AdaptToDisplayDpi() {
  // Adding 48, half of 96, rounds to nearest: 110 DPI gives 11048 / 96 = 115.
  SetDpiScale((ReadDisplayDpi() * 100 + 48) / 96);
}

}  // namespace ui
