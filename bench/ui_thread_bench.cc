// The launcher's UI thread while an install downloads at full speed from nginx over HTTPS on
// loopback. The real launcher.exe runs on a private Xvfb on the demo release, whose newest
// game version gets large data files added, and the game is installed with a click on the
// main window's game button. Over the download's wall time (from the first bytes in the
// update folder to the last), two figures of the main thread, which runs the UI loop:
//   - its CPU share, from /proc/PID/task/PID/stat, in percent of one core;
//   - the longest time its loop does not run, probed with _NET_WM_PING: the window
//     manager's question to tell a hung window, which GDK answers from the main loop as it
//     handles the window's X events. One ping is out at a time, the next one a few
//     milliseconds after the answer; the longest answer delay is the figure.
// The game is installed twice, each time into a fresh demo release: once without the probe
// for the CPU share, once with it for the stalls (answering pings costs the UI thread too).
//
//   ui_thread_bench [--mib M] [--probe-ms P]
#include <gtest/gtest.h>
#include <json/json.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/md5.h"
#include "Platform/ui/label.h"
#include "bench_report.h"
#include "proc_cpu.h"
#include "support/launcher_driver.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::DemoRelease;
using testing_support::LauncherDriver;
using testing_support::SkinView;

constexpr double kCpuTargetPercent = 5.0;
constexpr double kStallTargetMs = 50.0;
// The added game data comes as files of this size at most, as a game's data packs do.
constexpr int kFileMib = 256;
constexpr int kSlowMs = 60000;

const char kUsage[] =
    "usage: ui_thread_bench [--mib M] [--probe-ms P]\n"
    "  Installs the demo game with M MiB of added data (default 1024) from the real launcher's\n"
    "  main window, nginx on loopback serving it at full speed, and measures the launcher's UI\n"
    "  thread over the download: its CPU share (target under 5% of one core) and the longest\n"
    "  time its loop does not run (target under 50 ms), probed with _NET_WM_PING every P ms\n"
    "  (default 5). Exit code 0 when both targets are met, 2 when one is missed, 1 on error.\n";

double Seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Bytes the disk holds for the files below the folder (resume records left out): the files
// being downloaded are sized before their parts arrive.
int64_t StoredBytes(const std::string& folder) {
  std::error_code error;
  int64_t total = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder, error)) {
    struct stat st;
    if (entry.path().extension() != ".cfg" && lstat(entry.path().c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      total += static_cast<int64_t>(st.st_blocks) * 512;
  }
  return total;
}

struct DataFile {
  std::string name;  // in the game folder
  std::string path;  // made once, linked into each release
  int64_t size = 0;
  std::string md5;
};

// Data that no transfer can compress, as a game's packed data.
bool WriteNoise(const std::string& path, int64_t size) {
  std::ifstream noise("/dev/urandom", std::ios::binary);
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  std::vector<char> block(1 << 20);
  for (int64_t left = size; left > 0 && noise && out;) {
    const auto n = static_cast<std::streamsize>(std::min<int64_t>(left, block.size()));
    noise.read(block.data(), n);
    out.write(block.data(), noise.gcount());
    left -= noise.gcount();
  }
  out.close();
  return noise && out;
}

bool MakeDataFiles(const std::string& folder, int mib, std::vector<DataFile>* files) {
  for (int index = 0, left = mib; left > 0; ++index, left -= kFileMib) {
    DataFile file;
    file.name = "ZORV_Data/bench" + std::to_string(index) + ".pak";
    file.path = folder + "/bench" + std::to_string(index) + ".pak";
    file.size = static_cast<int64_t>(std::min(left, kFileMib)) << 20;
    if (!WriteNoise(file.path, file.size)) {
      std::fprintf(stderr, "ui_thread_bench: could not write %s\n", file.path.c_str());
      return false;
    }
    int64_t hashed = 0;
    // No digest is expected: what counts is the one it gives for the whole file.
    ktn::ComputeFileMd5(file.path, "", file.md5, hashed);
    if (file.md5.empty() || hashed != file.size) {
      std::fprintf(stderr, "ui_thread_bench: could not make %s\n", file.path.c_str());
      return false;
    }
    files->push_back(file);
  }
  return true;
}

// Publishes the files as part of the release's newest game version; the bytes a fresh
// install downloads, or -1.
int64_t AddToRelease(const DemoRelease& demo, const std::vector<DataFile>& files) {
  const std::string mapPath = demo.Cdn("version_map.txt");
  Json::Value map;
  Json::CharReaderBuilder reader;
  std::string errors;
  std::istringstream in(testing_support::ReadFile(mapPath));
  if (!Json::parseFromStream(reader, in, &map, &errors) || !map.isObject()) return -1;
  for (const DataFile& file : files) {
    std::error_code error;
    std::filesystem::create_hard_link(file.path, demo.Cdn(file.name), error);
    if (error) return -1;
    Json::Value entry;
    entry["md5"] = file.md5;
    entry["size"] = Json::Int64(file.size);
    map[file.name] = entry;
  }
  int64_t total = 0;
  for (const std::string& name : map.getMemberNames()) {
    if (name != "version") total += map[name]["size"].asInt64();
  }
  Json::StreamWriterBuilder writer;
  testing_support::WriteFile(mapPath, Json::writeString(writer, map) + "\n");
  return total;
}

// The process that owns the window, as the window says (_NET_WM_PID); 0 when unknown.
pid_t WindowPid(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  pid_t pid = 0;
  if (XGetWindowProperty(display, window, XInternAtom(display, "_NET_WM_PID", False), 0, 1, False,
                         XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
      data && format == 32 && count == 1) {
    pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
  }
  if (data) XFree(data);
  return pid;
}

// Pings the window from a thread of its own, on its own X connection, until stopped.
class PingProbe {
 public:
  struct Ping {
    Clock::time_point sent;
    double delayMs = 0;
    bool answered = false;
  };
  struct Summary {
    size_t count = 0;
    size_t unanswered = 0;
    double longestMs = 0;
    double medianMs = 0;
    double p99Ms = 0;
  };

  PingProbe(Window window, int intervalMs) : window_(window), intervalMs_(intervalMs) {}
  ~PingProbe() { Stop(); }

  bool Start() {
    display_ = XOpenDisplay(nullptr);
    if (!display_) return false;
    root_ = DefaultRootWindow(display_);
    protocols_ = XInternAtom(display_, "WM_PROTOCOLS", False);
    ping_ = XInternAtom(display_, "_NET_WM_PING", False);
    // GDK sends the answer to the root window, for whoever listens there.
    XSelectInput(display_, root_, SubstructureNotifyMask);
    XSync(display_, False);
    thread_ = std::thread([this] { Run(); });
    return true;
  }

  void Stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (display_) XCloseDisplay(display_);
    display_ = nullptr;
  }

  // The pings sent in the span; after Stop.
  Summary Between(Clock::time_point from, Clock::time_point to) const {
    std::vector<double> delays;
    Summary summary;
    for (const Ping& ping : pings_) {
      if (ping.sent < from || ping.sent > to) continue;
      delays.push_back(ping.delayMs);
      if (!ping.answered) ++summary.unanswered;
    }
    std::sort(delays.begin(), delays.end());
    summary.count = delays.size();
    if (delays.empty()) return summary;
    summary.longestMs = delays.back();
    summary.medianMs = delays[delays.size() / 2];
    summary.p99Ms = delays[std::min(delays.size() - 1, delays.size() * 99 / 100)];
    return summary;
  }

 private:
  void Run() {
    long serial = 0;
    while (!stop_) {
      XEvent event{};
      event.xclient.type = ClientMessage;
      event.xclient.window = window_;
      event.xclient.message_type = protocols_;
      event.xclient.format = 32;
      event.xclient.data.l[0] = static_cast<long>(ping_);
      // The timestamp field carries the ping's number; the answer echoes it.
      event.xclient.data.l[1] = ++serial;
      event.xclient.data.l[2] = static_cast<long>(window_);
      Ping ping;
      ping.sent = Clock::now();
      XSendEvent(display_, window_, False, NoEventMask, &event);
      XFlush(display_);
      ping.answered = AwaitAnswer(serial);
      ping.delayMs = Ms(Clock::now() - ping.sent);
      pings_.push_back(ping);
      std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs_));
    }
  }

  // Waits for the answer to the ping until it comes or the probe is stopped.
  bool AwaitAnswer(long serial) {
    pollfd fd{ConnectionNumber(display_), POLLIN, 0};
    while (!stop_) {
      while (XPending(display_)) {
        XEvent event;
        XNextEvent(display_, &event);
        const XClientMessageEvent& answer = event.xclient;
        if (event.type == ClientMessage && answer.window == root_ &&
            answer.message_type == protocols_ && answer.data.l[0] == static_cast<long>(ping_) &&
            answer.data.l[1] == serial)
          return true;
      }
      poll(&fd, 1, 50);
    }
    return false;
  }

  Window window_;
  int intervalMs_;
  Display* display_ = nullptr;
  Window root_ = 0;
  Atom protocols_ = 0;
  Atom ping_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::vector<Ping> pings_;
};

