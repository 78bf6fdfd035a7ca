// Downloads one 1 GiB file and 2,000 files of 256 KiB from nginx over HTTPS on loopback
// with the launcher's download manager (ktn-fetch), with curl and with aria2c, each
// including the MD5 check of the result, and prints wall-time ratios and CPU seconds per GiB.
// The large file's download with its check is also set against the time the launcher's MD5
// alone takes over the same file in the same run: the transfer should hide behind hashing.
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "bench_report.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"

using namespace ktn;

using testing_support::FileMd5;
using testing_support::NginxServer;
using testing_support::RunCommand;
using testing_support::TempDir;

namespace {

const char kUsage[] =
    "usage: download_bench [--small-files N] [--big-mib M] [--runs R] [--fetch PATH]\n"
    "                      [--no-aria2c]\n"
    "  Downloads one M MiB file (default 1024) and N files of 256 KiB (default 2000) from nginx\n"
    "  over HTTPS on loopback with ktn-fetch, curl and aria2c, every file checked by MD5, and\n"
    "  prints the best of R runs (default 3). --fetch names another ktn-fetch to measure;\n"
    "  --no-aria2c leaves aria2c out (the summary needs only curl and the MD5).\n";

// Targets of the summary: the large download with its check at most this many times the MD5
// of the same file alone, the small files at most this share of curl's time.
constexpr double kBigTarget = 1.15;
constexpr double kSmallTarget = 0.4;

struct Run {
  double wall = 0;
  double cpu = 0;
  bool ok = false;
};

double ChildCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_CHILDREN, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

// Runs a shell command line; wall time and the CPU time of everything it started.
// The best of runs tries: other work on the machine only ever adds time.
int g_runs = 3;

Run MeasureOnce(const std::string& command, const std::string& before) {
  if (!before.empty()) RunCommand(before + " >/dev/null 2>&1");
  const double cpuBefore = ChildCpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  int code = -1;
  RunCommand(command + " >/dev/null 2>&1", &code);
  Run run;
  run.wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  run.cpu = ChildCpuSeconds() - cpuBefore;
  run.ok = code == 0;
  return run;
}

Run Measure(const std::string& command, const std::string& before = "") {
  Run best = MeasureOnce(command, before);
  for (int i = 1; i < g_runs && best.ok; ++i) {
    const Run run = MeasureOnce(command, before);
    if (!run.ok) return run;
    if (run.wall < best.wall) best = run;
  }
  return best;
}

void WriteRandomFile(const std::string& path, size_t size, uint64_t seed) {
  std::ofstream out(path, std::ios::binary);
  std::vector<uint64_t> block(1 << 17);
  uint64_t x = seed * 0x9e3779b97f4a7c15ull + 1;
  for (size_t done = 0; done < size;) {
    for (uint64_t& v : block) {
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      v = x;
    }
    const size_t n = std::min(size - done, block.size() * sizeof(uint64_t));
    out.write(reinterpret_cast<const char*>(block.data()), static_cast<std::streamsize>(n));
    done += n;
  }
}

void Print(const char* label, const char* tool, const Run& run, double gib) {
  std::printf("%-12s %-8s %8.3f s wall  %8.3f s CPU  %7.3f CPU s/GiB  %s\n", label, tool, run.wall,
              run.cpu, run.cpu / gib, run.ok ? "ok" : "FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  if (bench::WantsHelp(argc, argv, kUsage)) return 0;
  int smallCount = 2000;
  int bigMib = 1024;
  std::string fetch = std::string(KTN_BIN_DIR) + "/ktn-fetch";
  bool withAria = true;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool valued =
        arg == "--small-files" || arg == "--big-mib" || arg == "--runs" || arg == "--fetch";
    if (arg == "--no-aria2c") {
      withAria = false;
    } else if (!valued || i + 1 >= argc) {
      std::fputs(kUsage, stderr);
      return 2;
    } else if (arg == "--small-files") {
      smallCount = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--big-mib") {
      bigMib = std::clamp(std::atoi(argv[++i]), 1, 2047);
    } else if (arg == "--runs") {
      g_runs = std::max(1, std::atoi(argv[++i]));
    } else {
      fetch = argv[++i];
    }
  }
  struct stat st;
  if (stat(fetch.c_str(), &st) != 0) {
    std::fprintf(stderr, "ktn-fetch not built at %s\n", fetch.c_str());
    return 1;
  }

  NginxServer server;
  server.AddHost({"cdn", "", ""});
  const std::string root = server.ReleaseFolder();
  const size_t bigSize = static_cast<size_t>(bigMib) << 20;
  const size_t smallSize = 256 << 10;
  std::printf("making data: %d MiB file, %d files of 256 KiB\n", bigMib, smallCount);
  WriteRandomFile(root + "/big.bin", bigSize, 1);
  mkdir((root + "/small").c_str(), 0755);
  std::vector<std::string> smallMd5;
  for (int i = 0; i < smallCount; ++i) {
    const std::string path = root + "/small/f" + std::to_string(i) + ".bin";
    WriteRandomFile(path, smallSize, 100 + static_cast<uint64_t>(i));
    smallMd5.push_back(FileMd5(path));
  }
  const std::string bigMd5 = FileMd5(root + "/big.bin");
  std::string error;
  if (!server.Start(&error)) {
    std::fprintf(stderr, "nginx: %s\n", error.c_str());
    return 1;
  }
  const std::string base = server.BaseUrl("cdn");
  const std::string ca = NginxServer::CaBundlePath();
  TempDir work;
  const std::string w = work.path();

  // Lists for the three tools.
  {
    std::ofstream ours(w + "/ours.txt"), curlConfig(w + "/curl.txt"), aria(w + "/aria.txt"),
        sums(w + "/sums.txt");
    for (int i = 0; i < smallCount; ++i) {
      const std::string name = "small/f" + std::to_string(i) + ".bin";
      ours << name << ":" << smallSize << ":" << smallMd5[i] << "\n";
      curlConfig << "url = \"" << base << name << "\"\noutput = \"" << w << "/curl/" << name
                 << "\"\n";
      aria << base << name << "\n  dir=" << w << "/aria/small\n  out=f" << i
           << ".bin\n  checksum=md5=" << smallMd5[i] << "\n";
      sums << smallMd5[i] << "  " << w << "/curl/" << name << "\n";
    }
  }
  // Each run starts with empty output folders, emptied outside the measured time.
  const std::string clean = "cd '" + w + "' && ";
  const std::string emptyFolders = "rm -rf '" + w + "/ours' '" + w + "/curl' '" + w +
                                   "/aria' && mkdir -p '" + w + "/curl/small' && sync";
  const std::string aria2 =
      "aria2c -x5 -s5 -k32M --ca-certificate='" + ca +
      "' --allow-overwrite=true --auto-file-renaming=false --console-log-level=error "
      "--summary-interval=0 --download-result=hide ";

  const double bigGib = static_cast<double>(bigSize) / (1u << 30);
  const double smallGib = static_cast<double>(smallSize) * smallCount / (1u << 30);

  // One warm-up pass puts the served data into the page cache for every tool alike.
  MeasureOnce("cat '" + root + "/big.bin' > /dev/null; cat '" + root + "'/small/* > /dev/null", "");

  // The launcher's MD5 alone over the same file, from the page cache like the served copy.
  Run md5Big;
  for (int i = 0; i < g_runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const bool same = FileMd5(root + "/big.bin") == bigMd5;
    const double wall =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (i == 0 || wall < md5Big.wall) md5Big.wall = wall;
    md5Big.ok = same && (i == 0 || md5Big.ok);
  }

  const Run oursBig = Measure(clean + "'" + fetch + "' --out '" + w + "/ours' --host '" + base +
                                  "' big.bin:" + std::to_string(bigSize) + ":" + bigMd5,
                              emptyFolders);
  const Run curlBig = Measure(clean + "curl -sf -o '" + w + "/curl/big.bin' '" + base +
                                  "big.bin' && test \"$(md5sum < '" + w +
                                  "/curl/big.bin' | cut -d' ' -f1)\" = " + bigMd5,
                              emptyFolders);
  const Run ariaBig = !withAria ? Run{0, 0, true}
                                : Measure(clean + aria2 + "--checksum=md5=" + bigMd5 + " -d '" + w +
                                              "/aria' -o big.bin '" + base + "big.bin'",
                                          emptyFolders);

  const Run oursSmall = Measure(clean + "'" + fetch + "' --out '" + w + "/ours' --host '" + base +
                                    "' --list '" + w + "/ours.txt'",
                                emptyFolders);
  const Run curlSmall =
      Measure(clean + "curl -sf -K '" + w + "/curl.txt' && md5sum --quiet -c '" + w + "/sums.txt'",
              emptyFolders);
  const Run ariaSmall = !withAria
                            ? Run{0, 0, true}
                            : Measure(clean + aria2 + "-i '" + w + "/aria.txt'", emptyFolders);

  std::printf("\n");
  std::printf("%-12s %-8s %8.3f s wall  %s\n", "1 file", "MD5 only", md5Big.wall,
              md5Big.ok ? "ok" : "FAILED");
  Print("1 file", "manager", oursBig, bigGib);
  Print("1 file", "curl", curlBig, bigGib);
  if (withAria) Print("1 file", "aria2c", ariaBig, bigGib);
  Print("small files", "manager", oursSmall, smallGib);
  Print("small files", "curl", curlSmall, smallGib);
  if (withAria) Print("small files", "aria2c", ariaSmall, smallGib);
  const double fasterBig = withAria ? std::min(curlBig.wall, ariaBig.wall) : curlBig.wall;
  const double fasterSmall = withAria ? std::min(curlSmall.wall, ariaSmall.wall) : curlSmall.wall;
  std::printf(
      "\nwall time, manager / faster tool: %d MiB file %.2fx (target <= 1.00x), "
      "small files %.2fx\n",
      bigMib, oursBig.wall / fasterBig, oursSmall.wall / fasterSmall);
  std::printf("manager / curl: %.2fx and %.2fx\n", oursBig.wall / curlBig.wall,
              oursSmall.wall / curlSmall.wall);
  if (withAria) {
    std::printf("manager / aria2c: %.2fx and %.2fx\n", oursBig.wall / ariaBig.wall,
                oursSmall.wall / ariaSmall.wall);
  }
  // curl fetches the files one after the other on one kept-alive connection, so its time per
  // file is what a request costs here; a manager held back by its 2 ms tick would need
  // 2 ms per batch of five on top of that.
  std::printf(
      "small files: %.3f ms per file for the manager, %.3f ms for curl "
      "(the tick alone would add %.3f ms per file)\n",
      oursSmall.wall * 1000.0 / smallCount, curlSmall.wall * 1000.0 / smallCount, 2.0 / 5.0);
  std::printf("%d MiB file: download with its check / MD5 alone %.2fx (target <= %.2fx)\n", bigMib,
              oursBig.wall / md5Big.wall, kBigTarget);
  bench::PrintSummary("download, " + std::to_string(bigMib) + " MiB file with its MD5 / MD5 alone",
                      oursBig.wall / md5Big.wall, kBigTarget, oursBig.ok && md5Big.ok);
  bench::PrintSummary("download, " + std::to_string(smallCount) + " files of 256 KiB / curl",
                      oursSmall.wall / curlSmall.wall, kSmallTarget, oursSmall.ok && curlSmall.ok);
  const bool allOk = md5Big.ok && oursBig.ok && curlBig.ok && ariaBig.ok && oursSmall.ok &&
                     curlSmall.ok && ariaSmall.ok;
  return allOk ? 0 : 1;
}
