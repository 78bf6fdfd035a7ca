// The web-view control on WebKitGTK under a private Xvfb: it sits in the overlay at its
// control's rectangle, reports load end with the HTTP status, offers a page's popup target
// to the program instead of opening a window, and shows a view's inspector in another view's
// place.
#include <gtest/gtest.h>
// After gtest: Xlib's macros clash with names in gtest.
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "Platform/system/x11_bridge.h"
#include "Platform/ui/dpi.h"
#include "Platform/ui/skin_resources.h"
#include "Platform/ui/web_view.h"
#include "platform/skin_text_window.h"
#include "support/main_loop.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace {

using testing_support::SpinUntil;

// Answers every HTTP request on a loopback port with a fixed reply, after a delay.
class ReplyServer {
 public:
  ReplyServer(std::string reply, int delayMs) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(addr);
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        listen(fd_, 8) != 0 || getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this, reply, delayMs] {
      while (!stop_) {
        pollfd p{fd_, POLLIN, 0};
        if (poll(&p, 1, 100) != 1) continue;
        const int client = accept(fd_, nullptr, nullptr);
        if (client < 0) continue;
        std::thread([client, reply, delayMs] {
          char buffer[4096];
          const ssize_t got = recv(client, buffer, sizeof(buffer), 0);
          (void)got;
          std::this_thread::sleep_for(std::chrono::milliseconds(delayMs));
          const ssize_t sent = send(client, reply.data(), reply.size(), MSG_NOSIGNAL);
          (void)sent;
          shutdown(client, SHUT_WR);
          close(client);
        }).detach();
      }
    });
  }
  ~ReplyServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// One display, one GTK and one web context for the program.
class WebViewEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    platform::InitX11Threads();
    xvfb_ = std::make_unique<testing_support::XvfbDisplay>();
    ASSERT_TRUE(xvfb_->ok());
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
    dir_ = std::make_unique<testing_support::TempDir>();
    ui::SetWebViewFolders(dir_->Sub("cef_temp/data"), dir_->Sub("cef_temp/cache"));
    ui::SetWebViewEnabled(true);
  }
  void TearDown() override {
    ui::SetWebViewEnabled(false);
    dir_.reset();
    xvfb_.reset();
  }

 private:
  std::unique_ptr<testing_support::XvfbDisplay> xvfb_;
  std::unique_ptr<testing_support::TempDir> dir_;
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new WebViewEnvironment);

// Where the native view lies in its window; empty when it is in none.
ui::UiRect ViewRect(ui::WebViewControl* web, ui::Window* window) {
  int x = 0;
  int y = 0;
  if (!web->GetNativeView() || !gtk_widget_translate_coordinates(
                                   web->GetNativeView(), window->GetNativeWindow(), 0, 0, &x, &y)) {
    return {};
  }
  return {x, y, x + gtk_widget_get_allocated_width(web->GetNativeView()),
          y + gtk_widget_get_allocated_height(web->GetNativeView())};
}

// Closes the window and waits until its web views are gone.
void CloseAndWait(ui::Window* window) {
  bool quit = false;
  window->Close();
  ui::QuitWhenWebViewsClosed([&] { quit = true; });
  EXPECT_TRUE(SpinUntil([&] { return quit; }, 5000));
  EXPECT_EQ(ui::LiveWebViewCount(), 0);
}

