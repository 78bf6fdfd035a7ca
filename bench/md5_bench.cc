// File hashing throughput of ComputeFileMd5 against md5sum on the same data in one run:
// one 1 GiB file and a folder of 20,000 small files, warm cache for both, best of three.
// Usage: md5_bench [scratch folder]   (default $TMPDIR, else /tmp)
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/md5.h"
#include "bench_report.h"

using namespace ktn;

namespace {

// Hashed in full once per round; the big-file check also compares the reported byte count with
// this value.
constexpr int64_t kBigFileBytes = int64_t{1} << 30;
constexpr int kSmallFiles = 20000;
constexpr int kRounds = 3;
// The lowest accepted speed relative to md5sum. The summary rows use its inverse as a time limit,
// 1 / 0.95 = 1.053.
constexpr double kTarget = 0.95;

// Owns the scratch folder and deletes it on every return from main. The path stays empty until
// mkdtemp succeeds, so a failed start deletes nothing.
struct Scratch {
  std::string path;
  ~Scratch() {
    if (!path.empty()) DeleteFolderTree(path);
  }
};

// Xorshift step that advances the caller's state. A state of zero would stay zero for good, so
// seeds must be nonzero.
uint64_t NextRandom(uint64_t& s) {
  s ^= s << 13;
  s ^= s >> 7;
  s ^= s << 17;
  return s;
}

bool WriteRandomFile(const std::string& path, int64_t size, uint64_t seed) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  // 2^17 words of 8 bytes make 1 MiB per write, so the big file takes 1024 writes. The last write
  // is cut to what is left.
  std::vector<uint64_t> chunk(1 << 17);
  bool ok = true;
  for (int64_t left = size; ok && left > 0;) {
    for (uint64_t& word : chunk) word = NextRandom(seed);
    size_t n = static_cast<size_t>(std::min<int64_t>(left, chunk.size() * sizeof(uint64_t)));
    // A short write counts as a failure and ends the loop.
    ok = write(fd, chunk.data(), n) == static_cast<ssize_t>(n);
    left -= static_cast<int64_t>(n);
  }
  // close comes first in the condition so that the descriptor is released even after a failed
  // write.
  return close(fd) == 0 && ok;
}

double Seconds(const std::function<bool()>& run, bool& ok) {
  auto start = std::chrono::steady_clock::now();
  // run() stands first so that it executes even when an earlier run failed. Once false, ok stays
  // false.
  ok = run() && ok;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Best of kRounds after one untimed warm-up run.
double BestSeconds(const std::function<bool()>& run, bool& ok) {
  Seconds(run, ok);
  double best = 1e300;
  for (int i = 0; i < kRounds; ++i) best = std::min(best, Seconds(run, ok));
  return best;
}

// Returns the command's standard output, or an empty string when it cannot start or exits nonzero.
// Callers treat empty as failure.
std::string Capture(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  char buffer[1 << 16];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
  return pclose(pipe) == 0 ? out : std::string();
}

// md5sum's digests, one per line, in the order of the list.
std::vector<std::string> Md5sumDigests(const std::string& output) {
  std::vector<std::string> digests;
  for (size_t at = 0; at < output.size();) {
    size_t end = output.find('\n', at);
    if (end == std::string::npos) end = output.size();
    // An md5sum line starts with 32 hex digits; the file name after them is dropped.
    digests.push_back(output.substr(at, 32));
    at = end + 1;
  }
  return digests;
}

void Report(const char* what, double bytes, double ours, double theirs) {
  // Relative speed, so higher is better: 1.9 s for md5sum against 2.0 s here gives 0.95, which
  // just meets the target.
  double ratio = theirs / ours;
  std::printf("%-22s ours %8.3f s %8.1f MB/s | md5sum %8.3f s %8.1f MB/s | ratio %.3f -> %s\n",
              what, ours, bytes / ours / 1e6, theirs, bytes / theirs / 1e6, ratio,
              ratio >= kTarget ? "meets 0.95x" : "BELOW 0.95x");
}

}  // namespace

const char kUsage[] =
    "usage: md5_bench [SCRATCH FOLDER]\n"
    "  ComputeFileMd5 against md5sum on one 1 GiB file and 20,000 small files (scratch folder\n"
    "  default $TMPDIR, else /tmp), warm cache, best of three.\n";

