// The activity page in the real launcher.exe with web views on (a "cef" folder beside it), on
// a private X server: the page the gate names is served on loopback and shows once it has
// loaded, a missing page's error page too; a link of the page that asks for a new window opens
// in the desktop's browser, which here is a recording handler for web addresses registered
// the desktop's own way (a desktop entry and mimeapps.list), and a link to a local file opens
// nothing; the channel's link buttons open theirs the same way. With the deployer's activity
// page in "setting.json", the developer tools show in the debug view beside it. Pictures:
// "webview_page_en.png", "webview_missing_en.png", "webview_devtools_en.png".
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "Launcher/core/json_helpers.h"

#include "support/launcher_driver.h"
#include "support/nginx_server.h"
#include "support/xvfb_display.h"

namespace {

using testing_support::DemoOptions;
using testing_support::DemoRelease;
using testing_support::LauncherDriver;
using testing_support::NginxServer;
using testing_support::ReadFile;
using testing_support::SkinView;
using testing_support::WriteFile;

constexpr uint32_t kPageColour = 0x203040;
constexpr char kNewsLink[] = "https://example.com/kestrune/news?id=7";
// The channel configuration's FAQ link in English.
constexpr char kFaqLink[] = "https://example.com/kestrune/kr/en/support/faq";

const char kPage[] = R"(<!doctype html><html><head><meta charset="utf-8"><style>
html, body { margin: 0; height: 100%; background: #203040; font: 20px sans-serif; }
a { position: absolute; left: 20px; width: 200px; height: 80px; display: block; color: #fff; }
#local { top: 20px; background: #a03030; }
#web { top: 140px; background: #30a040; }
</style></head><body>
<a id="local" href="file:///etc/hostname" target="_blank">a local file</a>
<a id="web" href="https://example.com/kestrune/news?id=7" target="_blank">news</a>
</body></html>
)";

// The share of the rectangle's pixels in the colour.
double ShareOf(const std::vector<uint32_t>& pixels, uint32_t colour) {
  if (pixels.empty()) return 0;
  size_t same = 0;
  for (uint32_t p : pixels) same += p == colour;
  return static_cast<double>(same) / static_cast<double>(pixels.size());
}

class WebViewWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    pages_ = dir_.Sub("pages");
    mkdir(pages_.c_str(), 0755);
    testing_support::NginxHostOptions host;
    host.name = "web";
    host.root = pages_;
    host.plainHttp = true;
    web_.AddHost(host);
    std::string error;
    ASSERT_TRUE(web_.Start(&error)) << error;
  }

  // The launcher's desktop: web addresses open in a handler that writes them down.
  void RegisterBrowser(const LauncherDriver& launcher) {
    const std::string recorder = launcher.Home() + "/browser.sh";
    WriteFile(recorder, "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + Opened(launcher) + "'\n");
    chmod(recorder.c_str(), 0755);
    WriteFile(launcher.Home() + "/.local/share/applications/ktn-test-browser.desktop",
              "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + recorder +
                  " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;\n");
    WriteFile(launcher.Home() + "/.config/mimeapps.list",
              "[Default Applications]\nx-scheme-handler/http=ktn-test-browser.desktop\n"
              "x-scheme-handler/https=ktn-test-browser.desktop\n");
  }
  static std::string Opened(const LauncherDriver& launcher) {
    return launcher.Home() + "/opened.txt";
  }

  testing_support::XvfbDisplay display_{"1600x900x24"};
  testing_support::TempDir dir_;
  std::string pages_;
  NginxServer web_;
};

TEST_F(WebViewWindowTest, ShowsTheGatesActivityPageAndOpensItsWebLinksInTheBrowser) {
  DemoOptions options;
  options.activityAddress = web_.BaseUrl("web") + "activity.html?id=7";
  DemoRelease demo(options);
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.Serve());
  ASSERT_EQ(mkdir((demo.Field("launcher") + "/cef").c_str(), 0755), 0);
  const SkinView skin("main");

