// The CPU the engine's tick costs when no transfer runs. The tick itself is the download
// manager's Step, repeated every 2 ms on a framework thread registered as Misc, as the
// program's worker thread does it; the thread's own CPU clock is read over the run.
//
//   engine_idle_bench [SECONDS]
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/download_manager.h"

namespace {

double ThreadCpuSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

template <typename F>
auto OnMisc(F f) -> decltype(f()) {
  std::packaged_task<decltype(f())()> task(f);
  auto result = task.get_future();
  PostTask(ThreadId::Misc, [&task] { task(); });
  return result.get();
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 10;
  platform::FrameworkThread misc(static_cast<int>(ThreadId::Misc));
  misc.Start();
  OnMisc([] {
    GetDownloadManager().Init();
    return 0;
  });
  auto alive = std::make_shared<int>(0);
  long steps = 0;
  platform::PostRepeatedTask(
      static_cast<int>(ThreadId::Misc), alive,
      [&steps] {
        GetDownloadManager().Step();
        ++steps;
      },
      2000);

  const double cpuStart = OnMisc([] { return ThreadCpuSeconds(); });
  const auto wallStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpuEnd = OnMisc([] { return ThreadCpuSeconds(); });
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  const long ticks = OnMisc([&steps] { return steps; });
  alive.reset();
  OnMisc([] {
    GetDownloadManager().Shutdown();
    return 0;
  });
  misc.Stop();

  const double percent = (cpuEnd - cpuStart) / wall * 100.0;

  // The floor on this machine: a bare thread that only sleeps 2 ms at a time.
  double floorPercent = 0;
  long wakeups = 0;
  std::thread bare([&] {
    const double c0 = ThreadCpuSeconds();
    const auto w0 = std::chrono::steady_clock::now();
    while (std::chrono::steady_clock::now() - w0 < std::chrono::seconds(seconds)) {
      timespec delay{0, 2000000};
      nanosleep(&delay, nullptr);
      ++wakeups;
    }
    const double w = std::chrono::duration<double>(std::chrono::steady_clock::now() - w0).count();
    floorPercent = (ThreadCpuSeconds() - c0) / w * 100.0;
  });
  bare.join();

  std::printf(
      "idle engine tick: %ld ticks in %.2f s (%.0f per second), %.4f s CPU, "
      "%.3f%% of one core (target < 1%%)\n",
      ticks, wall, ticks / wall, cpuEnd - cpuStart, percent);
  std::printf("bare 2 ms sleep loop: %ld wakeups, %.3f%% of one core; tick / bare = %.2fx\n",
              wakeups, floorPercent, floorPercent > 0 ? percent / floorPercent : 0.0);
  return 0;
}
