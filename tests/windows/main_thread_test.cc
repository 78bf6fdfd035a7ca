// The UI thread's whole life on a private X server: the start-up order, the running
// launcher (worker thread, main window, UI tick) and the stop order.
#include "Launcher/app/main_thread.h"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/main_form.h"
#include "support/no_new_threads.h"
#include "support/recording_window_port.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"
#include "support/zip_files.h"

using namespace ktn;

namespace {

using testing_support::TempDir;

const std::vector<std::string> kStartAndStopOrder = {
    "context", "register", "worker",         "skin",        "ui",          "config",    "tick",
    "window",  "stop-ui",  "stop-transfers", "stop-worker", "install-log", "unregister"};

// A private X server, home and launcher folder with a small skin, for one launcher run. GTK
// keeps the display it first opened for the whole process, so the server lives as long as the
// suite.
class MainThreadTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    display_ = new testing_support::XvfbDisplay();
    gdk_set_allowed_backends("x11");
    ASSERT_TRUE(display_->ok());
    ASSERT_TRUE(gtk_init_check(nullptr, nullptr));
  }
  static void TearDownTestSuite() {
    delete display_;
    display_ = nullptr;
  }

  void SetUp() override {
    setenv("HOME", dir_.Sub("home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", dir_.Sub("home/.config").c_str(), 1);
    setenv("XDG_DATA_HOME", dir_.Sub("home/.local/share").c_str(), 1);
    ASSERT_TRUE(CreateDirectories("update"));
    ASSERT_TRUE(testing_support::WriteZip(
        "resources.zip",
        {{"resources/themes/default/global.xml",
          R"(<Global><Font id="f" name="system" size="12" default="true"/></Global>)"},
         {"resources/themes/default/main/skin.xml",
          R"(<Window size="300,200"><VBox><Label name="wnd_title" textid="STRING_T"/></VBox></Window>)"},
         {"resources/themes/default/common_config.json",
          R"({"Privacy": {"en": "https://example.com/privacy"}})"},
         {"resources/lang/en.ini", "STRING_T=title\n"}}));
  }

  static testing_support::XvfbDisplay* display_;
  TempDir dir_;
  testing_support::ScopedWorkingFolder cwd_{dir_.path()};
  // The launcher's parts for this test's run; they outlive the UI thread that runs on them.
  LauncherContext context_;
  DownloadManager downloads_;
  Engine engine_{context_, downloads_};
};

testing_support::XvfbDisplay* MainThreadTest::display_ = nullptr;

TEST_F(MainThreadTest, StartsAndStopsTheLauncherInOrder) {
  std::vector<std::string> steps;
  bool miscRan = false;
  bool windowKnown = false;
  size_t ticks = 0;
  std::unique_ptr<testing_support::RecordingWindowPort> recorder;
  SetMainThreadStepObserver([&](const char* step) {
    steps.push_back(step);
    if (std::string(step) != "window") return;
    // Once the loop runs: listen to what reaches the main window for a while, look at the
    // living launcher, then leave through the exit message.
    recorder = std::make_unique<testing_support::RecordingWindowPort>(context_);
    PostTask(ThreadId::Misc, [&miscRan] { miscRan = IsOnThread(ThreadId::Misc); });
    PostDelayedTask(
        ThreadId::Main,
        [&] {
          for (const auto& m : recorder->LauncherMessages()) ticks += m.message == WM_LAUNCHER_TICK;
          recorder.reset();
          windowKnown = context_.windows.mainWindow != 0 && MainForm::Get() != nullptr;
          MainForm::Get()->HandleMessage(WM_LAUNCHER_EXIT, 0, 0);
        },
        1300000);
  });
  {
    MainThread mainThread(context_, engine_);
    mainThread.Run();
  }
  SetMainThreadStepObserver(nullptr);

  EXPECT_EQ(steps, kStartAndStopOrder);
  EXPECT_TRUE(miscRan);
  EXPECT_TRUE(windowKnown);
  // Every 500 ms from the start of the loop: at about 0.5 s and 1.0 s.
  EXPECT_GE(ticks, 1u);
  EXPECT_LE(ticks, 3u);
  EXPECT_EQ(context_.channel.links["Privacy"], "https://example.com/privacy");
  EXPECT_TRUE(IsRegularFile("save/Log.json"));
  EXPECT_FALSE(platform::IsThreadRegistered(static_cast<int>(ThreadId::Main)));
  EXPECT_FALSE(platform::IsThreadRegistered(static_cast<int>(ThreadId::Misc)));
  EXPECT_EQ(GetWindowPort(), nullptr);
  EXPECT_FALSE(IsRegularFile("launcher_temp.exe")) << "no update waits: no replace step";
}

TEST_F(MainThreadTest, AWorkerThreadThatCannotStartLeavesTheWindowUp) {
  // No thread can be made while the worker starts.
  std::unique_ptr<testing_support::NoNewThreads> noThreads;
  std::vector<std::string> steps;
  bool miscRegistered = true;
  bool windowShown = false;
  SetMainThreadStepObserver([&](const char* name) {
    const std::string step = name;
    steps.push_back(step);
    if (step == "worker") noThreads = std::make_unique<testing_support::NoNewThreads>();
    if (step == "skin") noThreads.reset();
    if (step != "window") return;
    PostDelayedTask(
        ThreadId::Main,
        [&] {
          miscRegistered = platform::IsThreadRegistered(static_cast<int>(ThreadId::Misc));
          windowShown = MainForm::Get() != nullptr && context_.windows.mainWindow != 0;
          MainForm::Get()->HandleMessage(WM_LAUNCHER_EXIT, 0, 0);
        },
        300000);
  });
  testing::internal::CaptureStderr();
  {
    MainThread mainThread(context_, engine_);
    mainThread.Run();
  }
  const std::string errors = testing::internal::GetCapturedStderr();
  SetMainThreadStepObserver(nullptr);

  // The start-up went on past the worker, and the stop order ran whole.
  EXPECT_EQ(steps, kStartAndStopOrder);
  EXPECT_FALSE(miscRegistered);
  EXPECT_TRUE(windowShown);
  EXPECT_NE(errors.find("the worker thread could not be started"), std::string::npos) << errors;
}

}  // namespace
