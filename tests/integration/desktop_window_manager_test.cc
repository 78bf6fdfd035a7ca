// The real launcher on a whole desktop: a window manager (openbox), a system tray and a
// notification service on a private X server, driven with real clicks and keys at the places
// the skins' layout gives. What the window manager decides is checked as the player sees it:
// where the windows are, which one is in front and which one has the keys, and that nothing
// of the launcher stays over the running game. Pictures of the whole screen, taken from the
// server's own memory, go to the test artefacts ("desktop_*.png").
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/setting_form.h"
#include "Platform/system/x11_bridge.h"
#include "Platform/ui/label.h"
#include "support/desktop_session.h"
#include "support/launcher_driver.h"
#include "support/temp_dir.h"
#include "support/test_artifacts.h"
#include "support/xvfb_display.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using testing_support::DemoOptions;
using testing_support::DemoRelease;
using testing_support::DesktopSession;
using testing_support::LauncherDriver;
using testing_support::ReadFile;
using testing_support::SkinView;
using testing_support::TempDir;

constexpr int kSlowMs = 60000;
constexpr char kTrayTitle[] = "Kestrune Launcher";

const SkinView kMain("main");
const SkinView kSetupPage("main", {{"tab_assets", "main/tab_asset_setup.xml"}});
const SkinView kOffer("main", {{"tab_predlc", "main/tab_predlc_before.xml"}});

std::function<void(ui::Window&)> OnTab(int tab) {
  return [tab](ui::Window& window) { static_cast<ktn::SettingForm&>(window).SelectTab(tab); };
}

// Reads the window manager's view of the screen on a connection of its own.
class Desktop {
 public:
  Desktop() : x_(platform::XConnection::Open()) {}
  bool ok() const { return x_ != nullptr; }

  // The root's window-valued property, in its order; empty when it is not set.
  std::vector<platform::NativeWindow> RootWindows(const char* name) {
    std::vector<platform::NativeWindow> windows;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_->display(), x_->Root(), XInternAtom(x_->display(), name, False), 0,
                           4096, False, XA_WINDOW, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_WINDOW && format == 32) {
      const auto* values = reinterpret_cast<const unsigned long*>(data);
      windows.assign(values, values + count);
    }
    if (data) XFree(data);
    return windows;
  }

  platform::NativeWindow Active() {
    const std::vector<platform::NativeWindow> active = RootWindows("_NET_ACTIVE_WINDOW");
    return active.empty() ? 0 : active[0];
  }

  // The client window that holds the keyboard focus (the focus may be on one of its children).
  platform::NativeWindow Focused() {
    Window focus = 0;
    int revert = 0;
    XGetInputFocus(x_->display(), &focus, &revert);
    const std::vector<platform::NativeWindow> clients = RootWindows("_NET_CLIENT_LIST");
    while (focus > PointerRoot) {
      if (std::find(clients.begin(), clients.end(), focus) != clients.end()) return focus;
      Window root = 0, parent = 0, *children = nullptr;
      unsigned count = 0;
      if (!XQueryTree(x_->display(), focus, &root, &parent, &children, &count)) return 0;
      if (children) XFree(children);
      focus = parent;
    }
    return 0;
  }

  // Whether the window is the one in front and has the keys, for the window manager as well
  // as for X.
  bool InFrontWithKeys(platform::NativeWindow window) {
    return Active() == window && Focused() == window && StackedOver(window, 0);
  }

  // Whether the window is stacked above the other one (0: above every other managed window).
  bool StackedOver(platform::NativeWindow window, platform::NativeWindow other) {
    const std::vector<platform::NativeWindow> order = RootWindows("_NET_CLIENT_LIST_STACKING");
    const auto at = std::find(order.begin(), order.end(), window);
    if (at == order.end()) return false;
    if (other == 0) {
      // The tray is a dock, which the window manager keeps above normal windows.
      return std::all_of(at + 1, order.end(), [&](platform::NativeWindow w) {
        return x_->GetWindowClass(w) == "trayer";
      });
    }
    const auto below = std::find(order.begin(), order.end(), other);
    return below != order.end() && below < at;
  }

  // The visible top-level windows of the process stacked above the window, override-redirect
  // ones (popups, the hover panel) included.
  std::vector<platform::NativeWindow> OfProcessAbove(platform::NativeWindow window, long pid) {
    std::vector<platform::NativeWindow> found;
    for (platform::NativeWindow w : x_->TopLevelWindows()) {
      if (w == window) break;
      if (x_->IsVisible(w) && Pid(w) == pid) found.push_back(w);
    }
    return found;
  }

  long Pid(platform::NativeWindow window) {
    long pid = -1;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x_->display(), window, XInternAtom(x_->display(), "_NET_WM_PID", False),
                           0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data) == Success &&
        type == XA_CARDINAL && format == 32 && count == 1)
      pid = static_cast<long>(reinterpret_cast<const unsigned long*>(data)[0]);
    if (data) XFree(data);
    return pid;
  }

  // The work area the window manager leaves for windows (the screen less the tray's strut).
  ui::UiRect WorkArea() {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    ui::UiRect area;
    if (XGetWindowProperty(x_->display(), x_->Root(),
                           XInternAtom(x_->display(), "_NET_WORKAREA", False), 0, 4, False,
                           XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        format == 32 && count == 4) {
      const auto* v = reinterpret_cast<const long*>(data);
      area = {static_cast<int>(v[0]), static_cast<int>(v[1]), static_cast<int>(v[0] + v[2]),
              static_cast<int>(v[1] + v[3])};
    }
    if (data) XFree(data);
    return area;
  }

  void Sync() { XSync(x_->display(), False); }

 private:
  std::unique_ptr<platform::XConnection> x_;
};

