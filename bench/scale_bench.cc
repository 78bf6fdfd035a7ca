// How the engine grows with the game's size: games of 1,000, 10,000 and 100,000 small files
// (4 to 16 KiB) served by nginx over HTTPS on loopback, all folders on tmpfs. For each size:
// - the fresh install by the headless runner (ktn-engine-run --game-check) against curl -Z
//   with five parallel transfers of the same files, best of R, with the runner's peak memory
//   and its messages to the window;
// - the files the install creates per downloaded file (one more install under strace);
// - the local check of the installed game (one PrepareState::Update, as local_check_bench
//   runs it) against `xargs -P8 md5sum` over the same files;
// - the time to decide what an update with 1% of the files changed must fetch: the installed
//   map read, the new map parsed and the two compared.
// The check and the decision take from half a millisecond to half a second, so they are timed
// once every size is installed, the sizes in turns (a change in the machine's load then falls
// on all of them alike), each repeated until its runs add up to at least kPhaseSpan, and each
// run after a read of kCoolBytes that empties the shared cache: back to back, a small game's
// files and maps stay in the cache from one run to the next, which neither a large game's nor
// a player's check ever finds. Their figures are the median of the runs; the best is printed
// beside it. Then the ratios at the largest size and every phase's growth per tenfold of files.
#include <fcntl.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "bench_report.h"
#include "progress_counter.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/version_map_files.h"

using namespace ktn;

using testing_support::NginxServer;
using testing_support::RunCommand;
using testing_support::ShellQuote;
using testing_support::TempDir;

namespace {

const char kUsage[] =
    "usage: scale_bench [--files N[,N...]] [--runs R] [--no-strace]\n"
    "  Installs games of N small files (default 1000,10000,100000) from nginx on loopback with\n"
    "  ktn-engine-run and with curl -Z (five parallel transfers), checks them locally against\n"
    "  xargs -P8 md5sum, times the decision of an update with 1% of the files changed, and\n"
    "  prints the best of R installs (default 3), peak memory, files created and messages to\n"
    "  the window per file; the check, md5sum and the decision run at least R times and 0.2 s\n"
    "  at each size, the sizes in turns, each run from an emptied cache, and give their median\n"
    "  (and best); then each figure's growth per tenfold of files. --no-strace leaves out the\n"
    "  count of the files created. Folders are made below $TMPDIR (default /dev/shm).\n";

constexpr double kInstallTarget = 1.0;
constexpr double kCheckTarget = 1.0;
constexpr double kGrowthTarget = 11.0;
constexpr double kMessagesPerFileTarget = 0.02;
constexpr double kBaseMemory = 64.0 * (1 << 20);
constexpr double kMemoryPerFile = 300.0;
constexpr char kVersion[] = "10077_2_0";
constexpr char kNextVersion[] = "10077_3_0";
// The least time that the runs of one timed phase at one size add up to, and the most runs.
constexpr double kPhaseSpan = 0.2;
constexpr int kMaxPhaseRuns = 2000;
// Read before every timed run: several times any shared cache of today's processors.
constexpr size_t kCoolBytes = size_t{128} << 20;

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double Now() {
  return Seconds(std::chrono::steady_clock::now().time_since_epoch());
}

std::string Name(int i) {
  return "data" + std::to_string(i / 100) + "/file" + std::to_string(i) + ".bin";
}

using bench_support::LocalCheckRig;
using bench_support::ProgressCounter;

// The runs of one timed phase at one size, in seconds.
struct Timing {
  std::vector<double> runs;
  double Median() const {
    std::vector<double> sorted = runs;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    if (n == 0) return 0;
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
  double Best() const { return runs.empty() ? 0 : *std::min_element(runs.begin(), runs.end()); }
};

struct Figures {
  int files = 0;
  double install = 0;
  double curl = 0;
  double peakBytes = 0;
  double installMessages = 0;
  double created = -1;
  Timing check;
  Timing md5sum;
  double checkMessages = 0;
  Timing decide;
  bool ok = true;
};

// The release: the files, the game map and the launcher's map; the launcher folder points at
// the gate and the game folder.
class Release {
 public:
  Release(int files, const std::string& scratch) : files_(files), scratch_(scratch) {}