int main(int argc, char** argv) {
  if (bench::WantsHelp(argc, argv, kUsage)) return 0;
  const char* base = argc > 1 ? argv[1] : std::getenv("TMPDIR");
  std::string pattern = std::string(base && *base ? base : "/tmp") + "/md5-bench-XXXXXX";
  Scratch scratch;
  if (!mkdtemp(pattern.data())) {
    std::perror("mkdtemp");
    return 2;
  }
  scratch.path = pattern;

  std::string big = scratch.path + "/big.bin";
  std::string folder = scratch.path + "/small";
  std::printf("preparing %s ...\n", scratch.path.c_str());
  if (!WriteRandomFile(big, kBigFileBytes, 0x9e3779b97f4a7c15ull)) {
    std::fprintf(stderr, "cannot write %s\n", big.c_str());
    return 2;
  }
  std::vector<std::string> files;
  int64_t small_bytes = 0;
  for (int i = 0; i < kSmallFiles; ++i) {
    std::string sub = folder + "/d" + std::to_string(i / 1000);
    if (i % 1000 == 0) CreateDirectories(sub);
    std::string path = sub + "/f" + std::to_string(i) + ".dat";
    // Sizes run from 64 to 16447 bytes and jump about from file to file: i = 3 gives 64 + 23757 %
    // 16384 = 7437.
    int64_t size = 64 + (i * 7919) % 16384;
    // The seed is i + 1 because file 0 would otherwise start the generator at zero.
    if (!WriteRandomFile(path, size, i + 1)) return 2;
    files.push_back(path);
    small_bytes += size;
  }
  std::string list_file = scratch.path + "/list0";
  {
    std::string list;
    // Each name ends in a NUL byte, as xargs -0 expects. The character adds that byte, whereas the
    // string literal "\0" would append nothing.
    for (const std::string& f : files) list += f + '\0';
    if (!WriteWholeFile(list_file, list)) return 2;
  }

  bool ok = true;
  std::string big_reference = Md5sumDigests(Capture("md5sum '" + big + "'")).at(0);
  std::string hex;
  int64_t count = 0;
  double ours_big = BestSeconds(
      [&] { return ComputeFileMd5(big, big_reference, hex, count) && count == kBigFileBytes; }, ok);
  double md5sum_big = BestSeconds([&] { return !Capture("md5sum '" + big + "'").empty(); }, ok);

  // xargs may split the list over several md5sum calls, but without -P they run one after another,
  // so digests keep the list's order.
  std::string xargs = "xargs -0 md5sum < '" + list_file + "'";
  std::vector<std::string> references = Md5sumDigests(Capture(xargs));
  // Digests are paired with files by index, so the counts must match before any comparison.
  if (references.size() != files.size()) {
    std::fprintf(stderr, "md5sum listed %zu digests for %zu files\n", references.size(),
                 files.size());
    return 2;
  }
  double ours_small = BestSeconds(
      [&] {
        // The call precedes && all so that a mismatch does not skip the remaining files and
        // shorten the timed work.
        bool all = true;
        for (size_t i = 0; i < files.size(); ++i)
          all = ComputeFileMd5(files[i], references[i], hex, count) && all;
        return all;
      },
      ok);
  double md5sum_small = BestSeconds([&] { return !Capture(xargs).empty(); }, ok);

  // Times are reported only when every run succeeded, warm-ups included, so the summary rows need
  // no validity flag.
  if (!ok) {
    std::fprintf(stderr, "a digest differed from md5sum's or a run failed\n");
    return 1;
  }
  std::printf("digests agree with md5sum (1 GiB file and %d small files)\n", kSmallFiles);
  Report("1 GiB file", static_cast<double>(kBigFileBytes), ours_big, md5sum_big);
  Report("20000 small files", static_cast<double>(small_bytes), ours_small, md5sum_small);
  // As time ratios, so that every row of the table is "at most".
  bench::PrintSummary("MD5, 1 GiB file: time / md5sum", ours_big / md5sum_big, 1.0 / kTarget);
  bench::PrintSummary("MD5, 20000 small files: time / md5sum", ours_small / md5sum_small,
                      1.0 / kTarget);
  return 0;
}