// The centre of the rectangle, for comparing places of windows of different sizes.
ui::UiPoint Centre(const ui::UiRect& r) {
  return {(r.left + r.right) / 2, (r.top + r.bottom) / 2};
}

bool CentredOver(const ui::UiRect& inner, const ui::UiRect& outer) {
  const ui::UiPoint a = Centre(inner);
  const ui::UiPoint b = Centre(outer);
  return std::abs(a.x - b.x) <= 1 && std::abs(a.y - b.y) <= 1;
}

uint32_t Big32(const std::string& bytes, size_t at) {
  uint32_t v = 0;
  for (size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

// Saves what the server shows (its screen image in fbdir, an XWD file) as a PNG artefact.
bool SaveScreen(const std::string& fbdir, const std::string& name) {
  const std::string xwd = ReadFile(fbdir + "/Xvfb_screen0");
  if (xwd.size() < 100) return false;
  const uint32_t headerSize = Big32(xwd, 0);
  const int width = static_cast<int>(Big32(xwd, 16));
  const int height = static_cast<int>(Big32(xwd, 20));
  const bool lsbFirst = Big32(xwd, 28) == 0;
  const uint32_t bitsPerPixel = Big32(xwd, 44);
  const uint32_t bytesPerLine = Big32(xwd, 48);
  const uint32_t colours = Big32(xwd, 76);
  const size_t start = headerSize + static_cast<size_t>(colours) * 12;
  if (bitsPerPixel != 32 || xwd.size() < start + static_cast<size_t>(bytesPerLine) * height)
    return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const size_t at = start + static_cast<size_t>(y) * bytesPerLine + static_cast<size_t>(x) * 4;
      uint32_t p = 0;
      for (size_t i = 0; i < 4; ++i) {
        const uint32_t byte = static_cast<unsigned char>(xwd[at + i]);
        p |= lsbFirst ? byte << (8 * i) : byte << (8 * (3 - i));
      }
      guchar* out = pixels + y * stride + x * 3;
      out[0] = (p >> 16) & 0xff;
      out[1] = (p >> 8) & 0xff;
      out[2] = p & 0xff;
    }
  }
  const bool saved = testing_support::SaveArtifact(pixbuf, name);
  g_object_unref(pixbuf);
  return saved;
}

class DesktopWindowManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(session_.ok());
    ASSERT_TRUE(desktop_.ok());
  }

  void Picture(const std::string& name) {
    desktop_.Sync();
    EXPECT_TRUE(SaveScreen(screen_.path(), name)) << name;
  }

  // Waits for the window to be in front with the keys.
  bool ComesToFront(platform::NativeWindow window) {
    return LauncherDriver::WaitFor([&] { return desktop_.InFrontWithKeys(window); }, 5000);
  }

  // The settings window as the launcher builds it, so the driver can place the controls its
  // code makes.
  LauncherDriver::FormMaker SettingWindow() {
    return [this] { return new ktn::SettingForm(ktn::WindowsDeps{context_, engine_}); };
  }

  // A dialog of the main window as the player must find it: in front with the keys, stacked
  // over its owner and centred over it.
  void ExpectOpenOver(LauncherDriver& launcher, platform::NativeWindow dialog,
                      platform::NativeWindow owner) {
    EXPECT_TRUE(ComesToFront(dialog));
    EXPECT_TRUE(desktop_.StackedOver(dialog, owner));
    EXPECT_TRUE(CentredOver(launcher.WindowRect(dialog), launcher.WindowRect(owner)));
  }

  TempDir screen_;
  // The main window is 1340 x 750: a screen wider than that shows all of it.
  testing_support::XvfbDisplay display_{"1600x900x24", screen_.path()};
  DesktopSession session_{DesktopSession::WindowManager::Openbox};
  Desktop desktop_;
  // What the settings window above is made over; the launcher under test runs in its own
  // process.
  ktn::LauncherContext context_;
  ktn::DownloadManager downloads_;
  ktn::Engine engine_{context_, downloads_};
};

