// Applies the same patches with the streaming patcher, the in-memory patcher and Debian's
// bspatch, each in a child process, and prints wall time and peak resident memory with
// their ratios to bspatch. Beside them zlib alone inflates each patch's stream, the least
// any patcher of this format can take.
//
// Each size gets two synthetic patches (many runs of copied data with sparse changes,
// inserted blocks and moves): one of short runs, one of runs up to 256 MiB. The first size
// also gets a patch made by bsdiff from two files (slow to make: about 45 s for 64 MiB, and
// bsdiff needs about 9 GB for 512 MiB). Every output is checked byte for byte against the
// expected new file. The data is written to files as it is made, so the benchmark itself
// stays small: a child's peak then counts its own memory only.
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "support/patch_integer.h"

namespace {

using testing_support::PatchInteger;

constexpr int64_t kMiB = 1 << 20;
// The streaming patcher's limit: its few buffers of 1 MiB and the program, plus the
// compressed patch.
constexpr double kStreamingLimitMiB = 32;
// The streaming patcher's time to zlib's alone on the same stream: the adding and writing
// must hide behind the inflating.
constexpr double kInflateLimit = 1.3;

constexpr char kUsage[] =
    "usage: patch_bench [--runs N] [--sizes MiB,MiB,...] [--no-bsdiff] [--work FOLDER]\n"
    "  Patches made for each size (default 64,512,1536; sizes stop below 2048) are applied\n"
    "  by the streaming and the in-memory patcher and by bspatch, best of N runs (3); zlib\n"
    "  alone inflates each patch's stream beside them.\n"
    "  --no-bsdiff leaves out the patch made by bsdiff for the first size.\n";

struct Options {
  int runs = 3;
  std::vector<int64_t> sizesMiB = {64, 512, 1536};
  bool withBsdiff = true;
  std::string work;
};

// A fast, seeded byte source.
struct Random {
  uint64_t state;
  uint64_t Next() {
    state ^= state << 13;
    state ^= state >> 7;
    state ^= state << 17;
    return state;
  }
  int64_t Between(int64_t low, int64_t high) {
    return low + static_cast<int64_t>(Next() % static_cast<uint64_t>(high - low + 1));
  }
  void Fill(uint8_t* out, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
      uint64_t v = Next();
      std::memcpy(out + i, &v, std::min<size_t>(8, n - i));
    }
  }
};

// The old file's bytes, computed from their offset, so that runs copied from anywhere in it
// need no copy of it in memory.
void OldBytes(uint64_t seed, int64_t from, int64_t n, uint8_t* out) {
  for (int64_t i = 0; i < n;) {
    const int64_t word = (from + i) / 8;
    uint64_t v = (seed + static_cast<uint64_t>(word)) * 0x9e3779b97f4a7c15ull;
    v ^= v >> 29;
    v *= 0xbf58476d1ce4e5b9ull;
    v ^= v >> 32;
    const int64_t skip = (from + i) % 8;
    const int64_t take = std::min<int64_t>(8 - skip, n - i);
    std::memcpy(out + i, reinterpret_cast<const uint8_t*>(&v) + skip, static_cast<size_t>(take));
    i += take;
  }
}

bool WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return out.good();
}

bool SameFiles(const std::string& a, const std::string& b) {
  std::ifstream x(a, std::ios::binary), y(b, std::ios::binary);
  if (!x || !y) return false;
  std::vector<char> p(4 * kMiB), q(4 * kMiB);
  for (;;) {
    x.read(p.data(), static_cast<std::streamsize>(p.size()));
    y.read(q.data(), static_cast<std::streamsize>(q.size()));
    if (x.gcount() != y.gcount() || std::memcmp(p.data(), q.data(), x.gcount()) != 0) return false;
    if (x.gcount() == 0) return true;
  }
}