  bool Make(NginxServer& server) {
    const std::string root = server.ReleaseFolder();
    std::vector<char> block(16 << 10);
    uint64_t x = 0x9e3779b97f4a7c15ull + static_cast<uint64_t>(files_);
    Json::Value map(Json::objectValue);
    map["version"]["md5"] = kVersion;
    for (int i = 0; i < files_; ++i) {
      for (char& c : block) {
        x ^= x << 13;
        x ^= x >> 7;
        x ^= x << 17;
        c = static_cast<char>(x);
      }
      const size_t size = (4 << 10) + static_cast<size_t>(x % (12 << 10));
      const std::string name = Name(i);
      if (i % 100 == 0) CreateDirectories(root + "/data" + std::to_string(i / 100));
      if (!WriteWholeFile(root + "/" + name, std::string(block.data(), size))) return false;
      map[name]["md5"] = Md5OfBytes(block.data(), size);
      map[name]["size"] = static_cast<Json::Int64>(size);
      sizes_.push_back(size);
    }
    mapText_ = JsonToNetworkText(map);
    if (!WriteWholeFile(root + "/version_map.txt", mapText_)) return false;
    // The next version changes the md5 of every hundredth file.
    for (int i = 0; i < files_; i += 100) map[Name(i)]["md5"] = std::string(32, 'f');
    map["version"]["md5"] = kNextVersion;
    nextMapText_ = JsonToNetworkText(map);

    const std::string launcherMap =
        testing_support::LauncherMap("1.0.3", {{"launcher.exe", "launcher"}});
    CreateDirectories(Launcher("save"));
    CreateDirectories(scratch_ + "/gate/get");
    WriteWholeFile(root + "/launcher_version_map.txt", launcherMap);
    WriteWholeFile(Launcher("launcher.exe"), "launcher");
    WriteWholeFile(Launcher("launcher_version_map.txt"), launcherMap);
    Json::Value env;
    env["gamePath"] = Game();
    WriteWholeFile(Launcher("save/EnvConfig.json"), JsonToNetworkText(env));
    Json::Value settings;
    settings["GateURLs"].append(server.BaseUrl("gate"));
    WriteWholeFile(Launcher("save/setting.json"), JsonToNetworkText(settings));
    WriteWholeFile(scratch_ + "/gate/get/urls",
                   testing_support::GateUrlsReply(server.BaseUrl("cdn")));
    Json::Value info;
    info["KOREA_pc_addr"].append(server.BaseUrl("cdn"));
    Json::Value preDownload;
    preDownload["info"] = JsonToNetworkText(info);
    WriteWholeFile(scratch_ + "/gate/pre_download", JsonToNetworkText(preDownload));

    std::ofstream curl(scratch_ + "/curl.txt");
    for (int i = 0; i < files_; ++i) {
      curl << "url = \"" << server.BaseUrl("cdn") << Name(i) << "\"\noutput = \"" << scratch_
           << "/curl/" << Name(i) << "\"\n";
    }
    return static_cast<bool>(curl);
  }

  std::string Launcher(const std::string& name = "") const {
    return scratch_ + "/launcher/" + name;
  }
  std::string Game() const { return scratch_ + "/game/"; }
  const std::string& scratch() const { return scratch_; }
  const std::string& nextMapText() const { return nextMapText_; }
  int files() const { return files_; }

