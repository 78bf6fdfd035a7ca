// The real launcher.exe on a private X server: one instance, waking the running one, a
// killed launcher never blocking the next, the skin from the executable or from
// "resources.zip", the window messages of other processes and a clean exit.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>

// Xlib defines macros (None, Bool) that clash with names of the test framework.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/launcher_messages.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"
#include "support/just_booted.h"
#include "support/temp_dir.h"
#include "support/test_artifacts.h"
#include "support/wait.h"
#include "support/xvfb_display.h"

using namespace ktn;

namespace {

using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFile;

// Size of a window in pixels without its border. It stays 0 x 0 when the attributes can't be read,
// so a comparison with an expected size fails.
struct Geometry {
  int width = 0;
  int height = 0;
};

class LauncherStartTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    app_ = dir_.Sub("app");
    const std::string home = dir_.Sub("home");
    const std::string run = dir_.Sub("run");
    mkdir(home.c_str(), 0700);
    mkdir(run.c_str(), 0700);
    mkdir(app_.c_str(), 0700);
    setenv("HOME", home.c_str(), 1);
    setenv("XDG_RUNTIME_DIR", run.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (home + "/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", (home + "/.local/share").c_str(), 1);
    setenv("XDG_CACHE_HOME", (home + "/.cache").c_str(), 1);
    // No desktop's session bus, as on a machine without a desktop.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    // Not a fresh install, and closing ends the launcher.
    WriteFile(app_ + "/save/EnvConfig.json", R"({"closeToHide": false})");
    std::string copy = "cp '" KTN_BIN_DIR "/launcher.exe' '" + app_ + "/launcher.exe'";
    int code = -1;
    testing_support::RunCommand(copy, &code);
    ASSERT_EQ(code, 0);
    x_ = platform::XConnection::Open();
    ASSERT_NE(x_, nullptr);
  }

  void TearDown() override {
    for (pid_t pid : started_) {
      // A result of 0 means a child that still runs. For a pid the test has already reaped waitpid
      // gives -1, so no signal goes to a number the system may have given to another process.
      if (waitpid(pid, nullptr, WNOHANG) == 0) {
        kill(pid, SIGKILL);
        // Waits without a time limit, as SIGKILL can't be caught; this also leaves no zombie
        // behind.
        waitpid(pid, nullptr, 0);
      }
    }
  }