int Run(const std::vector<std::string>& argv, double* seconds = nullptr,
        long* maxRssKiB = nullptr) {
  auto start = std::chrono::steady_clock::now();
  pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  if (seconds)
    *seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (maxRssKiB) *maxRssKiB = usage.ru_maxrss;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// One triple of the edit script and the data that goes with it: the positions and values
// of the diff bytes that are not zero, and the extra bytes.
struct Edit {
  int64_t oldPosition, x, y, z;
  std::vector<std::pair<int64_t, uint8_t>> changes;
  std::vector<uint8_t> extra;
};

// Replays the same random edit script for a seed: copied runs with sparse changes, inserted
// blocks, skipped and moved regions, until the new file has size bytes.
template <typename Visit>
void WalkEdits(int64_t size, uint64_t seed, double minRun, double maxRun, Visit visit) {
  Random rng{seed};
  Edit e;
  int64_t made = 0;
  int64_t oldPosition = 0;
  while (made < size) {
    // Run lengths spread evenly over the orders of magnitude from minRun to maxRun.
    const double scale = (rng.Next() % 1000000) / 1e6;
    int64_t x = static_cast<int64_t>(minRun * std::pow(maxRun / minRun, scale));
    x = std::min({x, size - oldPosition, size - made});
    const int64_t y = rng.Between(0, 3) == 0 ? rng.Between(1, 65536) : 0;
    e.changes.clear();
    for (int64_t i = rng.Between(0, 4095); i < x; i += rng.Between(1, 8192))
      e.changes.push_back({i, static_cast<uint8_t>(rng.Next() | 1)});
    e.extra.resize(static_cast<size_t>(y));
    rng.Fill(e.extra.data(), e.extra.size());
    // Mostly go on with a small gap; sometimes jump anywhere (a moved block).
    const int64_t next = rng.Between(0, 9) == 0
                             ? rng.Between(0, size - 1)
                             : std::min(oldPosition + x + rng.Between(0, 4096), size - 1);
    e.oldPosition = oldPosition;
    e.x = x;
    e.y = y;
    e.z = next - oldPosition - x;
    visit(e);
    made += x + y;
    oldPosition = next;
  }
}

// Feeds bytes to one zlib stream written to a file after the patch's 8-byte head.
class PatchWriter {
 public:
  PatchWriter(const std::string& path, int64_t contentLength)
      : out_(path, std::ios::binary | std::ios::trunc), buffer_(kMiB) {
    deflateInit(&stream_, Z_DEFAULT_COMPRESSION);
    const uint32_t length = static_cast<uint32_t>(contentLength);
    out_.write(reinterpret_cast<const char*>(&length), 4);
    out_.write("\0\0\0\0", 4);
  }
  void Add(const void* data, int64_t n, int flush = Z_NO_FLUSH) {
    stream_.next_in = static_cast<Bytef*>(const_cast<void*>(data));
    stream_.avail_in = static_cast<uInt>(n);
    do {
      stream_.next_out = buffer_.data();
      stream_.avail_out = static_cast<uInt>(buffer_.size());
      deflate(&stream_, flush);
      out_.write(reinterpret_cast<const char*>(buffer_.data()),
                 static_cast<std::streamsize>(buffer_.size() - stream_.avail_out));
    } while (stream_.avail_out == 0 || (flush == Z_FINISH && stream_.avail_in > 0));
  }
  bool Finish() {
    Add(nullptr, 0, Z_FINISH);
    const uint32_t compressed = static_cast<uint32_t>(stream_.total_out);
    deflateEnd(&stream_);
    out_.seekp(4);
    out_.write(reinterpret_cast<const char*>(&compressed), 4);
    out_.close();
    return !out_.fail();
  }

 private:
  std::ofstream out_;
  std::vector<uint8_t> buffer_;
  z_stream stream_{};
};

// Old file, expected new file and a patch in the launcher's form, from one edit script
// replayed three times (the control block comes first in the patch, but is known only once
// the script has run; the extra block comes after the whole diff block).
bool MakeSyntheticPatch(int64_t size, uint64_t seed, double minRun, double maxRun,
                        const std::string& oldPath, const std::string& newPath,
                        const std::string& patchPath) {
  std::vector<uint8_t> buffer(4 * kMiB), old(4 * kMiB);
  {
    std::ofstream out(oldPath, std::ios::binary | std::ios::trunc);
    for (int64_t at = 0; at < size; at += static_cast<int64_t>(buffer.size())) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), size - at);
      OldBytes(seed, at, n, buffer.data());
      out.write(reinterpret_cast<const char*>(buffer.data()), n);
    }
    if (!out) return false;
  }
  std::string control;
  int64_t diffLength = 0, extraLength = 0;
  WalkEdits(size, seed, minRun, maxRun, [&](const Edit& e) {
    control += PatchInteger(e.x) + PatchInteger(e.y) + PatchInteger(e.z);
    diffLength += e.x;
    extraLength += e.y;
  });
  const std::string head = "BSDIFN40" + PatchInteger(static_cast<int64_t>(control.size())) +
                           PatchInteger(diffLength) + PatchInteger(size);
  PatchWriter patch(patchPath,
                    static_cast<int64_t>(head.size() + control.size()) + diffLength + extraLength);
  patch.Add(head.data(), static_cast<int64_t>(head.size()));
  patch.Add(control.data(), static_cast<int64_t>(control.size()));
  std::ofstream now(newPath, std::ios::binary | std::ios::trunc);
  WalkEdits(size, seed, minRun, maxRun, [&](const Edit& e) {
    size_t change = 0;
    for (int64_t at = 0; at < e.x; at += static_cast<int64_t>(buffer.size())) {
      const int64_t n = std::min<int64_t>(static_cast<int64_t>(buffer.size()), e.x - at);
      std::fill(buffer.begin(), buffer.begin() + n, 0);
      for (; change < e.changes.size() && e.changes[change].first < at + n; ++change)
        buffer[static_cast<size_t>(e.changes[change].first - at)] = e.changes[change].second;
      patch.Add(buffer.data(), n);
      OldBytes(seed, e.oldPosition + at, n, old.data());
      for (int64_t i = 0; i < n; ++i) old[i] = static_cast<uint8_t>(old[i] + buffer[i]);
      now.write(reinterpret_cast<const char*>(old.data()), n);
    }
    now.write(reinterpret_cast<const char*>(e.extra.data()),
              static_cast<std::streamsize>(e.extra.size()));
  });
  WalkEdits(size, seed, minRun, maxRun, [&](const Edit& e) {
    patch.Add(e.extra.data(), static_cast<int64_t>(e.extra.size()));
  });
  now.close();
  return patch.Finish() && !now.fail();
}