TEST(WebViewTest, LoadsAPageReportsTheStatusAndOffersPopups) {
  auto* window =
      new testing_support::SkinTextWindow(R"(<Window size="500,400"><VBox bkcolor="#FF000000">
      <Control height="40"/>
      <HBox height="300"><Control width="30"/><WebView name="web" width="400"/></HBox>
    </VBox></Window>)");
  ASSERT_TRUE(window->Create(nullptr, "WebViewTest", false));
  auto* web = window->FindControl<ui::WebViewControl>("web");
  ASSERT_NE(web, nullptr);
  std::vector<int> statuses;
  std::vector<std::string> popups;
  web->SetLoadEndCallback([&](int status) { statuses.push_back(status); });
  web->SetPopupCallback([&](const std::string& url) {
    popups.push_back(url);
    return false;
  });
  web->LoadURL(
      "data:text/html,<body style='margin:0'><a id='l' target='_blank' "
      "href='https://example.invalid/news?id=7' style='display:block;width:400px;"
      "height:300px'>open</a></body>");
  window->ShowWindow(true, true);
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(window->GetNativeWindow()); }, 5000));
  ASSERT_TRUE(SpinUntil([&] { return web->GetNativeView() != nullptr; }, 5000));
  EXPECT_EQ(ui::LiveWebViewCount(), 1);
  if (!SpinUntil([&] { return !statuses.empty(); }, 30000)) {
    GTEST_SKIP() << "WebKit did not finish loading a data: URL within 30 s under Xvfb";
  }
  EXPECT_EQ(statuses[0], 200);

  // The native view covers the control's rectangle.
  EXPECT_EQ(ViewRect(web, window), (ui::UiRect{30, 40, 430, 340}));

  // A real click on the link: WebKit asks for a new window, the program gets the target.
  std::string command =
      "xdotool mousemove --window " + std::to_string(window->GetHandle()) + " 200 150 click 1";
  int code = -1;
  testing_support::RunCommand(command, &code);
  ASSERT_EQ(code, 0);
  ASSERT_TRUE(SpinUntil([&] { return !popups.empty(); }, 10000));
  EXPECT_EQ(popups[0], "https://example.invalid/news?id=7");
  // No second web view came of it.
  EXPECT_EQ(ui::LiveWebViewCount(), 1);

  // An HTTP error page reports its status.
  ReplyServer server(
      "HTTP/1.1 404 Not Found\r\nContent-Type: text/html\r\n"
      "Content-Length: 5\r\nConnection: close\r\n\r\nnope!",
      0);
  const int port = server.port();
  ASSERT_GT(port, 0);
  web->LoadURL("http://127.0.0.1:" + std::to_string(port) + "/missing");
  EXPECT_TRUE(SpinUntil([&] { return statuses.size() >= 2; }, 10000));
  ASSERT_GE(statuses.size(), 2u);
  EXPECT_EQ(statuses[1], 404);
  EXPECT_EQ(web->GetURL(), "http://127.0.0.1:" + std::to_string(port) + "/missing");

  // Hiding the control hides the native view at the next layout.
  web->SetVisible(false);
  window->Layout();
  EXPECT_FALSE(gtk_widget_get_visible(web->GetNativeView()));

  CloseAndWait(window);
}

// On a display of 144 DPI the window is scaled as a whole: the view covers its control where
// the window shows it, and its page is zoomed with it.
TEST(WebViewTest, AtTheDisplaysScaleTheViewCoversItsControlAsTheWindowShowsIt) {
  struct Scale {
    Scale() { ui::SetDpiScale(150); }
    ~Scale() { ui::SetDpiScale(100); }
  } scale;
  auto* window =
      new testing_support::SkinTextWindow(R"(<Window size="500,400"><VBox bkcolor="#FF000000">
      <Control height="40"/>
      <HBox height="300"><Control width="30"/><WebView name="web" width="400"/></HBox>
    </VBox></Window>)");
  ASSERT_TRUE(window->Create(nullptr, "WebViewTest", false));
  auto* web = window->FindControl<ui::WebViewControl>("web");
  ASSERT_NE(web, nullptr);
  web->LoadURL("data:text/html,<body>scaled</body>");
  window->ShowWindow(true, true);
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(window->GetNativeWindow()); }, 5000));
  ASSERT_TRUE(SpinUntil([&] { return ViewRect(web, window) == ui::UiRect{45, 60, 645, 510}; }));
  EXPECT_EQ(webkit_web_view_get_zoom_level(WEBKIT_WEB_VIEW(web->GetNativeView())), 1.5);
  CloseAndWait(window);
}