TEST_F(DesktopWindowManagerTest, TheMainWindowAndItsDialogsOpenCentredInFrontWithTheKeys) {
  // A slow host: the install's download lasts long enough for the close question.
  DemoOptions options;
  options.cdnDirectives = "limit_rate 400k;";
  DemoRelease demo(options);
  ASSERT_TRUE(demo.Serve());
  LauncherDriver launcher(demo, "en", session_.Environment());
  ASSERT_TRUE(launcher.Start());

  // The main window: centred on the work area, in front, with the keys.
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  ASSERT_NE(session_.WaitForTrayIcon(kTrayTitle), 0u);
  launcher.MoveTo(2, 890);
  EXPECT_TRUE(ComesToFront(main));
  const ui::UiRect work = desktop_.WorkArea();
  ASSERT_FALSE(work.IsEmpty());
  EXPECT_TRUE(CentredOver(launcher.WindowRect(main), work))
      << launcher.WindowRect(main).left << "," << launcher.WindowRect(main).top;
  ASSERT_TRUE(LauncherDriver::WaitFor(
      [&] {
        return launcher.MatchControl(main, kMain, "btn_game", [](ui::Control& c) {
          static_cast<ui::Label&>(c).SetText("");
          static_cast<ui::Label&>(c).SetTextKey("STRING_GET_GAME");
        }) > 0.98;
      },
      kSlowMs))
      << launcher.Log();
  Picture("desktop_main.png");

  // The install dialog: over the middle of the main window, in front, with the keys; Esc
  // closes it and the keys go back to the main window.
  launcher.Click(launcher.ControlRect(main, kSetupPage, "btn_set_path"));
  launcher.MoveTo(2, 890);
  const platform::NativeWindow setup = launcher.WaitForWindow("SetupPathForm");

  ASSERT_NE(setup, 0u) << launcher.Log();
  ExpectOpenOver(launcher, setup, main);
  Picture("desktop_setup_dialog.png");
  launcher.Key("Escape");
  ASSERT_TRUE(launcher.WaitUntilHidden(setup));
  EXPECT_TRUE(ComesToFront(main));

  // INSTALL: the download runs into the folder shown.
  launcher.Click(launcher.ControlRect(main, kMain, "btn_game"));
  ASSERT_TRUE(LauncherDriver::WaitFor([&] {
    return launcher.MatchControl(main, kMain, "btn_game", [](ui::Control& c) {
      static_cast<ui::Label&>(c).SetText("");
      static_cast<ui::Label&>(c).SetTextKey("STRING_START_GAME");
      c.SetEnabled(false);
    }) > 0.98;
  })) << launcher.Log();

  // A close during the download asks first: the box is over the middle, in front, with the
  // keys, and Esc keeps the launcher.
  launcher.Click(launcher.ControlRect(main, kMain, "btn_close"));
  launcher.MoveTo(2, 890);
  const platform::NativeWindow box = launcher.WaitForWindow("MsgBox");
  ASSERT_NE(box, 0u) << launcher.Log();
  ExpectOpenOver(launcher, box, main);
  Picture("desktop_close_question.png");
  launcher.Key("Escape");
  ASSERT_TRUE(launcher.WaitUntilHidden(box));
  EXPECT_TRUE(ComesToFront(main));
  EXPECT_TRUE(launcher.IsRunning());

  // Minimised with its caption's button, a second start restores it in front, with the keys.
  launcher.Click(launcher.ControlRect(main, kMain, "minbtn"));
  launcher.MoveTo(2, 890);
  ASSERT_TRUE(launcher.WaitUntilHidden(main));
  Picture("desktop_minimised.png");
  EXPECT_EQ(launcher.RunSecondInstance(), 0);
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return launcher.IsVisible(main); }));
  EXPECT_TRUE(ComesToFront(main));
  EXPECT_TRUE(CentredOver(launcher.WindowRect(main), work));
  Picture("desktop_restored.png");
}

