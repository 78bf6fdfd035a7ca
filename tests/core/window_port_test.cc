/*
 * Checks how requests to the launcher's windows cross threads: free functions such as
 * PostToLauncherWindow are called on one thread, and a recording port notes what arrives and on
 * which thread. Launcher messages arrive on Main and game messages on Misc, so a test starts the
 * threads it needs beyond Main, which the fixture starts. The functions take no port argument; a
 * port made in a test serves them while it lives. Tests wait for a recorded count before reading
 * the lists, and use an empty RunOn as a barrier to show that nothing more came.
 */
#include "Launcher/core/window_port.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Platform/base/thread.h"
#include "support/recording_window_port.h"
#include "support/thread_run.h"

using namespace ktn;

namespace {

using testing_support::RecordingWindowPort;
using testing_support::RunOn;

class WindowPortTest : public ::testing::Test {
 protected:
  // Misc stays stopped so that a test can post to a thread that is not running. The window handle
  // must be nonzero, since zero means that no window is known and launcher messages are dropped.
  void SetUp() override {
    main_.Start();
    context_.windows.mainWindow = 1;
  }
  // Stop also runs here on a Main that a test has already stopped and on a Misc that was never
  // started.
  void TearDown() override {
    main_.Stop();
    misc_.Stop();
  }

  // The test's own context, which the ports it makes serve.
  LauncherContext context_;
  platform::FrameworkThread main_{static_cast<int>(ThreadId::Main)};
  platform::FrameworkThread misc_{static_cast<int>(ThreadId::Misc)};
};

TEST_F(WindowPortTest, LauncherMessagePostedOnMainRunsAfterTheCurrentWork) {
  RecordingWindowPort port(context_);
  // Starts as true, so a closure that never ran would fail the test too.
  bool deliveredInline = true;
  RunOn(ThreadId::Main, [&] {
    PostToLauncherWindow(2126, 1, 2);
    deliveredInline = !port.LauncherMessages().empty();
  });
  EXPECT_FALSE(deliveredInline);
  ASSERT_TRUE(port.WaitForLauncherMessages(1));
  auto messages = port.LauncherMessages();
  EXPECT_EQ(messages[0].message, 2126u);
  EXPECT_EQ(messages[0].wParam, 1u);
  EXPECT_EQ(messages[0].lParam, 2u);
  EXPECT_EQ(messages[0].threadId, static_cast<int>(ThreadId::Main));
}

TEST_F(WindowPortTest, LauncherMessageIsDroppedWhenNoMainWindowIsKnownAtDelivery) {
  RecordingWindowPort port(context_);
  // The window handle is looked at when the closure runs, not when it is posted.
  RunOn(ThreadId::Main, [&] {
    // The four steps queue up behind this closure. When 2126's successor 2127 is delivered the
    // handle is 0 and it is lost; then the task sets 7, and 2128 finds a window.
    context_.windows.mainWindow = 0;
    PostToLauncherWindow(2127, 0, 0);
    PostTask(ThreadId::Main, [&] { context_.windows.mainWindow = 7; });
    PostToLauncherWindow(2128, 0, 0);
  });
  ASSERT_TRUE(port.WaitForLauncherMessages(1));
  RunOn(ThreadId::Main, [] {});
  auto messages = port.LauncherMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, 2128u);
}

TEST_F(WindowPortTest, PostsToAnUnregisteredThreadAreDropped) {
  RecordingWindowPort port(context_);
  PostToGameWindows(2529, 1, 1);  // Misc not started yet
  misc_.Start();
  PostToGameWindows(2531, 2, 2);
  ASSERT_TRUE(port.WaitForGameMessages(1));
  // Work queued on Misc before this empty run is done when it returns, so the size check would
  // also see a late 2529.
  RunOn(ThreadId::Misc, [] {});
  auto messages = port.GameMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, 2531u);
  EXPECT_EQ(messages[0].threadId, static_cast<int>(ThreadId::Misc));

  // A stopped thread drops posts just as one not yet started does. Nothing can arrive any more, so
  // the lists are read without a wait.
  main_.Stop();
  PostToLauncherWindow(2126, 0, 0);
  ShowMessageBox("STRING_ERROR_NOTICE", "STRING_X", "", "STRING_CONFIRM", nullptr, false);
  EXPECT_TRUE(port.LauncherMessages().empty());
  EXPECT_TRUE(port.MessageBoxes().empty());
}