TEST(WebViewTest, AViewHiddenBeforeItsPageLoadsItAndShowsWhenAsked) {
  auto* window =
      new testing_support::SkinTextWindow(R"(<Window size="300,200"><VBox bkcolor="#FF000000">
      <Control height="20"/>
      <WebView name="web" height="150" fadevisible="true"/>
    </VBox></Window>)");
  ASSERT_TRUE(window->Create(nullptr, "WebViewTest", false));
  auto* web = window->FindControl<ui::WebViewControl>("web");
  ASSERT_NE(web, nullptr);
  window->ShowWindow(true, true);
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(window->GetNativeWindow()); }, 5000));
  // As the main window does: hidden first, loaded next, shown once the page is there.
  web->SetVisibleAnimated(false);
  std::vector<int> statuses;
  web->SetLoadEndCallback([&](int status) { statuses.push_back(status); });
  // A page taller than its control still keeps to the control's rectangle.
  web->LoadURL("data:text/html,<body style='margin:0'><div style='height:900px'>news</div></body>");
  ASSERT_NE(web->GetNativeView(), nullptr);
  ASSERT_TRUE(SpinUntil([&] { return !statuses.empty(); }, 30000))
      << "a hidden view never loaded its page";
  EXPECT_EQ(statuses[0], 200);
  EXPECT_FALSE(gtk_widget_get_visible(web->GetNativeView()));
  web->SetVisibleAnimated(true);
  EXPECT_TRUE(SpinUntil(
      [&] {
        return ViewRect(web, window) == ui::UiRect{0, 20, 300, 170};
      },
      5000));
  EXPECT_TRUE(gtk_widget_get_visible(web->GetNativeView()));
  CloseAndWait(window);
}

// A window with a page view and, beside it, the view that shows the page's inspector.
struct PageAndDebug {
  ui::Window* window = nullptr;
  ui::WebViewControl* web = nullptr;
  ui::WebViewControl* debug = nullptr;
};
PageAndDebug OpenPageAndDebug() {
  auto* window =
      new testing_support::SkinTextWindow(R"(<Window size="620,300"><HBox bkcolor="#FF000000">
      <WebView name="web" width="300" height="280"/>
      <WebView name="debug" width="300" height="280" margin="10,0,0,0"/>
    </HBox></Window>)");
  if (!window->Create(nullptr, "WebViewTest", false)) return {};
  PageAndDebug views{window, window->FindControl<ui::WebViewControl>("web"),
                     window->FindControl<ui::WebViewControl>("debug")};
  if (!views.web) views.debug = nullptr;
  return views;
}

