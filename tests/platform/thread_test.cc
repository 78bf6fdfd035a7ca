/*
 * Exercises the thread registry, task posting, weak callbacks, the main context loop and the errno
 * table on real threads. The worker tests start a thread under one shared id, post closures that
 * write into locals of the test, poll with WaitFor until the result shows, then call Stop. Those
 * closures hold references to the locals, so they must have run, or their thread must have
 * stopped, before the test returns.
 */
#include "Platform/base/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "Platform/base/error_codes.h"
#include "Platform/base/weak_callback.h"
#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// The worker tests share this id, so each has to leave it unregistered: the ordering test begins
// by expecting a post to it to fail.
constexpr int kWorker = 7;

class Worker : public platform::FrameworkThread {
 public:
  Worker() : FrameworkThread(kWorker) {}
  std::atomic<bool> initRan{false};
  std::atomic<bool> cleanupRan{false};
  // Starts at a value other than kWorker, so the comparison can hold only after Init has stored
  // the id it saw.
  std::atomic<int> initThreadId{-2};

 protected:
  void Init() override {
    initThreadId = platform::CurrentThreadId();
    initRan = true;
  }
  void Cleanup() override { cleanupRan = true; }
};

using testing_support::WaitFor;

TEST(FrameworkThread, InitRunsRegisteredBeforeStartReturnsAndCleanupOnStop) {
  Worker w;
  w.Start();
  // Read without waiting: Start may return only once Init has run on the new thread.
  EXPECT_TRUE(w.initRan);
  EXPECT_EQ(w.initThreadId, kWorker);
  EXPECT_TRUE(platform::IsThreadRegistered(kWorker));
  w.Stop();
  EXPECT_TRUE(w.cleanupRan);
  EXPECT_FALSE(platform::IsThreadRegistered(kWorker));
}

TEST(PostTask, DroppedForUnregisteredIdAndRunsInOrderOtherwise) {
  std::atomic<bool> ran{false};
  // The result is looked at again at the end, after a worker with this id has lived, so a closure
  // kept for later would show.
  EXPECT_FALSE(platform::PostTask(kWorker, [&] { ran = true; }));

  Worker w;
  w.Start();
  std::mutex m;
  std::vector<int> order;
  for (int i = 0; i < 100; ++i) {
    // i is copied because the loop changes it while the closures still wait.
    ASSERT_TRUE(platform::PostTask(kWorker, [&, i] {
      std::lock_guard<std::mutex> lock(m);
      order.push_back(i);
    }));
  }
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return order.size() == 100;
  }));
  for (int i = 0; i < 100; ++i) EXPECT_EQ(order[i], i);
  w.Stop();
  EXPECT_FALSE(ran);
}

TEST(PostTask, NeverRunsInlineEvenOnTheTargetThread) {
  Worker w;
  w.Start();
  std::atomic<int> step{0};
  std::atomic<bool> inline_run{false};
  platform::PostTask(kWorker, [&] {
    // Run inline, this would set step to 2 before the next line looks. Queued, it runs after step
    // has become 1, so waiting for 2 also waits for the outer closure.
    platform::PostTask(kWorker, [&] { step = 2; });
    if (step.load() == 2) inline_run = true;
    step = 1;
  });
  ASSERT_TRUE(WaitFor([&] { return step.load() == 2; }));
  EXPECT_FALSE(inline_run);
  w.Stop();
}

TEST(PostDelayedTask, WaitsAtLeastTheDelayAndOvertakesNothingEarlier) {
  Worker w;
  w.Start();
  // Taken before the post, so the measured time can't come out shorter than the real delay.
  auto start = std::chrono::steady_clock::now();
  std::atomic<int64_t> elapsed_us{-1};
  std::atomic<bool> immediate{false};
  platform::PostDelayedTask(
      kWorker,
      [&] {
        elapsed_us = std::chrono::duration_cast<std::chrono::microseconds>(
                         std::chrono::steady_clock::now() - start)
                         .count();
      },
      30000);
  // Posted second but due at once: it must still find -1, as the other closure waits 30000
  // microseconds.
  platform::PostTask(kWorker, [&] { immediate = elapsed_us.load() < 0; });
  ASSERT_TRUE(WaitFor([&] { return elapsed_us.load() >= 0; }));
  EXPECT_GE(elapsed_us.load(), 30000);
  EXPECT_TRUE(immediate);
  w.Stop();
}