// Two files for bsdiff: scattered byte changes and inserted blocks.
bool MakeEditedFiles(int64_t size, uint64_t seed, const std::string& oldPath,
                     const std::string& newPath) {
  Random rng{seed};
  std::string old(size, '\0');
  rng.Fill(reinterpret_cast<uint8_t*>(old.data()), old.size());
  std::string now = old;
  for (int i = 0; i < 2000; ++i) now[rng.Between(0, size - 1)] ^= 0x5A;
  for (int i = 0; i < 50; ++i) {
    std::string block(rng.Between(100, 50000), '\0');
    rng.Fill(reinterpret_cast<uint8_t*>(block.data()), block.size());
    now.insert(rng.Between(0, now.size()), block);
  }
  return WriteAll(oldPath, old) && WriteAll(newPath, now);
}

// zlib alone on the patch's stream: read in pieces of 1 MiB and inflated into a 1 MiB buffer
// whose output is dropped. Seconds, or a negative value when the stream does not inflate.
double InflateAlone(const std::string& patchPath) {
  const auto start = std::chrono::steady_clock::now();
  std::ifstream in(patchPath, std::ios::binary);
  in.seekg(8);
  std::vector<char> input(kMiB);
  std::vector<Bytef> output(kMiB);
  z_stream stream{};
  if (inflateInit(&stream) != Z_OK) return -1;
  int z = Z_OK;
  while (z == Z_OK && in.read(input.data(), kMiB).gcount() > 0) {
    stream.next_in = reinterpret_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(in.gcount());
    while (z == Z_OK && stream.avail_in > 0) {
      stream.next_out = output.data();
      stream.avail_out = static_cast<uInt>(output.size());
      z = inflate(&stream, Z_NO_FLUSH);
    }
  }
  inflateEnd(&stream);
  if (z != Z_STREAM_END) return -1;
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

struct Measure {
  double seconds = 1e30;
  long rssKiB = 0;
  bool ok = true;
};

struct PatchCase {
  std::string name, oldPath, newPath, ours, bsdiff;
};

// False when a tool failed or wrote a wrong file. The figures of the last case measured for
// the largest size go to the summary.
bool Bench(const PatchCase& c, const Options& o, const std::string& ktnPatch, bool summarise) {
  const std::string out = c.newPath + ".out";
  struct Tool {
    const char* name;
    std::vector<std::string> argv;
    Measure m;
  } tools[] = {
      {"bspatch", {"bspatch", c.oldPath, out, c.bsdiff}, {}},
      {"streaming", {ktnPatch, "streaming", c.oldPath, out, c.ours}, {}},
      {"in-memory", {ktnPatch, "memory", c.oldPath, out, c.ours}, {}},
  };
  double inflateSeconds = 1e30;
  for (int run = 0; run < o.runs; ++run) {
    const double inflated = InflateAlone(c.ours);
    if (inflated < 0) return false;
    inflateSeconds = std::min(inflateSeconds, inflated);
    for (Tool& t : tools) {
      std::filesystem::remove(out);
      double seconds = 0;
      long rss = 0;
      int code = Run(t.argv, &seconds, &rss);
      t.m.seconds = std::min(t.m.seconds, seconds);
      t.m.rssKiB = std::max(t.m.rssKiB, rss);
      if (code != 0 || (run == 0 && !SameFiles(out, c.newPath))) t.m.ok = false;
    }
  }
  std::filesystem::remove(out);
  const double newMiB = static_cast<double>(std::filesystem::file_size(c.newPath)) / kMiB;
  const double patchMiB = static_cast<double>(std::filesystem::file_size(c.ours)) / kMiB;
  std::ifstream head(c.ours, std::ios::binary);
  unsigned char stored[4] = {};
  head.read(reinterpret_cast<char*>(stored), 4);
  const double contentMiB =
      (stored[0] | stored[1] << 8 | stored[2] << 16 | uint32_t(stored[3]) << 24) / double(kMiB);
  std::printf("\n%s: new file %.1f MiB, patch %.2f MiB (%.1f MiB decompressed), best of %d\n",
              c.name.c_str(), newMiB, patchMiB, contentMiB, o.runs);
  std::printf("  %-10s %9s %11s %10s %10s  %s\n", "tool", "time (s)", "peak (MiB)", "time ratio",
              "peak ratio", "output");
  for (const Tool& t : tools) {
    std::printf("  %-10s %9.3f %11.1f %10.2f %10.2f  %s\n", t.name, t.m.seconds,
                t.m.rssKiB / 1024.0, t.m.seconds / tools[0].m.seconds,
                double(t.m.rssKiB) / tools[0].m.rssKiB, t.m.ok ? "identical" : "WRONG OR FAILED");
  }
  const double streamingMiB = tools[1].m.rssKiB / 1024.0;
  const double limitMiB = kStreamingLimitMiB + patchMiB;
  const double toInflate = tools[1].m.seconds / inflateSeconds;
  std::printf("  zlib inflate alone %.3f s; streaming / inflate alone %.2f, limit %.1f\n",
              inflateSeconds, toInflate, kInflateLimit);
  std::printf("  streaming peak %.1f MiB, limit %.0f MiB plus the compressed patch = %.1f MiB\n",
              streamingMiB, kStreamingLimitMiB, limitMiB);
  if (summarise) {
    bench::PrintSummary("streaming patch, " + c.name + ": time / bspatch",
                        tools[1].m.seconds / tools[0].m.seconds, 1.0);
    bench::PrintSummary("streaming patch, " + c.name + ": time / zlib inflate alone", toInflate,
                        kInflateLimit);
    bench::PrintSummary("streaming patch, " + c.name + ": peak / (32 MiB + patch)",
                        streamingMiB / limitMiB, 1.0);
  }
  return std::all_of(std::begin(tools), std::end(tools), [](const Tool& t) { return t.m.ok; });
}

std::string ExecutableFolder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::WantsHelp(argc, argv, kUsage)) return 0;
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--sizes" && i + 1 < argc) {
      o.sizesMiB.clear();
      for (char* p = std::strtok(argv[++i], ","); p; p = std::strtok(nullptr, ","))
        o.sizesMiB.push_back(std::clamp(std::atol(p), 1L, 2047L));
    } else if (a == "--no-bsdiff") {
      o.withBsdiff = false;
    } else if (a == "--work" && i + 1 < argc) {
      o.work = argv[++i];
    } else {
      std::fputs(kUsage, stderr);
      return 2;
    }
  }
  const std::string binFolder = ExecutableFolder() + "/../bin";
  const std::string ktnPatch = binFolder + "/ktn-patch";
  // The converter lives in the source tree, beside this file's folder.
  const std::string makePatch =
      std::filesystem::path(__FILE__).parent_path().parent_path().string() +
      "/tools/make-patch/make_patch.py";
  if (!std::filesystem::exists(ktnPatch) || !std::filesystem::exists(makePatch)) {
    std::fprintf(stderr, "missing %s or %s\n", ktnPatch.c_str(), makePatch.c_str());
    return 1;
  }
  bool ownWork = o.work.empty();
  if (ownWork) {
    std::string pattern = (std::filesystem::temp_directory_path() / "patch-bench-XXXXXX").string();
    if (!mkdtemp(pattern.data())) return 1;
    o.work = pattern;
  }
  std::printf("patch benchmark in %s (ratios are to bspatch; peak is ru_maxrss of the child)\n",
              o.work.c_str());
  int status = 0;
  const std::string base = o.work + "/case";
  const PatchCase files{"", base + ".old", base + ".new", base + ".patch", base + ".bsdiff"};
  const int64_t largest = *std::max_element(o.sizesMiB.begin(), o.sizesMiB.end());
  auto measure = [&](const PatchCase& c, bool summarise) {
    if (!Bench(c, o, ktnPatch, summarise)) status = 1;
    std::fflush(stdout);
    for (const std::string& f : {c.oldPath, c.newPath, c.ours, c.bsdiff})
      std::filesystem::remove(f);
  };
  for (size_t i = 0; i < o.sizesMiB.size(); ++i) {
    const int64_t size = o.sizesMiB[i] * kMiB;
    const std::string sizeText = std::to_string(o.sizesMiB[i]) + " MiB, ";
    if (i == 0 && o.withBsdiff) {
      PatchCase c = files;
      c.name = sizeText + "made by bsdiff";
      if (!MakeEditedFiles(size, 7 + i, c.oldPath, c.newPath) ||
          Run({"bsdiff", c.oldPath, c.newPath, c.bsdiff}) != 0 ||
          Run({"python3", makePatch, "--convert", c.bsdiff, c.ours}) != 0) {
        std::fprintf(stderr, "bsdiff or the converter failed\n");
        return 1;
      }
      measure(c, false);
    }
    // Short runs stress the per-run work; long runs are the usual update of a large file,
    // few bytes changed.
    const struct {
      const char* name;
      double minRun, maxRun;
    } flavours[] = {{"short runs of 16 B to 1 MiB", 16, kMiB},
                    {"long runs of 1 to 256 MiB", kMiB, 256.0 * kMiB}};
    for (const auto& f : flavours) {
      PatchCase c = files;
      c.name = sizeText + f.name;
      if (!MakeSyntheticPatch(size, 1000 + i, f.minRun, f.maxRun, c.oldPath, c.newPath, c.ours) ||
          Run({"python3", makePatch, "--to-bsdiff", c.ours, c.bsdiff}) != 0) {
        std::fprintf(stderr, "making the patch or converting it failed\n");
        return 1;
      }
      measure(c, o.sizesMiB[i] == largest);
    }
  }
  if (ownWork) std::filesystem::remove_all(o.work);
  return status;
}
