// Text and windows as the display's desktop sets them, on a private Xvfb with GTK: the
// resolution that scales every kit window (the desktop's settings, else the X resources),
// a window at 144 DPI as a person sees and clicks it, and the smoothing that text keeps when
// the program does not switch it on.
#include <cairo.h>
#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>

#include "Platform/ui/combo.h"
#include "Platform/ui/dpi.h"
#include "Platform/ui/skin_resources.h"
#include "Platform/ui/text_render.h"
#include "platform/skin_text_window.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"
#include "support/test_artifacts.h"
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
    ui::SkinResources().ResetGlobalResources();
    ASSERT_TRUE(ui::SkinResources().AddSkinFont("f", "DejaVu Sans", 12, false, false, false, true));
  }
  void TearDown() override {
    SetRootResources("");
    SetDesktopDpi(-1);
    g_object_set(gtk_settings_get_default(), "gtk-xft-antialias", -1, nullptr);
    ui::SetDpiScale(100);
    ui::SkinResources().SetTextAntiAlias(true);
    ui::SkinResources().ResetGlobalResources();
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

TEST_F(TextDisplayTest, TheScaleFollowsTheDesktopsResolutionAndTextKeepsItsSkinSize) {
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
    ui::AdaptToDisplayDpi();
    EXPECT_EQ(ui::GetDpiScale(), c.scale);
    EXPECT_EQ(ui::ScaleByDpi(12), c.size12);
    // Measured in skin pixels: the window that shows it scales text and controls alike.
    const ui::UiSize size = ui::MeasureText("Kestrune", style, 0);
    EXPECT_NEAR(size.cx, at96.cx, at96.cx * 0.08);
    EXPECT_NEAR(size.cy, at96.cy, at96.cy * 0.08);
  }
}

// The rows of the picture's area that hold dark (text) pixels, as [first, last + 1); empty
// when none does.
std::pair<int, int> InkRows(GdkPixbuf* picture, const ui::UiRect& area) {
  const int stride = gdk_pixbuf_get_rowstride(picture);
  const int channels = gdk_pixbuf_get_n_channels(picture);
  const guchar* pixels = gdk_pixbuf_get_pixels(picture);
  int first = -1;
  int end = -1;
  for (int y = area.top; y < area.bottom; ++y) {
    for (int x = area.left; x < area.right; ++x) {
      if (pixels[y * stride + x * channels + 1] < 128) {
        if (first < 0) first = y;
        end = y + 1;
        break;
      }
    }
  }
  return {first, end};
}

ui::UiRect Scaled(const ui::UiRect& r) {
  return {ui::ScaleByDpi(r.left), ui::ScaleByDpi(r.top), ui::ScaleByDpi(r.right),
          ui::ScaleByDpi(r.bottom)};
}

void RunXdotool(const std::string& arguments) {
  int code = -1;
  testing_support::RunCommand("xdotool " + arguments, &code);
  ASSERT_EQ(code, 0) << arguments;
}

