// The CPU the engine's worker thread costs while nothing runs: the real worker thread in a
// fresh launcher folder runs its launcher-phase check (no servers are configured, so it ends
// in the ready state at once) and then idles; its thread CPU clock is read over the run. A
// bare thread sleeping 2 ms at a time gives this machine's floor for the nominal tick.
//
//   engine_idle_bench [SECONDS]
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <string>
#include <thread>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/misc_thread.h"
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "bench_report.h"

using namespace ktn;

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

const char kUsage[] =
    "usage: engine_idle_bench [SECONDS]\n"
    "  The worker thread's CPU over SECONDS (default 10) in the ready state, against a bare\n"
    "  2 ms sleep loop.\n";

}  // namespace

int main(int argc, char** argv) {
  if (bench::WantsHelp(argc, argv, kUsage)) return 0;
  const int seconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
  std::string folder = (std::filesystem::temp_directory_path() / "ktn-idle-XXXXXX").string();
  if (!mkdtemp(folder.data()) || chdir(folder.c_str()) != 0) return 1;
  setenv("XDG_CONFIG_HOME", folder.c_str(), 1);
  setenv("XDG_DATA_HOME", folder.c_str(), 1);

  LauncherContext context;
  context.Init();
  DownloadManager downloads;
  Engine engine(context, downloads);
  MiscThread misc(engine);
  misc.Start();
  // Wait until the launcher-phase check has reached the ready state.
  for (int i = 0; i < 5000 && CurrentStateType() != StateType::EnterGameState; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  const bool ready = CurrentStateType() == StateType::EnterGameState;

  const double cpuStart = OnMisc([] { return ThreadCpuSeconds(); });
  const auto wallStart = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  const double cpuEnd = OnMisc([] { return ThreadCpuSeconds(); });
  const double wall =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
  misc.Stop();
  std::filesystem::remove_all(folder);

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

  const double percent = (cpuEnd - cpuStart) / wall * 100.0;
  std::printf("idle worker thread (%s): %.4f s CPU in %.2f s, %.3f%% of one core (target < 1%%)\n",
              ready ? "ready state" : "NOT in the ready state", cpuEnd - cpuStart, wall, percent);
  std::printf("bare 2 ms sleep loop: %ld wakeups, %.3f%% of one core; worker / bare = %.2fx\n",
              wakeups, floorPercent, floorPercent > 0 ? percent / floorPercent : 0.0);
  bench::PrintSummary("idle worker thread: % of one core", percent, 1.0, ready);
  return ready ? 0 : 1;
}
