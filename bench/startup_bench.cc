// Start-up to the first drawn main window, and the idle CPU with the window open, for
// launcher.exe and for xmessage (a plain X program) on the same private X server.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"
#include "bench_report.h"
#include "proc_cpu.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

// Xlib's macros stay out of the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace {

using Clock = std::chrono::steady_clock;

// Returns the child's pid at once without waiting for the program to come up; the caller owns that
// child and has to Stop it. A name without a slash, such as xmessage, is looked up in PATH, while
// the launcher is given by its full path.
pid_t Spawn(const std::vector<std::string>& argv) {
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    execvp(args[0], args.data());
    // Reached only when execvp fails. _exit skips the exit handlers and stdio buffers that the
    // child copied from the parent, so nothing is flushed twice.
    _exit(127);
  }
  return pid;
}

// Waiting after the signal reaps the child and keeps its shutdown from overlapping the next timed
// start.
void Stop(pid_t pid) {
  kill(pid, SIGTERM);
  waitpid(pid, nullptr, 0);
}

// Mapped and holding more than one colour: something has been drawn into it.
bool IsDrawn(platform::XConnection& x, platform::NativeWindow window) {
  // find gives 0 until the program has made its window, so most early polls can end here.
  if (!window || !x.IsVisible(window)) return false;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(x.display(), window, &attributes)) return false;
  XImage* image =
      XGetImage(x.display(), window, 0, 0, attributes.width, attributes.height, AllPlanes, ZPixmap);
  if (!image) return false;
  const unsigned long first = XGetPixel(image, 0, 0);
  bool drawn = false;
  // Samples every third pixel both ways: a 300 x 150 window takes at most 100 x 50 = 5,000 lookups
  // instead of 45,000. The break leaves only the inner loop; the test of drawn ends the outer one.
  for (int y = 0; y < attributes.height && !drawn; y += 3) {
    for (int x2 = 0; x2 < attributes.width; x2 += 3) {
      if (XGetPixel(image, x2, y) != first) {
        drawn = true;
        break;
      }
    }
  }
  // The image is a client-side copy, made anew on each poll, so it has to be freed each time.
  XDestroyImage(image);
  return drawn;
}

// Milliseconds from the start until the window that find returns is drawn; -1 on timeout.
double TimeToFirstFrame(platform::XConnection& x, const std::vector<std::string>& argv,
                        const std::function<platform::NativeWindow()>& find, pid_t* pid) {
  // Taken before the fork, so process creation and program loading count as start-up.
  Clock::time_point start = Clock::now();
  *pid = Spawn(argv);
  while (Clock::now() - start < std::chrono::seconds(20)) {
    if (IsDrawn(x, find())) {
      return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // *pid is set on this path too, so the caller stops the process after a timeout as well.
  return -1;
}

// Percent of one core used over the window, by the process and by its first (UI) thread.
struct IdleCpu {
  double process = -1;
  double uiThread = -1;
};
IdleCpu MeasureIdleCpu(pid_t pid, int seconds) {
  // The start-up's own work (the launcher-phase check hashes the launcher's files) settles
  // first; what is measured is the window left open.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const double before = bench_support::CpuSeconds(pid);
  // On Linux the first thread's id equals the process id, hence pid twice.
  const double uiBefore = bench_support::CpuSeconds(pid, pid);
  std::this_thread::sleep_for(std::chrono::seconds(seconds));
  // The counters run from the start of the process, so only the difference counts: 0.05 s of CPU
  // over 5 s is 1%. With 100 ticks a second, one tick is 0.2%.
  return {(bench_support::CpuSeconds(pid) - before) / seconds * 100.0,
          (bench_support::CpuSeconds(pid, pid) - uiBefore) / seconds * 100.0};
}

// Takes a copy, so sorting leaves the caller's order alone. Of five values it picks index 2;
// timeouts sort first as -1, so a result of -1 means at least three starts timed out.
double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values.empty() ? -1 : values[values.size() / 2];
}

}  // namespace

const char kUsage[] =
    "usage: startup_bench\n"
    "  Time to the first drawn main window (median of 5 starts) and the idle CPU with the\n"
    "  window open, for launcher.exe and xmessage on a private Xvfb.\n";

