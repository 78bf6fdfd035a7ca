// Text as the display's desktop sets it, on a private Xvfb with GTK: the resolution that
// sizes the skin's fonts (the desktop's settings, else the X resources) and the smoothing
// that text keeps when the program does not switch it on.
#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "Platform/ui/skin_resources.h"
#include "Platform/ui/text_render.h"
#include "support/xvfb_gtk_environment.h"
// After the environment, which orders gtest before Xlib.
#include <X11/Xatom.h>

namespace {

int g_registered = [] {
  ::testing::AddGlobalTestEnvironment(new testing_support::XvfbGtkEnvironment);
  return 0;
}();

// What xrdb does: the root window's resource string.
void SetRootResources(const std::string& text) {
  Display* x = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  if (text.empty()) {
    XDeleteProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER);
  } else {
    XChangeProperty(x, DefaultRootWindow(x), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(text.data()),
                    static_cast<int>(text.size()));
  }
  XSync(x, False);
}

// What a desktop's settings service does (the value is in 1/1024 DPI; -1 is unset).
void SetDesktopDpi(int dpi) {
  g_object_set(gtk_settings_get_default(), "gtk-xft-dpi", dpi > 0 ? dpi * 1024 : -1, nullptr);
}

class TextDisplayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::SkinResourceManager::ResetGlobalResources();
    ASSERT_TRUE(
        ui::SkinResourceManager::AddSkinFont("f", "DejaVu Sans", 12, false, false, false, true));
  }
  void TearDown() override {
    SetRootResources("");
    SetDesktopDpi(-1);
    g_object_set(gtk_settings_get_default(), "gtk-xft-antialias", -1, nullptr);
    ui::SetTextDpiScale(100);
    ui::SkinResourceManager::SetTextAntiAlias(true);
    ui::SkinResourceManager::ResetGlobalResources();
  }
};

TEST(XftDpiTest, TheResourceIsReadAsXrdbWritesIt) {
  struct Case {
    const char* resources;
    int dpi;
  } cases[] = {
      {"Xft.dpi:\t144\n", 144},
      {"Xcursor.size:\t24\nXft.dpi:\t120.4\nXft.antialias:\t1\n", 120},
      {"Xft.dpi: 96", 96},
      {"Xft.dpi:\t95.5\n", 96},
      {"Xft.hinting:\t1\n", 0},
      {"Xft.dpi:\tlarge\n", 0},
      {"Xft.dpi:\t144x\n", 0},
      {"Xft.dpi:\t0\n", 0},
      {"Xft.dpi:\t1e9\n", 0},
      {"*Xft.dpi:\t144\n", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.resources);
    EXPECT_EQ(ui::ParseXftDpi(c.resources), c.dpi);
  }
}

TEST_F(TextDisplayTest, FontsFollowTheDesktopsResolution) {
  const ui::TextStyle style{"f"};
  const ui::UiSize at96 = ui::MeasureText("Kestrune", style, 0);
  ASSERT_GT(at96.cy, 0);

  struct Case {
    const char* name;
    std::function<void()> set;
    int dpi, scale, size12;
  } cases[] = {
      {"nothing set", [] {}, 96, 100, 12},
      {"X resources", [] { SetRootResources("Xft.dpi:\t144\n"); }, 144, 150, 18},
      {"the settings service wins",
       [] {
         SetRootResources("Xft.dpi:\t144\n");
         SetDesktopDpi(120);
       },
       120, 125, 15},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetRootResources("");
    SetDesktopDpi(-1);
    c.set();
    EXPECT_EQ(ui::ReadDisplayDpi(), c.dpi);
    ui::AdaptTextToDisplay();
    EXPECT_EQ(ui::TextDpiScale(), c.scale);
    EXPECT_EQ(ui::ScaledFontSize(12), c.size12);
    const ui::UiSize size = ui::MeasureText("Kestrune", style, 0);
    EXPECT_NEAR(size.cx, at96.cx * c.scale / 100.0, at96.cx * 0.08);
    EXPECT_NEAR(size.cy, at96.cy * c.scale / 100.0, at96.cy * 0.08);
  }
}

TEST_F(TextDisplayTest, WithoutTheSwitchTextKeepsTheDesktopsSmoothing) {
  auto greyLevels = [] {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 120, 30);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    ui::DrawText(cr, "Wg&@", {0, 0, 120, 30}, ui::TextStyle{"f"});
    cairo_destroy(cr);
    cairo_surface_flush(s);
    std::set<uint32_t> colours;
    const unsigned char* data = cairo_image_surface_get_data(s);
    for (int y = 0; y < 30; ++y) {
      for (int x = 0; x < 120; ++x) {
        colours.insert(
            reinterpret_cast<const uint32_t*>(data + y * cairo_image_surface_get_stride(s))[x]);
      }
    }
    cairo_surface_destroy(s);
    return colours.size();
  };
  GtkSettings* settings = gtk_settings_get_default();
  struct Case {
    bool antiAliasSwitch;
    int desktop;  // gtk-xft-antialias: 1 smooth, 0 not, -1 unset
    bool smooth;
  } cases[] = {
      {false, 1, true}, {false, 0, false}, {false, -1, true},
      {true, 1, true},  {true, 0, true},   {true, -1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "switch " << c.antiAliasSwitch << ", desktop " << c.desktop);
    g_object_set(settings, "gtk-xft-antialias", c.desktop, nullptr);
    ui::SkinResourceManager::SetTextAntiAlias(c.antiAliasSwitch);
    if (c.smooth) {
      EXPECT_GT(greyLevels(), 2u);
    } else {
      EXPECT_EQ(greyLevels(), 2u);
    }
  }
}

}  // namespace