TEST_F(DesktopWindowManagerTest, TheLauncherHidesBehindTheGameAndComesBackWithItsDialogInFront) {
  DemoOptions options;
  options.installed = "new";
  DemoRelease demo(options);
  ASSERT_TRUE(demo.Serve());
  LauncherDriver launcher(demo, "en", session_.Environment());
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  launcher.MoveTo(2, 890);

  // The next version is offered; its dialog stays open when the game starts.
  ASSERT_TRUE(LauncherDriver::WaitFor(
      [&] { return launcher.MatchControl(main, kOffer, "btn_download_ctrl", nullptr) > 0.98; },
      kSlowMs))
      << launcher.Log();
  launcher.Click(launcher.ControlRect(main, kOffer, "btn_download_ctrl"));
  launcher.MoveTo(2, 890);
  const platform::NativeWindow offer = launcher.WaitForWindow("PreDlcForm");
  ASSERT_NE(offer, 0u) << launcher.Log();
  ExpectOpenOver(launcher, offer, main);
  Picture("desktop_predownload_dialog.png");

  // The game starts (asked for by another program, as a desktop entry of the game does): the
  // launcher hides, and nothing of it is left over the game's window.
  const long pid = desktop_.Pid(main);
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(launcher.SendMessage(main, ktn::WM_LAUNCHER_SHOW, 1, 1));
  ASSERT_TRUE(launcher.WaitForGameRecord(
      [](const testing_support::GameRecord& r) { return r.started && r.window != 0; }, kSlowMs))
      << launcher.Log();
  const platform::NativeWindow game = launcher.ReadGameRecord().window;
  ASSERT_TRUE(launcher.WaitUntilHidden(main));
  ASSERT_TRUE(launcher.WaitUntilHidden(offer));
  EXPECT_TRUE(ComesToFront(game));
  EXPECT_TRUE(desktop_.OfProcessAbove(game, pid).empty());
  Picture("desktop_game.png");

  // The tray's menu shows the launcher again, with its dialog over it, in front.
  const platform::NativeWindow icon = session_.WaitForTrayIcon(kTrayTitle);
  ASSERT_NE(icon, 0u);
  const ui::UiRect at = launcher.WindowRect(icon);
  launcher.MoveTo((at.left + at.right) / 2, (at.top + at.bottom) / 2);
  ASSERT_EQ(testing_support::RunProgram({"xdotool", "click", "3"}), 0);
  ASSERT_NE(launcher.WaitForWindow("Launcher.exe"), 0u) << "the menu is up";
  launcher.Key("Down Return");
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return launcher.IsVisible(main); }));
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return launcher.IsVisible(offer); }));
  launcher.MoveTo(2, 890);
  EXPECT_TRUE(ComesToFront(offer));
  EXPECT_TRUE(desktop_.StackedOver(offer, main));
  EXPECT_TRUE(desktop_.StackedOver(main, game));
  Picture("desktop_shown_from_tray.png");

  // The player goes back to the game; a second start brings the dialog to the front, with
  // the keys.
  EXPECT_EQ(
      testing_support::RunProgram({"xdotool", "windowactivate", "--sync", std::to_string(game)}),
      0);
  EXPECT_TRUE(ComesToFront(game));
  EXPECT_EQ(launcher.RunSecondInstance(), 0);
  EXPECT_TRUE(ComesToFront(offer));
  EXPECT_TRUE(desktop_.StackedOver(main, game));
  Picture("desktop_second_start.png");
  launcher.Key("Escape");
  EXPECT_TRUE(launcher.WaitUntilHidden(offer));
  EXPECT_TRUE(ComesToFront(main));

  // A repair asked for while the game runs is refused: the launcher gets out of the game's
  // way, and the game has the keys.
  launcher.Click(launcher.ControlRect(main, kMain, "btn_settings"));
  const platform::NativeWindow settings = launcher.WaitForWindow("SettingForm");
  ASSERT_NE(settings, 0u) << launcher.Log();
  EXPECT_TRUE(ComesToFront(settings));
  EXPECT_TRUE(CentredOver(launcher.WindowRect(settings), launcher.WindowRect(main)));
  launcher.Click(launcher.ControlRect(settings, SettingWindow(), "1"));
  const ui::UiRect repair =
      launcher.ControlRect(settings, SettingWindow(), "btn_repair_game", OnTab(1));
  ASSERT_FALSE(repair.IsEmpty());
  // The pages scroll to the tab's part before the button is there.
  std::vector<uint32_t> last;
  int same = 0;
  ASSERT_TRUE(LauncherDriver::WaitFor([&] {
    std::vector<uint32_t> now = launcher.ScreenPixels(launcher.WindowRect(settings));
    same = now == last ? same + 1 : 0;
    last = std::move(now);
    return same >= 3;
  }));
  Picture("desktop_settings.png");
  launcher.Click(repair);
  launcher.MoveTo(2, 890);
  ASSERT_TRUE(launcher.WaitUntilHidden(main));
  EXPECT_FALSE(launcher.IsVisible(settings));
  EXPECT_TRUE(ComesToFront(game));
  EXPECT_TRUE(desktop_.OfProcessAbove(game, pid).empty());
  Picture("desktop_repair_refused.png");
}

}  // namespace
