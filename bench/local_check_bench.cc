// The game-phase local check against md5sum on the same folder in one run: 5,000 files of
// 2 GiB in all, warm cache for both, best of three. The local check hashes the folder inside
// one PrepareState::Update and posts its progress to Main in order, once per step of the
// figure; the reference is `find -type f | xargs -P8 md5sum`, with at most 64 files per
// md5sum so that all eight lanes work (without -n, xargs packs the 5,000 names into two or
// three calls).
// Usage: local_check_bench [scratch folder]   (default $TMPDIR, else /tmp)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/states/parallel_hashing.h"
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "bench_report.h"
#include "progress_counter.h"

using namespace ktn;

namespace {

constexpr int kFiles = 5000;
constexpr int64_t kTotalBytes = int64_t{2} << 30;
constexpr int kRounds = 3;
constexpr double kTarget = 1.2;

struct Scratch {
  std::string path;
  ~Scratch() {
    if (!path.empty()) DeleteFolderTree(path);
  }
};

using bench_support::LocalCheckRig;
using bench_support::ProgressCounter;
using bench_support::RunLocalCheck;

bool WriteGameFolder(const std::string& folder) {
  // Sizes from a quarter to seven quarters of the mean, spread over 50 sub-folders.
  const int64_t mean = kTotalBytes / kFiles;
  std::vector<char> block(static_cast<size_t>(mean * 2));
  uint64_t seed = 0x9e3779b97f4a7c15ull;
  for (char& c : block) {
    seed = seed * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(seed >> 56);
  }
  int64_t written = 0;
  for (int i = 0; i < kFiles; ++i) {
    const int64_t size = i + 1 == kFiles
                             ? kTotalBytes - written
                             : mean / 4 + (static_cast<int64_t>(i) * 7919) % (mean * 3 / 2);
    const std::string sub = folder + "/data" + std::to_string(i % 50);
    CreateDirectories(sub);
    const std::string path = sub + "/file" + std::to_string(i) + ".bin";
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return false;
    int64_t left = size;
    while (left > 0) {
      const size_t n =
          static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(block.size())));
      const size_t offset = static_cast<size_t>(i * 131) % (block.size() - n + 1);
      if (::write(fd, block.data() + offset, n) != static_cast<ssize_t>(n)) {
        ::close(fd);
        return false;
      }
      left -= static_cast<int64_t>(n);
    }
    ::close(fd);
    written += size;
  }
  return true;
}

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

double RunMd5sum(const std::string& folder) {
  const std::string command =
      "find '" + folder + "' -type f -print0 | xargs -0 -P8 -n 64 md5sum > /dev/null";
  const auto start = std::chrono::steady_clock::now();
  const int rc = std::system(command.c_str());
  const double s = Seconds(std::chrono::steady_clock::now() - start);
  return rc == 0 ? s : -1.0;
}

}  // namespace

const char kUsage[] =
    "usage: local_check_bench [SCRATCH FOLDER]\n"
    "  The local check of a generated game folder against md5sum -P8 over the same files\n"
    "  (scratch folder default $TMPDIR, else /tmp), best of three.\n";

int main(int argc, char** argv) {
  if (bench::WantsHelp(argc, argv, kUsage)) return 0;
  std::string base = argc > 1 ? argv[1] : (getenv("TMPDIR") ? getenv("TMPDIR") : "/tmp");
  Scratch scratch;
  std::string pattern = base + "/local_check_bench.XXXXXX";
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 1;
  }
  scratch.path = pattern;
  const std::string game = scratch.path + "/game";
  std::printf("writing %d files, %.2f GiB, into %s\n", kFiles,
              static_cast<double>(kTotalBytes) / (1 << 30), game.c_str());
  if (!WriteGameFolder(game)) {
    std::perror("writing the game folder");
    return 1;
  }

  LocalCheckRig rig;
  rig.context.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = game; });
  ProgressCounter& counter = rig.counter;

  // Warm the cache for both.
  size_t entries = 0;
  RunMd5sum(game);
  RunLocalCheck(counter, entries);

  double best = 1e9, bestReference = 1e9;
  for (int round = 0; round < kRounds; ++round) {
    const double ours = RunLocalCheck(counter, entries);
    const double reference = RunMd5sum(game);
    if (reference < 0) {
      std::fprintf(stderr, "md5sum failed\n");
      return 1;
    }
    std::printf(
        "round %d: local check %.3f s (%d progress messages, %zu entries), md5sum -P8 "
        "%.3f s\n",
        round + 1, ours, counter.progress.load(), entries, reference);
    best = std::min(best, ours);
    bestReference = std::min(bestReference, reference);
  }
  // One message per step of the figure (0 to 90), never one per file.
  const bool complete = counter.progress > 0 && counter.progress <= 91 && counter.inOrder &&
                        counter.last == 90 && entries == static_cast<size_t>(kFiles);
  const double ratio = best / bestReference;
  std::printf("local check %.3f s (%.0f MiB/s, %d hashing threads), md5sum -P8 %.3f s\n", best,
              static_cast<double>(kTotalBytes) / (1 << 20) / best, HashingThreadCount(kFiles),
              bestReference);
  std::printf("ratio local check / md5sum: %.2f (target at most %.1f)%s\n", ratio, kTarget,
              complete ? "" : "  -- progress or map incomplete");

  bench::PrintSummary("local check / md5sum -P8", ratio, kTarget, complete);
  return complete && ratio <= kTarget ? 0 : 2;
}