  for (bool missing : {true, false}) {
    SCOPED_TRACE(missing ? "a missing page" : "the page");
    if (!missing) WriteFile(pages_ + "/activity.html", kPage);
    web_.ClearAccessLogs();
    LauncherDriver launcher(demo);
    RegisterBrowser(launcher);
    ASSERT_TRUE(launcher.Start());
    const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
    ASSERT_NE(main, 0u) << launcher.Log();
    const ui::UiRect view = launcher.ControlRect(main, skin, "webview");
    ASSERT_FALSE(view.IsEmpty());

    // The page is asked for in the launcher's language and shows once it has loaded, also
    // when the site answers with an error.
    ASSERT_TRUE(LauncherDriver::WaitFor(
        [&] {
          for (const auto& entry : web_.AccessLog("web")) {
            if (entry.uri == "/activity.html") return true;
          }
          return false;
        },
        30000))
        << launcher.Log();
    const auto requests = web_.AccessLog("web");
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests[0].args, "id=7&lang=en");
    EXPECT_EQ(requests[0].status, missing ? 404 : 200);
    const ui::UiRect inner{view.left + 250, view.top + 20, view.right - 20, view.bottom - 20};
    if (missing) {
      // nginx's error page: black text on white.
      EXPECT_TRUE(LauncherDriver::WaitFor([&] {
        return ShareOf(launcher.ScreenPixels(inner), 0xFFFFFF) > 0.9;
      })) << launcher.Log();
      EXPECT_TRUE(launcher.Screenshot(main, "webview_missing_en.png"));
      continue;
    }
    ASSERT_TRUE(LauncherDriver::WaitFor([&] {
      return ShareOf(launcher.ScreenPixels(inner), kPageColour) > 0.99;
    })) << launcher.Log();
    EXPECT_TRUE(launcher.Screenshot(main, "webview_page_en.png"));

    // A link to a local file opens nothing; a web link opens in the browser. The local one
    // goes first, so once the web link has arrived the local one would have too.
    launcher.ClickAt(view.left + 120, view.top + 60);
    launcher.ClickAt(view.left + 120, view.top + 180);
    ASSERT_TRUE(LauncherDriver::WaitFor([&] { return !ReadFile(Opened(launcher)).empty(); }))
        << launcher.Log();
    EXPECT_EQ(ReadFile(Opened(launcher)), std::string(kNewsLink) + "\n");

    // The channel's link buttons open theirs: the second one (FAQ) stands right of the first,
    // each as large as its 40 px image, in the row's padding (40 left, 6 below) and 14 apart.
    const ui::UiRect row = launcher.ControlRect(main, skin, "jump_links");
    ASSERT_FALSE(row.IsEmpty());
    launcher.ClickAt(row.left + 40 + 40 + 14 + 20, row.top + (row.Height() - 6) / 2);
    ASSERT_TRUE(LauncherDriver::WaitFor([&] {
      return ReadFile(Opened(launcher)).find(kFaqLink) != std::string::npos;
    })) << launcher.Log();
    EXPECT_TRUE(launcher.IsRunning());
  }
}

TEST_F(WebViewWindowTest, TheDeployersActivityPageShowsWithTheDeveloperToolsBesideIt) {
  WriteFile(pages_ + "/activity.html", kPage);
  DemoRelease demo;
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.Serve());
  ASSERT_EQ(mkdir((demo.Field("launcher") + "/cef").c_str(), 0755), 0);
  const std::string settingPath = demo.Field("launcher") + "/save/setting.json";
  Json::Value setting;
  ASSERT_TRUE(ktn::ParseJson(ReadFile(settingPath), setting).Ok());
  setting["ActivityURL"] = web_.BaseUrl("web") + "activity.html";
  WriteFile(settingPath, ktn::JsonToNetworkText(setting));

  LauncherDriver launcher(demo);
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  const SkinView skin("main");
  const ui::UiRect view = launcher.ControlRect(main, skin, "webview");
  const ui::UiRect debug = launcher.ControlRect(main, skin, "webview_debug");
  ASSERT_FALSE(view.IsEmpty());
  ASSERT_FALSE(debug.IsEmpty());
  const ui::UiRect inner{view.left + 250, view.top + 20, view.right - 20, view.bottom - 20};
  ASSERT_TRUE(LauncherDriver::WaitFor(
      [&] { return ShareOf(launcher.ScreenPixels(inner), kPageColour) > 0.99; }, 30000))
      << launcher.Log();
  // The inspector's panels are light, where the window's dark picture would show through an
  // empty place.
  auto light = [&] {
    const std::vector<uint32_t> pixels = launcher.ScreenPixels(debug);
    size_t count = 0;
    for (uint32_t p : pixels) {
      count += ((p >> 16) & 0xFF) > 0xC0 && ((p >> 8) & 0xFF) > 0xC0 && (p & 0xFF) > 0xC0;
    }
    return pixels.empty() ? 0.0 : static_cast<double>(count) / static_cast<double>(pixels.size());
  };
  EXPECT_TRUE(LauncherDriver::WaitFor([&] { return light() > 0.5; }, 30000)) << light() << "\n"
                                                                             << launcher.Log();
  EXPECT_LT(ShareOf(launcher.ScreenPixels(debug), kPageColour), 0.5)
      << "the debug view shows the tools, not the page";
  EXPECT_TRUE(launcher.Screenshot(main, "webview_devtools_en.png"));
  // The page keeps its whole rectangle: nothing docked into it.
  EXPECT_GT(ShareOf(launcher.ScreenPixels(inner), kPageColour), 0.99);
}

}  // namespace