struct Install {
  bool ok = false;
  int64_t bytes = 0;
  double seconds = 0;
  double uiCpuSeconds = 0;
  double uiCpuPercent = 0;
  double processCpuPercent = 0;
  // curl fetching the added files from the same server afterwards: what full speed is here.
  double curlMibPerSecond = 0;
  PingProbe::Summary stalls;
  // From the click to the committed install: the check, the download and the apply.
  PingProbe::Summary installStalls;
};

// Installs the game from the main window of a fresh launcher on a fresh release and measures
// the download; with probeMs above 0 the window is pinged meanwhile.
Install RunInstall(const std::vector<DataFile>& files, int probeMs) {
  Install run;
  DemoRelease demo;
  const int64_t total = demo.made() ? AddToRelease(demo, files) : -1;
  if (total < 0 || !demo.Serve()) {
    std::fprintf(stderr, "ui_thread_bench: the demo release could not be made or served\n");
    return run;
  }
  LauncherDriver launcher(demo);
  const SkinView main("main");
  const platform::NativeWindow window = launcher.Start() ? launcher.WaitForWindow("Launcher") : 0;
  if (!window) {
    std::fprintf(stderr, "ui_thread_bench: no main window\n%s", launcher.Log().c_str());
    return run;
  }
  launcher.MoveTo(2, 2);
  // The game button offers the install once the launcher's own check is through.
  const bool ready = LauncherDriver::WaitFor(
      [&] {
        return launcher.MatchControl(window, main, "btn_game", [](ui::Control& control) {
          auto& button = static_cast<ui::Label&>(control);
          button.SetText("");
          button.SetTextKey("STRING_GET_GAME");
          button.SetEnabled(true);
        }) > 0.98;
      },
      kSlowMs);
  Display* display = XOpenDisplay(nullptr);
  const pid_t pid = display ? WindowPid(display, window) : 0;
  if (display) XCloseDisplay(display);
  if (!ready || pid <= 0) {
    std::fprintf(stderr, "ui_thread_bench: the install was not offered\n%s",
                 launcher.Log().c_str());
    return run;
  }

  PingProbe probe(window, probeMs);
  if (probeMs > 0 && !probe.Start()) return run;
  const std::string updateFolder = demo.Field("launcher") + "/update";
  const std::string gameFolder = demo.Field("game");
  const Clock::time_point clicked = Clock::now();
  launcher.Click(launcher.ControlRect(window, main, "btn_game"));
  launcher.MoveTo(2, 2);

  if (!LauncherDriver::WaitFor([&] { return StoredBytes(updateFolder) > 0; }, kSlowMs)) {
    std::fprintf(stderr, "ui_thread_bench: the download did not start\n%s", launcher.Log().c_str());
    return run;
  }
  const Clock::time_point from = Clock::now();
  const double uiFrom = bench_support::CpuSeconds(pid, pid);
  const double processFrom = bench_support::CpuSeconds(pid);
  // Done when every byte is on disk, or when the apply step has begun moving files out into
  // the game's data folder.
  const bool downloaded = LauncherDriver::WaitFor(
      [&] {
        return StoredBytes(updateFolder) >= total ||
               std::filesystem::exists(gameFolder + "/ZORV_Data");
      },
      600000);
  const Clock::time_point to = Clock::now();
  const double uiTo = bench_support::CpuSeconds(pid, pid);
  const double processTo = bench_support::CpuSeconds(pid);
  // The measured download counts only once the install has checked and committed it.
  const bool installed =
      downloaded &&
      LauncherDriver::WaitFor(
          [&] { return std::filesystem::exists(gameFolder + "/version_map.txt"); }, kSlowMs);
  const Clock::time_point committed = Clock::now();
  probe.Stop();
  if (!installed) {
    std::fprintf(stderr, "ui_thread_bench: the install did not complete\n%s",
                 launcher.Log().c_str());
    return run;
  }
  if (probeMs > 0 && probe.Between(from, to).count == 0) {
    std::fprintf(stderr, "ui_thread_bench: no ping went out during the download\n");
    return run;
  }
  run.ok = uiFrom >= 0 && uiTo >= 0;
  run.bytes = total;
  run.seconds = Seconds(to - from);
  run.uiCpuSeconds = uiTo - uiFrom;
  run.uiCpuPercent = run.uiCpuSeconds / run.seconds * 100.0;
  run.processCpuPercent = (processTo - processFrom) / run.seconds * 100.0;
  run.stalls = probe.Between(from, to);
  run.installStalls = probe.Between(clicked, committed);

  std::vector<std::string> curl{"curl", "-sf", "--cacert", demo.Field("ca")};
  int64_t curlBytes = 0;
  for (const DataFile& file : files) {
    curl.insert(curl.end(), {"-o", "/dev/null", demo.Field("cdn") + file.name});
    curlBytes += file.size;
  }
  const Clock::time_point curlStart = Clock::now();
  const int code = testing_support::RunProgram(curl);
  const double curlSeconds = Seconds(Clock::now() - curlStart);
  if (code == 0) run.curlMibPerSecond = static_cast<double>(curlBytes) / (1 << 20) / curlSeconds;
  return run;
}