  // As on a machine that booted a minute ago.
  pid_t Start(const std::string& language = "") {
    std::vector<std::string> words = testing_support::ClockNamespacePrefix();
    words.push_back(app_ + "/launcher.exe");
    if (!language.empty()) words.insert(words.end(), {"set_language", language});
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir("/") != 0) _exit(127);
      execvp(argv[0], argv.data());
      _exit(127);
    }
    started_.push_back(pid);
    return pid;
  }

  // The exit code, or -1 when the process did not end in time (or died of a signal).
  int WaitExit(pid_t pid, int timeoutMs = 10000) {
    int status = 0;
    // The condition reaps the child and fills status in the same call, so status may be read only
    // when ended is true. Exit code 0 gives 0; a death by SIGKILL fails WIFEXITED and gives -1.
    bool ended = WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs);
    if (!ended || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Finds the window by the property the launcher sets and waits until it is also visible. Returns
  // 0 when there is none, or when the only one found is notThis.
  platform::NativeWindow WaitLauncherWindow(platform::NativeWindow notThis = 0) {
    platform::NativeWindow found = 0;
    WaitFor([&] {
      found = x_->FindWindowByProperty(platform::kLauncherWindowProperty);
      return found != 0 && found != notThis && x_->IsVisible(found);
    });
    return found != notThis ? found : 0;
  }

  Geometry GeometryOf(platform::NativeWindow window) {
    XWindowAttributes attributes;
    Geometry g;
    if (XGetWindowAttributes(x_->display(), window, &attributes)) {
      g.width = attributes.width;
      g.height = attributes.height;
    }
    return g;
  }

  bool HasIcon(platform::NativeWindow window) {
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    Atom icon = XInternAtom(x_->display(), "_NET_WM_ICON", False);
    // Asks for at most four 32-bit units, as only the presence of data matters. A missing property
    // still returns Success, with a count of 0, so the count decides.
    if (XGetWindowProperty(x_->display(), window, icon, 0, 4, False, AnyPropertyType, &type,
                           &format, &count, &after, &data) != Success) {
      return false;
    }
    if (data) XFree(data);
    return count > 0;
  }

  // The window manager's close.
  void RequestClose(platform::NativeWindow window) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(x_->display(), "WM_PROTOCOLS", False);
    // Format 32 makes the receiver read data.l, where the first value names the protocol and the
    // second holds the time.
    event.xclient.format = 32;
    event.xclient.data.l[0] =
        static_cast<long>(XInternAtom(x_->display(), "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the X server delivers the event to the client that created the
    // window.
    XSendEvent(x_->display(), window, False, NoEventMask, &event);
    XFlush(x_->display());
  }
  // Closes the launcher, which is set to exit on close, and waits for its exit code. While
  // its own check still runs it asks first: the focused confirm button takes a space, and a
  // skin without a box answers no, so the close is asked for again a little later.
  int CloseAndWaitExit(platform::NativeWindow window, pid_t pid) {
    int status = 0;
    auto nextClose = std::chrono::steady_clock::now();
    bool ended = WaitFor([&] {
      // Checked before anything is sent, so once the process is seen to have ended, no key or
      // close goes to its window.
      if (waitpid(pid, &status, WNOHANG) == pid) return true;
      if (platform::NativeWindow box = x_->FindWindowByClass("MsgBox")) {
        testing_support::RunCommand("xdotool key --window " + std::to_string(box) + " space");
      } else if (std::chrono::steady_clock::now() >= nextClose) {
        // The first request goes out on the first pass without a box, the next ones about a second
        // apart: near 0 s, 1 s, 2 s. While a box is open none is sent.
        RequestClose(window);
        nextClose += std::chrono::seconds(1);
      }
      return false;
    });
    if (!ended || !WIFEXITED(status)) return -1;
    return WEXITSTATUS(status);
  }

  // Saves the window's pixels as a PNG of the test artefacts; false when it looks blank.
  bool SaveScreenshot(platform::NativeWindow window, const std::string& name) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(x_->display(), window, &attributes)) return false;
    XImage* image = XGetImage(x_->display(), window, 0, 0, attributes.width, attributes.height,
                              AllPlanes, ZPixmap);
    if (!image) return false;
    GdkPixbuf* pixbuf =
        gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, attributes.width, attributes.height);
    guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
    const int stride = gdk_pixbuf_get_rowstride(pixbuf);
    unsigned long first = XGetPixel(image, 0, 0);
    int differing = 0;
    for (int y = 0; y < attributes.height; ++y) {
      for (int x = 0; x < attributes.width; ++x) {
        unsigned long p = XGetPixel(image, x, y);
        if (p != first) ++differing;
        guchar* out = pixels + y * stride + x * 3;
        out[0] = (p >> 16) & 0xff;
        out[1] = (p >> 8) & 0xff;
        out[2] = p & 0xff;
      }
    }
    XDestroyImage(image);
    const bool saved = testing_support::SaveArtifact(pixbuf, name);
    g_object_unref(pixbuf);
    return saved && differing > attributes.width * attributes.height / 100;
  }

  // Declared first and so destroyed last: the connection in x_ closes while its server still runs.
  testing_support::XvfbDisplay display_;
  TempDir dir_;
  std::string app_;
  std::unique_ptr<platform::XConnection> x_;
  std::vector<pid_t> started_;
};

// One picture per script: Latin, Korean, Chinese, Thai and Arabic.
TEST_F(LauncherStartTest, ShowsTheBuiltInSkinAndExitsCleanlyOnClose) {
  for (const char* language : {"en", "ko", "zh_CN", "th", "ar"}) {
    SCOPED_TRACE(language);
    pid_t pid = Start(language);
    platform::NativeWindow window = WaitLauncherWindow();
    ASSERT_NE(window, 0u);
    EXPECT_EQ(x_->GetWindowClass(window), platform::kLauncherWindowClass);
    EXPECT_TRUE(HasIcon(window));
    Geometry g = GeometryOf(window);
    EXPECT_EQ(g.width, 1340);
    EXPECT_EQ(g.height, 750);
    // Let the first frames settle (fonts, images) before the picture is taken.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(SaveScreenshot(window, std::string("launcher_main_window_") + language + ".png"));

    EXPECT_EQ(CloseAndWaitExit(window, pid), 0);
    struct stat st;
    EXPECT_EQ(stat((app_ + "/save/Log.json").c_str(), &st), 0) << "Log.json is written at exit";
    // The next language runs in the same folder, so the log must go, or the next stat would pass
    // on this run's file.
    ASSERT_EQ(unlink((app_ + "/save/Log.json").c_str()), 0);
  }
}

TEST_F(LauncherStartTest, SecondStartWakesTheFirstAndEndsWithZero) {
  pid_t first = Start();
  platform::NativeWindow window = WaitLauncherWindow();
  ASSERT_NE(window, 0u);
  // Hidden as in the tray: the second start must bring it back.
  XUnmapWindow(x_->display(), window);
  XFlush(x_->display());
  // Without seeing the window hidden first, the later visibility check could pass on the state
  // before the unmap.
  ASSERT_TRUE(WaitFor([&] { return !x_->IsVisible(window); }));

  pid_t second = Start();
  EXPECT_EQ(WaitExit(second), 0);
  EXPECT_TRUE(WaitFor([&] { return x_->IsVisible(window); }));
  EXPECT_EQ(waitpid(first, nullptr, WNOHANG), 0) << "the first launcher keeps running";
  EXPECT_EQ(x_->FindWindowsByProperty(platform::kLauncherWindowProperty).size(), 1u);
}