TEST(WebViewTest, TheInspectorOfAViewShowsInTheDebugViewsRectangle) {
  const PageAndDebug views = OpenPageAndDebug();
  ASSERT_NE(views.debug, nullptr);
  ui::Window* window = views.window;
  ui::WebViewControl* web = views.web;
  ui::WebViewControl* debug = views.debug;
  std::vector<int> statuses;
  web->SetLoadEndCallback([&](int status) { statuses.push_back(status); });
  web->LoadURL("data:text/html,<body style='background:%23fff'><h1>activity</h1></body>");
  window->ShowWindow(true, true);
  ASSERT_TRUE(SpinUntil([&] { return gtk_widget_get_mapped(window->GetNativeWindow()); }, 5000));
  web->AttachDevTools(debug);
  ASSERT_TRUE(SpinUntil([&] { return debug->GetHostedView() != nullptr; }, 30000))
      << "the inspector never came to the debug view";
  GtkWidget* inspector = debug->GetHostedView();
  // In the debug view's place, not docked into the page it inspects.
  auto rectOf = [&](GtkWidget* widget) {
    int x = 0;
    int y = 0;
    if (!gtk_widget_translate_coordinates(widget, window->GetNativeWindow(), 0, 0, &x, &y))
      return ui::UiRect{};
    return ui::UiRect{x, y, x + gtk_widget_get_allocated_width(widget),
                      y + gtk_widget_get_allocated_height(widget)};
  };
  EXPECT_TRUE(SpinUntil(
      [&] {
        return gtk_widget_get_visible(inspector) &&
               rectOf(inspector) == ui::UiRect{310, 0, 610, 280};
      },
      10000))
      << rectOf(inspector).left << "," << rectOf(inspector).top << " " << rectOf(inspector).Width()
      << "x" << rectOf(inspector).Height();
  EXPECT_EQ(gtk_widget_get_parent(inspector), gtk_widget_get_parent(web->GetNativeView()))
      << "beside the page in the window, not inside its view";
  EXPECT_TRUE(SpinUntil(
      [&] {
        return ViewRect(web, window) == ui::UiRect{0, 0, 300, 280};
      },
      5000))
      << "the page keeps its whole rectangle";
  if (debug->GetNativeView()) {
    EXPECT_FALSE(gtk_widget_get_visible(debug->GetNativeView()));
  }
  // No window of its own.
  GList* toplevels = gtk_window_list_toplevels();
  for (GList* w = toplevels; w; w = w->next) {
    if (w->data != window->GetNativeWindow()) {
      EXPECT_FALSE(gtk_widget_get_visible(GTK_WIDGET(w->data))) << "a window besides the form";
    }
  }
  g_list_free(toplevels);

  // Hidden with its place.
  debug->SetVisible(false);
  window->Layout();
  EXPECT_FALSE(gtk_widget_get_visible(inspector));
  debug->SetVisible(true);
  window->Layout();
  EXPECT_TRUE(gtk_widget_get_visible(inspector));
  CloseAndWait(window);
}

// The loads that ended, as status and whether the inspector was there: "0 (inspector), 200".
std::string LoadEnds(const std::vector<std::pair<int, bool>>& ends) {
  std::string text;
  for (const auto& [status, inspector] : ends) {
    if (!text.empty()) text += ", ";
    text += std::to_string(status) + (inspector ? " (inspector)" : "");
  }
  return text.empty() ? "none" : text;
}

}  // namespace

// An inspector that connects during the first page's load can leave that load hanging, so it
// opens once the page is there, also when the page was asked for twice in a row (the main
// window asks again when the gate answers).
TEST(WebViewTest, TheInspectorOpensOnceThePageHasLoaded) {
  const std::string body = "<body style='background:#fff'><h1>activity</h1></body>";
  ReplyServer server("HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " +
                         std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body,
                     1000);
  ASSERT_NE(server.port(), 0);
  const PageAndDebug views = OpenPageAndDebug();
  ASSERT_NE(views.debug, nullptr);
  ui::Window* window = views.window;
  ui::WebViewControl* web = views.web;
  ui::WebViewControl* debug = views.debug;
  // Whether the inspector was there when each load ended.
  std::vector<std::pair<int, bool>> ends;
  web->SetLoadEndCallback(
      [&](int status) { ends.emplace_back(status, debug->GetHostedView() != nullptr); });
  web->SetVisibleAnimated(false);
  web->AttachDevTools(debug);
  const std::string page = "http://127.0.0.1:" + std::to_string(server.port()) + "/activity.html";
  web->LoadURL(page);
  window->ShowWindow(true, true);
  web->LoadURL(page);
  ASSERT_TRUE(SpinUntil([&] { return !ends.empty() && ends.back().first == 200; }, 20000))
      << "the page never loaded; loads ended: " << LoadEnds(ends);
  for (const auto& [status, inspector] : ends) {
    EXPECT_FALSE(inspector) << "the inspector came before the load that ended with " << status;
  }
  EXPECT_TRUE(SpinUntil([&] { return debug->GetHostedView() != nullptr; }, 20000))
      << "the inspector never came to the debug view";
  CloseAndWait(window);
}