TEST(PostRepeatedTask, RepeatsCountTimesAndStopsWithItsOwner) {
  Worker w;
  w.Start();
  std::atomic<int> counted{0};
  ASSERT_TRUE(platform::PostRepeatedTask(
      kWorker, [&] { ++counted; }, 1000, 3));
  ASSERT_TRUE(WaitFor([&] { return counted.load() == 3; }));
  // Twenty milliseconds leave room for many more runs at a 1 ms delay, so a fourth would be
  // counted.
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(counted.load(), 3);

  auto owner = std::make_shared<int>(0);
  std::atomic<int> owned{0};
  ASSERT_TRUE(platform::PostRepeatedTask(
      kWorker, std::weak_ptr<void>(owner), [&] { ++owned; }, 1000, -1));
  ASSERT_TRUE(WaitFor([&] { return owned.load() >= 3; }));
  // Drop the owner on the worker so no run is in flight while we look.
  std::atomic<bool> dropped{false};
  platform::PostTask(kWorker, [&] {
    owner.reset();
    dropped = true;
  });
  ASSERT_TRUE(WaitFor([&] { return dropped.load(); }));
  int seen = owned.load();
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(owned.load(), seen);
  w.Stop();
}

TEST(PostRepeatedTask, DelayCountsFromTheEndOfTheRun) {
  Worker w;
  w.Start();
  std::mutex m;
  std::vector<std::chrono::steady_clock::time_point> starts, ends;
  platform::PostRepeatedTask(
      kWorker,
      [&] {
        auto s = std::chrono::steady_clock::now();
        // The run outlasts the 5 ms delay. Counted from the start, the next run would be overdue
        // when this one ends, and the gap would fall below 5 ms.
        std::this_thread::sleep_for(10ms);
        std::lock_guard<std::mutex> lock(m);
        starts.push_back(s);
        ends.push_back(std::chrono::steady_clock::now());
      },
      5000, 3);
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard<std::mutex> lock(m);
    return starts.size() == 3;
  }));
  for (size_t i = 1; i < starts.size(); ++i) EXPECT_GE(starts[i] - ends[i - 1], 5ms);
  w.Stop();
}

TEST(WeakCallback, DoesNothingOnceTheOwnerIsGone) {
  int calls = 0;
  std::function<int(int)> f;
  {
    platform::SupportWeakCallback owner;
    f = owner.ToWeakCallback([&](int x) {
      ++calls;
      return x + 1;
    });
    EXPECT_EQ(f(1), 2);
  }
  // With the owner gone the body is skipped and the caller gets int's default, 0.
  EXPECT_EQ(f(1), 0);
  EXPECT_EQ(calls, 1);
}

TEST(MainContextLoop, RunsPostedClosuresInOrderAndQuits) {
  auto loop = platform::CreateMainContextLoop();
  constexpr int kMain = 9;
  platform::RegisterThread(kMain, loop.get());
  std::vector<int> order;
  platform::PostDelayedTask(
      kMain, [&] { order.push_back(3); }, 20000);
  platform::PostTask(kMain, [&] { order.push_back(1); });
  platform::PostTask(kMain, [&] { order.push_back(2); });
  // Due 20 ms after the closure that pushes 3, so Run returns with the list complete.
  platform::PostDelayedTask(
      kMain, [&] { loop->Quit(); }, 40000);
  loop->Run();
  platform::UnregisterThread(kMain);
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(ErrorCodes, ErrnoMapsToTheProgramsErrorNumbers) {
  struct Case {
    int err;
    // Several errno values may share a number, as EACCES, EPERM and EROFS do with 5; EIO comes out
    // as 100000 plus itself.
    int expected;
  } cases[] = {{0, 0},        {ENOENT, 2},   {ENOTDIR, 3}, {EACCES, 5},        {EPERM, 5},
               {EROFS, 5},    {ENOMEM, 8},   {EBUSY, 32},  {ETXTBSY, 32},      {EWOULDBLOCK, 33},
               {ENOSPC, 112}, {EDQUOT, 112}, {EXDEV, 17},  {EIO, 100000 + EIO}};
  for (const auto& c : cases) EXPECT_EQ(platform::Win32ErrorFromErrno(c.err), c.expected) << c.err;
}

}  // namespace