TEST_F(WindowPortTest, MessagesFromMiscArriveInPostingOrder) {
  RecordingWindowPort port(context_);
  misc_.Start();
  constexpr uint64_t kCount = 200;
  RunOn(ThreadId::Misc, [&] {
    // The index travels in wParam. Order is checked within each list only, not between launcher
    // and game messages, which go to different threads.
    for (uint64_t i = 0; i < kCount; ++i) {
      PostToLauncherWindow(2127, i, 0);
      PostToGameWindows(2529, i, 0);
    }
  });
  ASSERT_TRUE(port.WaitForLauncherMessages(kCount));
  ASSERT_TRUE(port.WaitForGameMessages(kCount));
  auto launcher = port.LauncherMessages();
  auto game = port.GameMessages();
  for (uint64_t i = 0; i < kCount; ++i) {
    EXPECT_EQ(launcher[i].wParam, i);
    EXPECT_EQ(game[i].wParam, i);
  }
}

TEST_F(WindowPortTest, ShortMessageBoxFormMarksTheBoxAndTheFullFormDoesNot) {
  RecordingWindowPort port(context_);
  port.SetMessageBoxAnswer(1);

  MessageBoxRequest full;
  full.titleKey = "STRING_ERROR_NOTICE";
  full.contentText = "plain";
  full.yesKey = "STRING_CONFIRM";
  ShowMessageBox(full);
  ASSERT_TRUE(port.WaitForMessageBoxes(1));
  EXPECT_FALSE(context_.flags.messageBoxOpen);
  EXPECT_FALSE(context_.flags.messageBoxShown);

  std::promise<int> answered;
  std::atomic<int> answerThread{-2};
  ShowMessageBox(
      "STRING_ERROR_NOTICE", "STRING_ERROR_INVALID_DISKSPACE", "STRING_CANCEL", "STRING_CONFIRM",
      [&](int value) {
        answerThread = platform::CurrentThreadId();
        answered.set_value(value);
      },
      true);
  // Read with no wait: the short form has set both flags by the time it returns.
  EXPECT_TRUE(context_.flags.messageBoxOpen);
  EXPECT_TRUE(context_.flags.messageBoxShown);
  auto future = answered.get_future();
  // The callback holds references to locals, so the test must see the answer before they go out of
  // scope.
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), 1);
  EXPECT_EQ(answerThread, static_cast<int>(ThreadId::Main));

  auto boxes = port.MessageBoxes();
  ASSERT_EQ(boxes.size(), 2u);
  EXPECT_EQ(boxes[0].contentText, "plain");
  EXPECT_EQ(boxes[1].titleKey, "STRING_ERROR_NOTICE");
  EXPECT_EQ(boxes[1].contentKey, "STRING_ERROR_INVALID_DISKSPACE");
  EXPECT_EQ(boxes[1].noKey, "STRING_CANCEL");
  EXPECT_EQ(boxes[1].yesKey, "STRING_CONFIRM");
  EXPECT_TRUE(boxes[1].titleText.empty() && boxes[1].contentText.empty() &&
              boxes[1].noText.empty() && boxes[1].yesText.empty());
  EXPECT_TRUE(boxes[1].swapButtons);
  EXPECT_FALSE(boxes[1].hasOwner);
}

TEST_F(WindowPortTest, OptionsBoxStartsAtTheFirstOption) {
  RecordingWindowPort port(context_);
  port.SetOptionsBoxAnswer(2);
  std::promise<int> answered;
  ShowOptionsBox("STRING_CLOSE_QUESTION", "close", {"STRING_A", "STRING_B", "STRING_C"},
                 "STRING_CONFIRM", [&](int index) { answered.set_value(index); });
  auto future = answered.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  // Index 2 is STRING_C, the last of three, while the box itself opened at 0, which the call never
  // passed.
  EXPECT_EQ(future.get(), 2);
  auto boxes = port.OptionsBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].initialIndex, 0);
  EXPECT_EQ(boxes[0].groupName, "close");
  EXPECT_EQ(boxes[0].optionKeys.size(), 3u);
  EXPECT_EQ(boxes[0].okKey, "STRING_CONFIRM");
}

TEST_F(WindowPortTest, WithoutALinkTheRequestsDoNothing) {
  ASSERT_EQ(GetWindowPort(), nullptr);
  misc_.Start();
  auto called = std::make_shared<std::atomic<bool>>(false);
  PostToLauncherWindow(2126, 0, 0);
  PostToGameWindows(2529, 0, 0);
  ShowMessageBox(
      "STRING_ERROR_NOTICE", "STRING_X", "", "STRING_CONFIRM", [called](int) { *called = true; },
      false);
  ShowOptionsBox("STRING_X", "g", {"STRING_A"}, "STRING_CONFIRM",
                 [called](int) { *called = true; });
  // Misc goes first because its work could post to Main. The second run on Main covers anything
  // that work passed by the first one had queued.
  RunOn(ThreadId::Misc, [] {});
  RunOn(ThreadId::Main, [] {});
  RunOn(ThreadId::Main, [] {});
  EXPECT_FALSE(*called);
}

}  // namespace