// At 144 DPI a window of the skin is one and a half times its size on the screen, and so is
// all it shows: its text is drawn 18 px high for size 12 and fits the label that the skin
// sized for it, and real clicks at the scaled places reach the button and the drop-down.
TEST_F(TextDisplayTest, At144DpiTheWholeWindowIsScaledAndRealClicksReachItsControls) {
  const std::string skin = R"(<Window size="300,120">
  <VBox bkcolor="#FFFFFFFF">
    <Label name="text" height="16" font="f" text="Kestrune gypq" normaltextcolor="#FF000000"/>
    <Combo name="combo" height="24" width="150" font="f">
      <ListContainerElement height="24" text="English" dataid="0"/>
      <ListContainerElement height="24" text="Korean" dataid="1"/>
    </Combo>
    <HBox height="40"><Control/><Button name="btn" width="80" bkcolor="#FFC02020"/></HBox>
  </VBox>
</Window>)";
  // What the label's text looks like in skin pixels, painted without any scale.
  auto* plain = new testing_support::SkinTextWindow(skin);
  ASSERT_TRUE(plain->CreateHeadless(nullptr, "DpiForm"));
  plain->Layout();
  const ui::UiRect label = plain->FindControl("text")->GetPos();
  cairo_surface_t* memory = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 120);
  cairo_t* cr = cairo_create(memory);
  plain->Paint(cr);
  cairo_destroy(cr);
  plain->Close();
  GdkPixbuf* unscaled = gdk_pixbuf_get_from_surface(memory, 0, 0, 300, 120);
  cairo_surface_destroy(memory);
  const auto [memoryTop, memoryEnd] = InkRows(unscaled, label);
  g_object_unref(unscaled);
  ASSERT_GT(memoryEnd - memoryTop, 10);

  SetDesktopDpi(-1);
  SetRootResources("Xft.dpi:\t144\n");
  ui::AdaptToDisplayDpi();
  ASSERT_EQ(ui::GetDpiScale(), 150);
  auto* form = new testing_support::SkinTextWindow(skin);
  ASSERT_TRUE(form->Create(nullptr, "DpiForm", false));
  form->MoveWindow(0, 0);
  form->ShowWindow(true, true);
  ASSERT_TRUE(testing_support::SpinUntil([&] {
    return gtk_widget_get_mapped(form->GetNativeWindow()) && form->GetWindowRect().Width() == 450;
  }));
  testing_support::SpinFor(300);
  int width = 0;
  int height = 0;
  testing_support::XWindowSize(form->GetHandle(), &width, &height);
  EXPECT_EQ(width, 450);
  EXPECT_EQ(height, 180);
  EXPECT_EQ(form->GetClientSize().cx, 300);
  EXPECT_EQ(form->GetClientSize().cy, 120);
  EXPECT_EQ(form->FindControl("text")->GetPos().bottom, label.bottom);

  int originX = 0;
  int originY = 0;
  testing_support::ScreenOrigin(form->GetHandle(), &originX, &originY);
  GdkPixbuf* screen =
      gdk_pixbuf_get_from_window(gdk_get_default_root_window(), originX, originY, 450, 180);
  ASSERT_NE(screen, nullptr);
  EXPECT_TRUE(testing_support::SaveArtifact(screen, "dpi_144_window.png"));
  // Once scaled, not twice; and whole: the ink ends above the label's last row.
  const ui::UiRect onScreen = Scaled(label);
  const auto [top, end] = InkRows(screen, onScreen);
  g_object_unref(screen);
  EXPECT_NEAR(end - top, (memoryEnd - memoryTop) * 1.5, 3);
  EXPECT_GT(top, onScreen.top);
  EXPECT_LT(end, onScreen.bottom);

  int clicks = 0;
  form->FindControl("btn")->AttachClick([&](const ui::EventArgs&) {
    ++clicks;
    return true;
  });
  const std::string id = std::to_string(form->GetHandle());
  const ui::UiRect button = Scaled(form->FindControl("btn")->GetPos());
  RunXdotool("mousemove --window " + id + " " + std::to_string((button.left + button.right) / 2) +
             " " + std::to_string((button.top + button.bottom) / 2) + " click 1");
  EXPECT_TRUE(testing_support::SpinUntil([&] { return clicks == 1; }));

  // The drop-down opens below the combo as the screen shows it, its rows scaled too.
  auto* combo = form->FindControl<ui::Combo>("combo");
  combo->SelectItem(0);
  const ui::UiRect box = Scaled(combo->GetPos());
  RunXdotool("mousemove --window " + id + " " + std::to_string(box.left + 10) + " " +
             std::to_string((box.top + box.bottom) / 2) + " click 1");
  ASSERT_TRUE(testing_support::SpinUntil([&] { return combo->IsDropDownOpen(); }));
  testing_support::SpinFor(200);
  RunXdotool("mousemove " + std::to_string(originX + box.left + 10) + " " +
             std::to_string(originY + box.bottom + ui::ScaleByDpi(36)) + " click 1");
  EXPECT_TRUE(testing_support::SpinUntil([&] { return combo->GetText() == "Korean"; }));

  form->Close();
  EXPECT_TRUE(testing_support::SpinUntil([] { return ui::GetWindowList().empty(); }));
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
    ui::SkinResources().SetTextAntiAlias(c.antiAliasSwitch);
    if (c.smooth) {
      EXPECT_GT(greyLevels(), 2u);
    } else {
      EXPECT_EQ(greyLevels(), 2u);
    }
  }
}

}  // namespace
