// Downloads files with the launcher's download manager, the way the update does: every file
// queued in one batch, the manager stepped every 2 ms on the worker thread.
//
//   ktn-fetch [--limit KBPS] --out FOLDER --host URL [--host URL...] NAME:SIZE:MD5...
//   ktn-fetch ... --list FILE   (one NAME:SIZE:MD5 per line)
//
// Names are paths relative to each host and to FOLDER. Prints one line per file,
// "NAME CODE MESSAGE", and exits 0 when every file arrived with code 0.
#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "Launcher/core/name_checks.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/transfer/download_manager.h"

using namespace ktn;

namespace {

// Turns the arguments into a list of file specs, has a worker thread download them all, and prints
// the results once the last one is in. The main thread only parses, waits and prints; the download
// manager is touched solely by closures posted to Misc. Each completion callback stores its line
// and raises a shared counter under a mutex, and the main thread sleeps until that counter equals
// the number of files. Only then may stepping end, the manager shut down and the worker stop, in
// that order.
struct FileSpec {
  std::string name;
  int size = 0;
  std::string md5;
};

bool ParseSpec(const std::string& text, FileSpec& spec) {
  // Splitting from the right lets a name contain colons: "a:b:10:" gives name "a:b", size 10 and
  // an empty MD5.
  const size_t last = text.rfind(':');
  if (last == std::string::npos) return false;
  const size_t middle = text.rfind(':', last - 1);
  if (middle == std::string::npos || middle == 0) return false;
  spec.name = text.substr(0, middle);
  spec.md5 = text.substr(last + 1);
  char* end = nullptr;
  const long size = std::strtol(text.c_str() + middle + 1, &end, 10);
  // The number must end exactly at the last colon, so "12x" is refused, and the upper bound keeps
  // the cast to int from overflowing.
  if (end != text.c_str() + last || size < 0 || size > 2147483647L) return false;
  spec.size = static_cast<int>(size);
  return IsSafeRelativeName(spec.name) && (spec.md5.empty() || IsMd5Text(spec.md5));
}

class Worker : public platform::FrameworkThread {
 public:
  Worker() : platform::FrameworkThread(static_cast<int>(ThreadId::Misc)) {}
};

int Usage() {
  std::fprintf(stderr,
               "usage: ktn-fetch [--limit KBPS] --out FOLDER --host URL... "
               "(NAME:SIZE:MD5... | --list FILE)\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  curl_global_init(CURL_GLOBAL_ALL);
  std::vector<std::string> hosts;
  std::vector<FileSpec> files;
  std::string out;
  int limit = 0;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if ((arg == "--host" || arg == "--out" || arg == "--limit" || arg == "--list") &&
        i + 1 < argc) {
      const std::string value = argv[++i];
      if (arg == "--host") {
        hosts.push_back(value);
      } else if (arg == "--out") {
        out = value;
      } else if (arg == "--limit") {
        limit = std::atoi(value.c_str());
      } else {
        std::ifstream in(value);
        std::string line;
        while (std::getline(in, line)) {
          if (line.empty()) continue;
          FileSpec spec;
          if (!ParseSpec(line, spec)) return Usage();
          files.push_back(spec);
        }
      }
      continue;
    }
    FileSpec spec;
    if (!ParseSpec(arg, spec)) return Usage();
    files.push_back(spec);
  }
  if (out.empty() || hosts.empty() || files.empty()) return Usage();

  TransferOptions options;
  if (limit > 0) options.speedLimits[0] = SpeedLimitOfSetting(limit);

  std::mutex mutex;
  std::condition_variable done;
  size_t finished = 0;
  bool allOk = true;
  std::vector<std::string> lines(files.size());

  // Declared before the worker, so that the worker has ended when it goes.
  DownloadManager manager;
  Worker worker;
  worker.Start();
  auto alive = std::make_shared<int>(0);
  PostTask(ThreadId::Misc, [&] {
    manager.Init(options);
    manager.SetContentHosts(hosts);
    manager.CancelAll(DownloadMode::Normal);
    manager.ResetSpeedStats();
    int64_t total = 0;
    for (size_t i = 0; i < files.size(); ++i) {
      std::string path;
      JoinUnderBase(out, files[i].name, path);
      total += files[i].size;
      manager.FetchFromContent(
          files[i].name, path, files[i].md5, files[i].size,
          [&, i](int, int code, std::string, std::string message) {
            std::lock_guard<std::mutex> guard(mutex);
            lines[i] = files[i].name + " " + std::to_string(code) + " " + message;
            if (code != 0) allOk = false;
            ++finished;
            done.notify_all();
          },
          nullptr, static_cast<int>(i));
    }
    manager.StartBatch(total);
    platform::PostRepeatedTask(
        static_cast<int>(ThreadId::Misc), alive, [&manager] { manager.Step(); }, 2000);
  });
  {
    std::unique_lock<std::mutex> lock(mutex);
    done.wait(lock, [&] { return finished == files.size(); });
  }
  alive.reset();
  PostTask(ThreadId::Misc, [&manager] { manager.Shutdown(); });
  worker.Stop();
  for (const std::string& line : lines) std::printf("%s\n", line.c_str());
  return allOk ? 0 : 1;
}
