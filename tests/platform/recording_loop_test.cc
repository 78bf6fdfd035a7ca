// The tests' stand-in for a thread's loop: what any thread posts is kept, counted and run once,
// only when the test says, tasks apart from timers.
#include "support/recording_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "Platform/base/thread.h"

namespace {

using testing_support::RecordingLoop;

TEST(RecordingLoopTest, KeepsWhatThreadsPostAndRunsEachOnceWhenAsked) {
  RecordingLoop loop;
  constexpr int kThreads = 4;
  constexpr int kPosts = 2000;
  std::atomic<int> ran{0};
  std::atomic<int> timed{0};
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&] {
      for (int i = 0; i < kPosts; ++i) {
        loop.Post([&] { ++ran; }, 0);
        if (i % 10 == 0) loop.Post([&] { ++timed; }, 1000);
      }
    });
  }
  // Taking and running while the others post loses nothing and runs nothing twice.
  int taken = 0;
  while (taken < kThreads * kPosts) {
    for (platform::Task& task : loop.TakeTasks()) {
      task();
      ++taken;
    }
  }
  for (std::thread& poster : posters) poster.join();
  EXPECT_EQ(ran, kThreads * kPosts);
  EXPECT_EQ(loop.Posts(), kThreads * kPosts);
  EXPECT_EQ(loop.KeptTasks(), 0u);
  EXPECT_EQ(timed, 0) << "timers wait for RunTimers";
  EXPECT_EQ(loop.TimerPosts(), kThreads * kPosts / 10);
  loop.RunTimers();
  EXPECT_EQ(timed, kThreads * kPosts / 10);
  loop.RunTimers();
  EXPECT_EQ(timed, kThreads * kPosts / 10) << "each timer once";
}

TEST(RecordingLoopTest, RunTasksRunsWhatTasksPostButATimerOnlyPerCall) {
  RecordingLoop loop;
  platform::RegisterThread(90, &loop);
  std::vector<int> order;
  platform::PostTask(90, [&] {
    order.push_back(1);
    platform::PostTask(90, [&] { order.push_back(2); });
  });
  int ticks = 0;
  platform::PostRepeatedTask(
      90, [&] { ++ticks; }, 1000);
  EXPECT_TRUE(order.empty()) << "nothing runs at the post";
  loop.RunTasks();
  EXPECT_EQ(order, (std::vector<int>{1, 2}));
  loop.RunTimers();
  loop.RunTimers();
  EXPECT_EQ(ticks, 2) << "a repeating timer comes due once per call";
  loop.Clear();
  loop.RunTimers();
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(loop.KeptTimers(), 0u);
  platform::UnregisterThread(90);
}

}  // namespace
