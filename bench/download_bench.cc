// Downloads one 1 GiB file and 2,000 files of 256 KiB from nginx over HTTPS on loopback
// with the launcher's download manager (ktn-fetch), with curl and with aria2c, each
// including the MD5 check of the result, and prints wall-time ratios and CPU seconds per GiB.
//
//   download_bench [--small-files N] [--big-mib M] [--runs R]   (best of R runs, default 3)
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

#include "Launcher/core/md5.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"

using namespace ktn;

using testing_support::NginxServer;
using testing_support::RunCommand;
using testing_support::TempDir;

namespace {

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

std::string FileMd5(const std::string& path) {
  std::string hex;
  int64_t count = 0;
  ComputeFileMd5(path, "", hex, count);
  return hex;
}

void Print(const char* label, const char* tool, const Run& run, double gib) {
  std::printf("%-12s %-8s %8.3f s wall  %8.3f s CPU  %7.3f CPU s/GiB  %s\n", label, tool, run.wall,
              run.cpu, run.cpu / gib, run.ok ? "ok" : "FAILED");
}

}  // namespace

int main(int argc, char** argv) {
  int smallCount = 2000;
  int bigMib = 1024;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "--small-files") smallCount = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--big-mib") bigMib = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "--runs") g_runs = std::max(1, std::atoi(argv[i + 1]));
  }
  const std::string fetch = std::string(KTN_BIN_DIR) + "/ktn-fetch";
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

  const Run oursBig = Measure(clean + "'" + fetch + "' --out '" + w + "/ours' --host '" + base +
                                  "' big.bin:" + std::to_string(bigSize) + ":" + bigMd5,
                              emptyFolders);
  const Run curlBig = Measure(clean + "curl -sf -o '" + w + "/curl/big.bin' '" + base +
                                  "big.bin' && test \"$(md5sum < '" + w +
                                  "/curl/big.bin' | cut -d' ' -f1)\" = " + bigMd5,
                              emptyFolders);
  const Run ariaBig = Measure(clean + aria2 + "--checksum=md5=" + bigMd5 + " -d '" + w +
                                  "/aria' -o big.bin '" + base + "big.bin'",
                              emptyFolders);

  const Run oursSmall = Measure(clean + "'" + fetch + "' --out '" + w + "/ours' --host '" + base +
                                    "' --list '" + w + "/ours.txt'",
                                emptyFolders);
  const Run curlSmall =
      Measure(clean + "curl -sf -K '" + w + "/curl.txt' && md5sum --quiet -c '" + w + "/sums.txt'",
              emptyFolders);
  const Run ariaSmall = Measure(clean + aria2 + "-i '" + w + "/aria.txt'", emptyFolders);

  std::printf("\n");
  Print("1 file", "manager", oursBig, bigGib);
  Print("1 file", "curl", curlBig, bigGib);
  Print("1 file", "aria2c", ariaBig, bigGib);
  Print("small files", "manager", oursSmall, smallGib);
  Print("small files", "curl", curlSmall, smallGib);
  Print("small files", "aria2c", ariaSmall, smallGib);
  const double fasterBig = std::min(curlBig.wall, ariaBig.wall);
  const double fasterSmall = std::min(curlSmall.wall, ariaSmall.wall);
  std::printf(
      "\nwall time, manager / faster tool: %d MiB file %.2fx (target <= 1.00x), "
      "small files %.2fx\n",
      bigMib, oursBig.wall / fasterBig, oursSmall.wall / fasterSmall);
  std::printf("manager / curl: %.2fx and %.2fx; manager / aria2c: %.2fx and %.2fx\n",
              oursBig.wall / curlBig.wall, oursSmall.wall / curlSmall.wall,
              oursBig.wall / ariaBig.wall, oursSmall.wall / ariaSmall.wall);
  // curl fetches the files one after the other on one kept-alive connection, so its time per
  // file is what a request costs here; a manager held back by its 2 ms tick would need
  // 2 ms per batch of five on top of that.
  std::printf(
      "small files: %.3f ms per file for the manager, %.3f ms for curl "
      "(the tick alone would add %.3f ms per file)\n",
      oursSmall.wall * 1000.0 / smallCount, curlSmall.wall * 1000.0 / smallCount, 2.0 / 5.0);
  const bool allOk =
      oursBig.ok && curlBig.ok && ariaBig.ok && oursSmall.ok && curlSmall.ok && ariaSmall.ok;
  return allOk ? 0 : 1;
}