TEST_F(LauncherStartTest, AKilledLauncherNeverBlocksTheNextStart) {
  pid_t first = Start();
  platform::NativeWindow window = WaitLauncherWindow();
  ASSERT_NE(window, 0u);
  // SIGKILL leaves the launcher no chance to clean up, so whatever it keeps to mark itself as
  // running stays as it was.
  kill(first, SIGKILL);
  waitpid(first, nullptr, 0);
  // The server drops a dead client's windows a little later. Until then the search below could
  // return the old window.
  ASSERT_TRUE(WaitFor([&] { return !x_->IsWindow(window); }));

  pid_t next = Start();
  platform::NativeWindow again = WaitLauncherWindow();
  EXPECT_NE(again, 0u);
  // A result of 0 shows the new process stayed as the running launcher and did not end like a
  // second start.
  EXPECT_EQ(waitpid(next, nullptr, WNOHANG), 0);
  EXPECT_EQ(CloseAndWaitExit(again, next), 0);
}

TEST_F(LauncherStartTest, PeersMayShowTheWindowButNotHideOrEndIt) {
  pid_t pid = Start();
  platform::NativeWindow window = WaitLauncherWindow();
  ASSERT_NE(window, 0u);

  // Messages a peer may not send are dropped: the window stays and the process runs on.
  for (uint32_t message : {WM_LAUNCHER_HIDE, WM_LAUNCHER_EXIT}) {
    // kX11Ok tells only that the message was sent; whether the launcher acted on it is checked
    // after the pause.
    ASSERT_EQ(x_->SendWindowMessage(window, message, 0, 0), platform::kX11Ok);
  }
  // That nothing happens can't be waited for, so the launcher gets half a second in which a wrong
  // reaction would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(x_->IsVisible(window));
  EXPECT_EQ(waitpid(pid, nullptr, WNOHANG), 0);

  XUnmapWindow(x_->display(), window);
  XFlush(x_->display());
  ASSERT_TRUE(WaitFor([&] { return !x_->IsVisible(window); }));
  ASSERT_EQ(x_->SendWindowMessage(window, WM_LAUNCHER_SHOW, 0, 0), platform::kX11Ok);
  EXPECT_TRUE(WaitFor([&] { return x_->IsVisible(window); }));

  EXPECT_EQ(CloseAndWaitExit(window, pid), 0);
}

TEST_F(LauncherStartTest, ResourcesZipBesideTheLauncherReplacesTheBuiltInSkin) {
  TempDir skin;
  WriteFile(skin.Sub("resources/themes/default/global.xml"),
            R"(<Global><Font id="f" name="system" size="12" default="true"/></Global>)");
  WriteFile(skin.Sub("resources/themes/default/main/skin.xml"),
            R"(<Window size="320,200"><VBox bkcolor="#FF336699">)"
            R"(<Label name="wnd_title" text="delivered skin"/></VBox></Window>)");
  WriteFile(skin.Sub("resources/lang/ko.ini"), "STRING_GAME_TITLE=x\n");
  int code = -1;
  // Packing from inside the skin folder makes the entry names begin with "resources/" instead of
  // the temporary path.
  testing_support::RunCommand("cd '" + skin.path() + "' && cmake -E tar cf '" + app_ +
                                  "/resources.zip' --format=zip resources",
                              &code);
  ASSERT_EQ(code, 0);
  // A launcher update that delivers the archive has made the update folder.
  mkdir((app_ + "/update").c_str(), 0700);

  pid_t pid = Start();
  platform::NativeWindow window = WaitLauncherWindow();
  ASSERT_NE(window, 0u);
  Geometry g = GeometryOf(window);
  // The delivered skin asks for 320 x 200 and the built-in one opens at 1340 x 750, so the size
  // tells which was loaded.
  EXPECT_EQ(g.width, 320);
  EXPECT_EQ(g.height, 200);
  struct stat st;
  EXPECT_EQ(stat((app_ + "/update/tmp_resources.zip").c_str(), &st), 0);
  EXPECT_EQ(CloseAndWaitExit(window, pid), 0);
}

TEST_F(LauncherStartTest, WithTheWebViewRuntimeTheLauncherStillEndsCleanly) {
  // An empty folder is the only difference from a plain start.
  mkdir((app_ + "/cef").c_str(), 0700);
  pid_t pid = Start();
  platform::NativeWindow window = WaitLauncherWindow();
  ASSERT_NE(window, 0u);
  EXPECT_EQ(CloseAndWaitExit(window, pid), 0) << "the loop ends once the web views are closed";
}

}  // namespace