int main(int argc, char** argv) {
  if (bench::WantsHelp(argc, argv, kUsage)) return 0;
  testing_support::XvfbDisplay display;
  if (!display.ok()) {
    std::fprintf(stderr, "startup_bench: no Xvfb\n");
    return 1;
  }
  testing_support::TempDir dir;
  const std::string app = dir.Sub("app");
  mkdir(app.c_str(), 0700);
  mkdir(dir.Sub("run").c_str(), 0700);
  // Set before the first Spawn, because the children inherit this environment; the 1 replaces
  // values already there.
  setenv("HOME", dir.Sub("home").c_str(), 1);
  setenv("XDG_RUNTIME_DIR", dir.Sub("run").c_str(), 1);
  setenv("XDG_CONFIG_HOME", dir.Sub("home/.config").c_str(), 1);
  setenv("XDG_DATA_HOME", dir.Sub("home/.local/share").c_str(), 1);
  int code = -1;
  testing_support::RunCommand("cp '" KTN_BIN_DIR "/launcher.exe' '" + app + "/'", &code);
  if (code != 0) return 1;
  auto x = platform::XConnection::Open();
  if (!x) return 1;

  const int runs = 5;
  const std::vector<std::string> launcher = {app + "/launcher.exe"};
  // Looked up afresh on each poll, since the window does not exist yet when the wait begins.
  auto findLauncher = [&] { return x->FindWindowByProperty(platform::kLauncherWindowProperty); };
  const std::vector<std::string> xmessage = {"xmessage", "-center", "Kestrune launcher benchmark"};
  auto findXmessage = [&] { return x->FindWindowByClass("Xmessage"); };

  // The first start installs the fonts into the fresh home folder.
  pid_t pid = 0;
  // Kept out of launcherTimes, so the one-off installation does not shift the median.
  double firstStart = TimeToFirstFrame(*x, launcher, findLauncher, &pid);
  Stop(pid);

  std::vector<double> launcherTimes;
  std::vector<double> xmessageTimes;
  IdleCpu launcherIdle;
  IdleCpu xmessageIdle;
  for (int i = 0; i < runs; ++i) {
    // Alternating the two programs spreads a change in machine load over both sets of times.
    launcherTimes.push_back(TimeToFirstFrame(*x, launcher, findLauncher, &pid));
    // Needs the process still running, so it comes before Stop; only the last round pays its 8
    // seconds (3 to settle, 5 measured).
    if (i == runs - 1) launcherIdle = MeasureIdleCpu(pid, 5);
    Stop(pid);
    xmessageTimes.push_back(TimeToFirstFrame(*x, xmessage, findXmessage, &pid));
    if (i == runs - 1) xmessageIdle = MeasureIdleCpu(pid, 5);
    Stop(pid);
  }

  const double launcherMs = Median(launcherTimes);
  const double xmessageMs = Median(xmessageTimes);
  std::printf("startup_bench: first frame of the main window (median of %d starts)\n", runs);
  std::printf("  launcher.exe       %8.1f ms   (first start with font installation %.1f ms)\n",
              launcherMs, firstStart);
  std::printf("  xmessage           %8.1f ms\n", xmessageMs);
  std::printf("  ratio launcher/xmessage  %.2f   target: launcher under 300 ms -> %s\n",
              xmessageMs > 0 ? launcherMs / xmessageMs : 0.0,
              launcherMs >= 0 && launcherMs < 300 ? "met" : "missed");
  std::printf("startup_bench: idle CPU with the window open (5 s, 3 s after the first frame)\n");
  std::printf(
      "  launcher.exe       %8.3f %% of one core (UI thread %.3f %%, the rest mostly the "
      "worker thread)\n",
      launcherIdle.process, launcherIdle.uiThread);
  std::printf("  xmessage           %8.3f %% of one core\n", xmessageIdle.process);
  std::printf("  target: launcher under 1%% -> %s\n",
              launcherIdle.process >= 0 && launcherIdle.process < 1.0 ? "met" : "missed");
  bench::PrintSummary("start-up: ms to the first frame", launcherMs, 300.0);
  bench::PrintSummary("window open: idle % of one core", launcherIdle.process, 1.0);
  // A missed target shows only in the printed text; exit code 1 stands for a failed setup.
  return 0;
}