 private:
  int files_;
  std::string scratch_;
  std::vector<size_t> sizes_;
  std::string mapText_;
  std::string nextMapText_;
};

struct ChildRun {
  double wall = 0;
  double peakBytes = 0;
  int exitCode = -1;
};

// Runs a program with its standard output to a file; wall time, peak resident memory.
ChildRun RunChild(const std::vector<std::string>& words, const std::string& output) {
  std::vector<char*> argv;
  for (const std::string& w : words) argv.push_back(const_cast<char*>(w.c_str()));
  argv.push_back(nullptr);
  ChildRun run;
  const double start = Now();
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = ::open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd >= 0) {
      dup2(fd, 1);
      dup2(fd, 2);
    }
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return run;
  run.wall = Now() - start;
  run.peakBytes = static_cast<double>(usage.ru_maxrss) * 1024.0;
  run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return run;
}

int CountLines(const std::string& path, const std::string& prefix) {
  std::ifstream in(path);
  int count = 0;
  for (std::string line; std::getline(in, line);) {
    if (line.compare(0, prefix.size(), prefix) == 0) ++count;
  }
  return count;
}

void ClearInstall(const Release& release) {
  DeleteFolderTree(release.Game());
  DeleteFolderTree(release.Launcher("update"));
  RunCommand("sync");
}

// The local check of the installed game; seconds of its hashing update.
double RunLocalCheck(ProgressCounter& counter, const Release& release, size_t& entries) {
  counter.Context().settings.UpdateEnvSettings(
      [&](EnvSettings& s) { s.gamePath = release.Game(); });
  return bench_support::RunLocalCheck(counter, entries);
}

// What an update to the next version must fetch, decided from the installed map as the
// engine decides it: the remote map's entries move into the update, and the entries that
// need nothing are freed on the way. The update's map, which the engine keeps, is freed after
// the timing.
double Decide(const Release& release, size_t& changed) {
  const double start = Now();
  VersionMap local, remote, update;
  std::string version;
  LoadVersionMapFile(release.Game() + "version_map.txt", local);
  static_cast<void>(ParseRemoteVersionMap(release.nextMapText(), remote, version));
  std::vector<std::string> deleted;
  DiffVersionMaps(local, std::move(remote), update, deleted);
  changed = update.size();
  return Now() - start;
}

// One size: its figures, and its folders with the installed game, kept for the timed phases.
struct Game {
  Figures f;
  std::unique_ptr<TempDir> scratch = std::make_unique<TempDir>();
  std::unique_ptr<Release> release;
};

// The install, curl -Z and the count of the files created; the game stays installed.
void Install(Game& game, int files, int runs, bool withStrace) {
  Figures& f = game.f;
  f.files = files;
  TempDir& scratch = *game.scratch;
  testing_support::UseDesktopFoldersBelow(scratch);
  NginxServer server;
  server.AddHost({"gate", scratch.path() + "/gate", ""});
  server.AddHost({"cdn", "", ""});
  game.release = std::make_unique<Release>(files, scratch.path());
  Release& release = *game.release;
  std::printf("== %d files: making the release\n", files);
  std::fflush(stdout);
  std::string error;
  if (!server.Start(&error) || !release.Make(server)) {
    std::fprintf(stderr, "release or nginx failed: %s\n", error.c_str());
    f.ok = false;
    return;
  }
  const std::string runner = std::string(KTN_BIN_DIR) + "/ktn-engine-run";
  const std::string log = scratch.path() + "/run.log";
  const std::vector<std::string> install = {runner,         "--folder",  release.Launcher(),
                                            "--game-check", "--timeout", "600"};
  const std::string curl =
      "rm -rf " + ShellQuote(scratch.path() + "/curl") +
      " && curl -sf --no-progress-meter -Z --parallel-max 5 --create-dirs -K " +
      ShellQuote(scratch.path() + "/curl.txt") + " 2>&1";

  f.install = 1e9;
  f.curl = 1e9;
  for (int run = 0; run < runs && f.ok; ++run) {
    ClearInstall(release);
    const ChildRun ours = RunChild(install, log);
    if (ours.exitCode != 0 || !IsRegularFile(release.Game() + "version_map.txt")) {
      std::fprintf(stderr, "install failed (exit %d), see the last lines:\n", ours.exitCode);
      RunCommand("tail -5 " + ShellQuote(log) + " >&2");
      f.ok = false;
      break;
    }
    if (ours.wall < f.install) {
      f.install = ours.wall;
      f.installMessages = CountLines(log, "msg ");
    }
    f.peakBytes = std::max(f.peakBytes, ours.peakBytes);
    const double start = Now();
    int code = -1;
    RunCommand(curl, &code);
    f.curl = std::min(f.curl, Now() - start);
    if (code != 0) f.ok = false;
    std::printf("  install %.3f s (peak %.1f MiB, %d messages), curl -Z %.3f s\n", ours.wall,
                ours.peakBytes / (1 << 20), CountLines(log, "msg "), Now() - start);
    std::fflush(stdout);
  }

  if (f.ok && withStrace) {
    ClearInstall(release);
    const std::string trace = scratch.path() + "/trace.txt";
    std::vector<std::string> traced = {
        "/usr/bin/strace",   "-f", "-qq", "--seccomp-bpf", "-e", "trace=openat,creat", "-e",
        "status=successful", "-o", trace};
    traced.insert(traced.end(), install.begin(), install.end());
    const ChildRun run = RunChild(traced, log);
    if (run.exitCode == 0) {
      int created = 0;
      std::ifstream in(trace);
      for (std::string line; std::getline(in, line);) {
        if (line.find("O_CREAT") != std::string::npos || line.find("creat(") != std::string::npos)
          ++created;
      }
      f.created = static_cast<double>(created) / files;
    }
  }

  if (!IsRegularFile(release.Game() + "version_map.txt")) f.ok = false;
  DeleteFolderTree(scratch.path() + "/curl");
}

// Reads kCoolBytes, so that what a timed run reads comes from memory at every size.
void CoolCaches() {
  static const std::vector<char> block(kCoolBytes, 1);
  unsigned sum = 0;
  for (size_t i = 0; i < block.size(); i += 64) sum += static_cast<unsigned char>(block[i]);
  // Kept, so that the reads are not left out.
  static std::atomic<unsigned> sink;
  sink.store(sum, std::memory_order_relaxed);
}

// Times the phases in turns: each runs once untimed, then as often as its runs take to add up
// to kPhaseSpan (at least runs times, at most kMaxPhaseRuns), the one furthest behind its count
// next, each run after CoolCaches.
std::vector<Timing> TimeInTurns(const std::vector<std::function<double()>>& phases, int runs) {
  std::vector<Timing> timings(phases.size());
  std::vector<size_t> wanted(phases.size());
  for (size_t i = 0; i < phases.size(); ++i) {
    CoolCaches();
    const double once = std::max(phases[i](), 1e-6);
    wanted[i] =
        static_cast<size_t>(std::clamp(std::ceil(kPhaseSpan / once), static_cast<double>(runs),
                                       static_cast<double>(std::max(runs, kMaxPhaseRuns))));
  }
  for (;;) {
    size_t next = phases.size();
    double least = 1;
    for (size_t i = 0; i < phases.size(); ++i) {
      const double done = static_cast<double>(timings[i].runs.size()) / wanted[i];
      if (done < least) {
        least = done;
        next = i;
      }
    }
    if (next == phases.size()) return timings;
    CoolCaches();
    timings[next].runs.push_back(phases[next]());
  }
}

// The local check against md5sum, then the update decision, at every size in turns.
void TimePhases(std::vector<Game>& games, int runs, ProgressCounter& counter) {
  std::vector<Game*> ready;
  for (Game& game : games) {
    if (game.f.ok) ready.push_back(&game);
  }
  // Without its map the game's files are hashed, as after a repair asked for.
  auto mapOf = [](const Game& game) { return game.release->Game() + "version_map.txt"; };
  auto asideOf = [](const Game& game) { return game.release->scratch() + "/version_map.aside"; };
  std::vector<std::function<double()>> checks;
  for (Game* game : ready) {
    std::rename(mapOf(*game).c_str(), asideOf(*game).c_str());
    checks.push_back([game, &counter] {
      size_t entries = 0;
      const double seconds = RunLocalCheck(counter, *game->release, entries);
      game->f.checkMessages = counter.messages;
      if (entries != static_cast<size_t>(game->f.files) || !counter.inOrder || counter.last != 90) {
        std::fprintf(stderr, "local check of %d files incomplete: %zu entries, last progress %d\n",
                     game->f.files, entries, static_cast<int>(counter.last));
        game->f.ok = false;
      }
      return seconds;
    });
    const std::string md5sum = "find " + ShellQuote(game->release->Game()) +
                               " -type f -name '*.bin' -print0 | xargs -0 -P8 -n 64 md5sum "
                               "> /dev/null";
    checks.push_back([game, md5sum] {
      const double start = Now();
      int code = -1;
      RunCommand(md5sum, &code);
      if (code != 0) game->f.ok = false;
      return Now() - start;
    });
  }
  const std::vector<Timing> checked = TimeInTurns(checks, runs);
  for (size_t i = 0; i < ready.size(); ++i) {
    std::rename(asideOf(*ready[i]).c_str(), mapOf(*ready[i]).c_str());
    ready[i]->f.check = checked[2 * i];
    ready[i]->f.md5sum = checked[2 * i + 1];
  }

  std::vector<std::function<double()>> decisions;
  for (Game* game : ready) {
    decisions.push_back([game] {
      size_t changed = 0;
      const double seconds = Decide(*game->release, changed);
      if (changed != static_cast<size_t>((game->f.files + 99) / 100)) {
        std::fprintf(stderr, "update decision of %d files found %zu files\n", game->f.files,
                     changed);
        game->f.ok = false;
      }
      return seconds;
    });
  }
  const std::vector<Timing> decided = TimeInTurns(decisions, runs);
  for (size_t i = 0; i < ready.size(); ++i) ready[i]->f.decide = decided[i];
}

std::string Count(int files) {
  const std::string digits = std::to_string(files);
  std::string text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::WantsHelp(argc, argv, kUsage)) return 0;
  std::vector<int> sizes = {1000, 10000, 100000};
  int runs = 3;
  bool withStrace = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--no-strace") {
      withStrace = false;
    } else if (arg == "--runs" && i + 1 < argc) {
      runs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--files" && i + 1 < argc) {
      sizes.clear();
      std::string list = argv[++i];
      for (size_t start = 0; start < list.size();) {
        size_t end = list.find(',', start);
        if (end == std::string::npos) end = list.size();
        sizes.push_back(std::max(1, std::atoi(list.substr(start, end - start).c_str())));
        start = end + 1;
      }
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  if (!getenv("TMPDIR")) setenv("TMPDIR", "/dev/shm", 1);

  std::vector<Figures> all;
  {
    LocalCheckRig rig;
    std::vector<Game> games(sizes.size());
    for (size_t i = 0; i < sizes.size(); ++i) Install(games[i], sizes[i], runs, withStrace);
    std::printf("== the local check, md5sum and the update decision at every size in turns\n");
    std::fflush(stdout);
    TimePhases(games, runs, rig.counter);
    for (const Game& game : games) all.push_back(game.f);
  }

  for (const Figures& f : all) {
    std::printf(
        "%s files: local check median %.2f ms, best %.2f ms of %zu runs; md5sum median %.2f ms, "
        "best %.2f ms of %zu; update decision median %.3f ms, best %.3f ms of %zu\n",
        Count(f.files).c_str(), f.check.Median() * 1000, f.check.Best() * 1000, f.check.runs.size(),
        f.md5sum.Median() * 1000, f.md5sum.Best() * 1000, f.md5sum.runs.size(),
        f.decide.Median() * 1000, f.decide.Best() * 1000, f.decide.runs.size());
  }
  std::printf(
      "\n| files | install | curl -Z | ratio | peak RSS | created / file | messages / file | "
      "local check | xargs -P8 md5sum | ratio | check messages / file | 1%% update decided |\n");
  for (const Figures& f : all) {
    std::printf(
        "| %s | %.3f s | %.3f s | %.2fx | %.1f MiB | %.2f | %.4f | %.4f s | %.4f s | %.2fx | "
        "%.4f | %.2f ms |%s\n",
        Count(f.files).c_str(), f.install, f.curl, f.install / f.curl, f.peakBytes / (1 << 20),
        f.created, f.installMessages / f.files, f.check.Median(), f.md5sum.Median(),
        f.check.Median() / f.md5sum.Median(), f.checkMessages / f.files, f.decide.Median() * 1000,
        f.ok ? "" : " FAILED");
  }
  bool ok = true;
  for (const Figures& f : all) ok = ok && f.ok;
  for (size_t i = 1; i < all.size(); ++i) {
    const Figures& a = all[i - 1];
    const Figures& b = all[i];
    const double tenfolds = std::log10(static_cast<double>(b.files) / a.files);
    if (tenfolds <= 0) continue;
    auto growth = [&](double before, double after) {
      return std::pow(after / before, 1.0 / tenfolds);
    };
    const std::string step = Count(a.files) + " to " + Count(b.files) + " files";
    std::printf(
        "growth per tenfold, %s: install %.2fx, peak RSS %.2fx, local check %.2fx, "
        "update decision %.2fx, messages %.2fx\n",
        step.c_str(), growth(a.install, b.install), growth(a.peakBytes, b.peakBytes),
        growth(a.check.Median(), b.check.Median()), growth(a.decide.Median(), b.decide.Median()),
        growth(a.installMessages + a.checkMessages, b.installMessages + b.checkMessages));
    const bool valid = a.ok && b.ok;
    bench::PrintSummary("scale, " + step + ": install growth per tenfold",
                        growth(a.install, b.install), kGrowthTarget, valid);
    bench::PrintSummary("scale, " + step + ": local check growth per tenfold",
                        growth(a.check.Median(), b.check.Median()), kGrowthTarget, valid);
    bench::PrintSummary("scale, " + step + ": 1% update decision growth per tenfold",
                        growth(a.decide.Median(), b.decide.Median()), kGrowthTarget, valid);
    bench::PrintSummary("scale, " + step + ": peak memory growth per tenfold",
                        growth(a.peakBytes, b.peakBytes), kGrowthTarget, valid);
  }
  if (!all.empty()) {
    const Figures& f = all.back();
    const std::string at = Count(f.files) + " files";
    bench::PrintSummary("scale, " + at + ": install / curl -Z (5 parallel)", f.install / f.curl,
                        kInstallTarget, f.ok);
    bench::PrintSummary("scale, " + at + ": local check / xargs -P8 md5sum",
                        f.check.Median() / f.md5sum.Median(), kCheckTarget, f.ok);
    bench::PrintSummary("scale, " + at + ": install peak / (64 MiB + 300 B per file)",
                        f.peakBytes / (kBaseMemory + kMemoryPerFile * f.files), 1.0, f.ok);
    bench::PrintSummary("scale, " + at + ": messages to the window per file",
                        (f.installMessages + f.checkMessages) / f.files, kMessagesPerFileTarget,
                        f.ok);
  }
  return ok ? 0 : 1;
}
