// Applies the same patches with the streaming patcher, the in-memory patcher and Debian's
// bspatch, each in a child process, and prints wall time and peak resident memory with
// their ratios to bspatch.
//
//   patch_bench [--runs N] [--sizes MiB,MiB,...] [--no-bsdiff] [--work FOLDER]
//
// Each size gets a synthetic patch (many runs of copied data with sparse changes, inserted
// blocks and moves, written in both forms); the first size also gets a patch made by bsdiff
// from two files (slow to make: about 45 s for 64 MiB). Every output is checked against
// the expected new file.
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

namespace {

constexpr int64_t kMiB = 1 << 20;

struct Options {
  int runs = 3;
  std::vector<int64_t> sizesMiB = {64, 512};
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
  void Fill(std::string& s, size_t from, size_t n) {
    for (size_t i = 0; i < n; i += 8) {
      uint64_t v = Next();
      std::memcpy(&s[from + i], &v, std::min<size_t>(8, n - i));
    }
  }
};

std::string Integer(int64_t value) {
  uint64_t magnitude = value < 0 ? uint64_t(-value) : uint64_t(value);
  std::string out(8, '\0');
  for (int i = 0; i < 8; ++i) out[i] = static_cast<char>(magnitude >> (8 * i));
  if (value < 0) out[7] = static_cast<char>(out[7] | 0x80);
  return out;
}

bool WriteAll(const std::string& path, const std::string& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  return out.good();
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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

// Old file, expected new file and a patch in the launcher's form, built from a random edit
// script: copied runs with sparse changes, inserted blocks, skipped and moved regions.
void MakeSyntheticPatch(int64_t size, uint64_t seed, double minRun, double maxRun,
                        const std::string& oldPath, const std::string& newPath,
                        const std::string& patchPath) {
  Random rng{seed};
  std::string old(size, '\0');
  rng.Fill(old, 0, old.size());
  std::string control, diff, extra, now;
  now.reserve(size + size / 8);
  diff.reserve(size);
  int64_t oldPosition = 0;
  while (static_cast<int64_t>(now.size()) < size) {
    // Run lengths spread evenly over the orders of magnitude from minRun to maxRun.
    const double scale = (rng.Next() % 1000000) / 1e6;
    int64_t x = static_cast<int64_t>(minRun * std::pow(maxRun / minRun, scale));
    x = std::min({x, size - oldPosition, size - static_cast<int64_t>(now.size())});
    int64_t y = rng.Between(0, 3) == 0 ? rng.Between(1, 65536) : 0;
    size_t d = diff.size();
    diff.append(x, '\0');
    for (int64_t i = rng.Between(0, 4095); i < x; i += rng.Between(1, 8192))
      diff[d + i] = static_cast<char>(rng.Next() | 1);
    for (int64_t i = 0; i < x; ++i)
      now.push_back(static_cast<char>(old[oldPosition + i] + diff[d + i]));
    size_t e = extra.size();
    extra.resize(e + y);
    rng.Fill(extra, e, y);
    now.append(extra, e, y);
    // Mostly go on with a small gap; sometimes jump anywhere (a moved block).
    int64_t next = rng.Between(0, 9) == 0
                       ? rng.Between(0, size - 1)
                       : std::min(oldPosition + x + rng.Between(0, 4096), size - 1);
    control += Integer(x) + Integer(y) + Integer(next - oldPosition - x);
    oldPosition = next;
  }
  std::string content = "BSDIFN40" + Integer(control.size()) + Integer(diff.size()) +
                        Integer(now.size()) + control + diff + extra;
  uLongf compressedSize = compressBound(content.size());
  std::string compressed(compressedSize, '\0');
  compress2(reinterpret_cast<Bytef*>(compressed.data()), &compressedSize,
            reinterpret_cast<const Bytef*>(content.data()), content.size(), Z_DEFAULT_COMPRESSION);
  compressed.resize(compressedSize);
  std::string head(8, '\0');
  for (int i = 0; i < 4; ++i) {
    head[i] = static_cast<char>(content.size() >> (8 * i));
    head[4 + i] = static_cast<char>(compressedSize >> (8 * i));
  }
  WriteAll(oldPath, old);
  WriteAll(newPath, now);
  WriteAll(patchPath, head + compressed);
}

// Two files for bsdiff: scattered byte changes and inserted blocks.
void MakeEditedFiles(int64_t size, uint64_t seed, const std::string& oldPath,
                     const std::string& newPath) {
  Random rng{seed};
  std::string old(size, '\0');
  rng.Fill(old, 0, old.size());
  std::string now = old;
  for (int i = 0; i < 2000; ++i) now[rng.Between(0, size - 1)] ^= 0x5A;
  for (int i = 0; i < 50; ++i) {
    std::string block(rng.Between(100, 50000), '\0');
    rng.Fill(block, 0, block.size());
    now.insert(rng.Between(0, now.size()), block);
  }
  WriteAll(oldPath, old);
  WriteAll(newPath, now);
}

struct Measure {
  double seconds = 1e30;
  long rssKiB = 0;
  bool ok = true;
};

struct PatchCase {
  std::string name, oldPath, newPath, ours, bsdiff;
};

// False when a tool failed or wrote a wrong file.
bool Bench(const PatchCase& c, const Options& o, const std::string& ktnPatch) {
  const std::string expected = ReadAll(c.newPath);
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
  for (int run = 0; run < o.runs; ++run) {
    for (Tool& t : tools) {
      std::filesystem::remove(out);
      double seconds = 0;
      long rss = 0;
      int code = Run(t.argv, &seconds, &rss);
      t.m.seconds = std::min(t.m.seconds, seconds);
      t.m.rssKiB = std::max(t.m.rssKiB, rss);
      if (code != 0 || (run == 0 && ReadAll(out) != expected)) t.m.ok = false;
    }
  }
  std::filesystem::remove(out);
  const double patchMiB = static_cast<double>(std::filesystem::file_size(c.ours)) / kMiB;
  std::ifstream head(c.ours, std::ios::binary);
  unsigned char stored[4] = {};
  head.read(reinterpret_cast<char*>(stored), 4);
  const double contentMiB =
      (stored[0] | stored[1] << 8 | stored[2] << 16 | uint32_t(stored[3]) << 24) / double(kMiB);
  std::printf("\n%s: new file %.1f MiB, patch %.2f MiB (%.1f MiB decompressed), best of %d\n",
              c.name.c_str(), double(expected.size()) / kMiB, patchMiB, contentMiB, o.runs);
  std::printf("  %-10s %9s %11s %10s %10s  %s\n", "tool", "time (s)", "peak (MiB)", "time ratio",
              "peak ratio", "output");
  for (const Tool& t : tools) {
    std::printf("  %-10s %9.3f %11.1f %10.2f %10.2f  %s\n", t.name, t.m.seconds,
                t.m.rssKiB / 1024.0, t.m.seconds / tools[0].m.seconds,
                double(t.m.rssKiB) / tools[0].m.rssKiB, t.m.ok ? "identical" : "WRONG OR FAILED");
  }
  std::printf("  streaming peak minus the patch (compressed and decompressed): %.1f MiB\n",
              tools[1].m.rssKiB / 1024.0 - patchMiB - contentMiB);
  return std::all_of(std::begin(tools), std::end(tools), [](const Tool& t) { return t.m.ok; });
}

std::string ExecutableFolder() {
  std::error_code ec;
  return std::filesystem::read_symlink("/proc/self/exe", ec).parent_path().string();
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--runs" && i + 1 < argc) {
      o.runs = std::max(1, std::atoi(argv[++i]));
    } else if (a == "--sizes" && i + 1 < argc) {
      o.sizesMiB.clear();
      for (char* p = std::strtok(argv[++i], ","); p; p = std::strtok(nullptr, ","))
        o.sizesMiB.push_back(std::max(1L, std::atol(p)));
    } else if (a == "--no-bsdiff") {
      o.withBsdiff = false;
    } else if (a == "--work" && i + 1 < argc) {
      o.work = argv[++i];
    } else {
      std::fprintf(stderr, "usage: %s [--runs N] [--sizes MiB,...] [--no-bsdiff] [--work FOLDER]\n",
                   argv[0]);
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
  auto measure = [&](const PatchCase& c) {
    if (!Bench(c, o, ktnPatch)) status = 1;
    std::fflush(stdout);
    for (const std::string& f : {c.oldPath, c.newPath, c.ours, c.bsdiff})
      std::filesystem::remove(f);
  };
  const std::string base = o.work + "/case";
  const PatchCase files{"", base + ".old", base + ".new", base + ".patch", base + ".bsdiff"};
  for (size_t i = 0; i < o.sizesMiB.size(); ++i) {
    const int64_t size = o.sizesMiB[i] * kMiB;
    const std::string sizeText = std::to_string(o.sizesMiB[i]) + " MiB, ";
    if (i == 0 && o.withBsdiff) {
      PatchCase c = files;
      c.name = sizeText + "made by bsdiff";
      MakeEditedFiles(size, 7 + i, c.oldPath, c.newPath);
      if (Run({"bsdiff", c.oldPath, c.newPath, c.bsdiff}) != 0 ||
          Run({"python3", makePatch, "--convert", c.bsdiff, c.ours}) != 0) {
        std::fprintf(stderr, "bsdiff or the converter failed\n");
        return 1;
      }
      measure(c);
    }
    // Short runs stress the per-run work; long runs fill the two chunk buffers.
    const struct {
      const char* name;
      double minRun, maxRun;
    } flavours[] = {{"synthetic, runs of 16 B to 1 MiB", 16, kMiB},
                    {"synthetic, runs of 1 to 256 MiB", kMiB, 256.0 * kMiB}};
    for (const auto& f : flavours) {
      PatchCase c = files;
      c.name = sizeText + f.name;
      MakeSyntheticPatch(size, 1000 + i, f.minRun, f.maxRun, c.oldPath, c.newPath, c.ours);
      if (Run({"python3", makePatch, "--to-bsdiff", c.ours, c.bsdiff}) != 0) {
        std::fprintf(stderr, "the converter failed\n");
        return 1;
      }
      measure(c);
    }
  }
  if (ownWork) std::filesystem::remove_all(o.work);
  return status;
}