void PrintFigure(const char* name, double value, const char* unit, double target) {
  const double ratio = value / target;
  std::printf("  %-30s %9.2f %-3s %7.1f %-3s %8.3f  %s\n", name, value, unit, target, unit, ratio,
              ratio < 1.0 ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::WantsHelp(argc, argv, kUsage)) return 0;
  int mib = 1024;
  int probeMs = 5;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (i + 1 < argc && (arg == "--mib" || arg == "--probe-ms")) {
      (arg == "--mib" ? mib : probeMs) = std::atoi(argv[++i]);
      continue;
    }
    std::fprintf(stderr, "ui_thread_bench: unknown argument \"%s\"\n%s", arg.c_str(), kUsage);
    return 1;
  }
  if (mib < 1 || probeMs < 1) {
    std::fputs(kUsage, stderr);
    return 1;
  }
  // The driver reports what goes wrong through the test framework's failures.
  int gtestArgc = 1;
  testing::InitGoogleTest(&gtestArgc, argv);
  platform::InitX11Threads();
  // The main window is 1340 x 750: a screen wider than that shows all of it.
  testing_support::XvfbDisplay display("1600x900x24");
  if (!display.ok()) {
    std::fprintf(stderr, "ui_thread_bench: no Xvfb\n");
    return 1;
  }
  testing_support::TempDir data;
  std::vector<DataFile> files;
  std::printf("ui_thread_bench: making %d MiB of game data\n", mib);
  if (!MakeDataFiles(data.path(), mib, &files)) return 1;

  const Install plain = RunInstall(files, 0);
  const Install probed = plain.ok ? RunInstall(files, probeMs) : Install{};
  if (!plain.ok || !probed.ok || testing::UnitTest::GetInstance()->Failed()) return 1;

  const double mibTotal = static_cast<double>(plain.bytes) / (1 << 20);
  std::printf(
      "ui_thread_bench: the launcher's UI thread while an install downloads from nginx over "
      "HTTPS on loopback\n");
  std::printf(
      "  download: %.1f MiB in %.2f s, %.1f MiB/s; with the probe %.2f s, %.1f MiB/s; curl "
      "alone on the added files %.1f MiB/s\n",
      mibTotal, plain.seconds, mibTotal / plain.seconds, probed.seconds, mibTotal / probed.seconds,
      plain.curlMibPerSecond);
  std::printf("  %-30s %13s %11s %8s\n", "figure", "value", "target", "ratio");
  PrintFigure("UI thread CPU, % of one core", plain.uiCpuPercent, "%", kCpuTargetPercent);
  PrintFigure("longest UI loop stall", probed.stalls.longestMs, "ms", kStallTargetMs);
  std::printf(
      "  UI thread %.2f s of CPU in the download's %.2f s; the whole process %.1f %% of one core "
      "(the worker thread, its transfers and hashers)\n",
      plain.uiCpuSeconds, plain.seconds, plain.processCpuPercent);
  std::printf(
      "  probe: %zu pings %d ms apart, answer delay median %.2f ms, 99th percentile %.2f ms, "
      "%zu unanswered; UI thread CPU with the probe %.2f %%\n",
      probed.stalls.count, probeMs, probed.stalls.medianMs, probed.stalls.p99Ms,
      probed.stalls.unanswered, probed.uiCpuPercent);
  std::printf("  longest stall over the whole install, from the click to the commit: %.2f ms\n",
              probed.installStalls.longestMs);
  bench::PrintSummary("UI thread during a download: % of one core", plain.uiCpuPercent,
                      kCpuTargetPercent);
  bench::PrintSummary("UI thread during a download: longest stall, ms", probed.stalls.longestMs,
                      kStallTargetMs, probed.stalls.unanswered == 0);
  const bool met = plain.uiCpuPercent < kCpuTargetPercent &&
                   probed.stalls.longestMs < kStallTargetMs && probed.stalls.unanswered == 0;
  return met ? 0 : 2;
}
