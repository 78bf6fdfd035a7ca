// The download manager in the shape the program runs it: a worker thread registered as Misc
// stepping the manager every 2 ms, a Main thread receiving the window messages, and a
// working folder of its own with a "save" folder for the trace.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "support/recording_window_link.h"
#include "support/temp_dir.h"

namespace testing_support {

struct FileResult {
  int userId = 0;
  int code = 0;
  std::string url;
  std::string message;
};

// Collects FileDoneCallback results from the worker thread.
class ResultLog {
 public:
  FileDoneCallback Callback() {
    return [this](int userId, int code, std::string url, std::string message) {
      std::lock_guard<std::mutex> guard(mutex_);
      results_.push_back(FileResult{userId, code, std::move(url), std::move(message)});
      changed_.notify_all();
    };
  }
  bool WaitFor(size_t count, int timeoutMs = 30000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return results_.size() >= count; });
  }
  std::vector<FileResult> Results() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return results_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<FileResult> results_;
};

class EngineHarness {
 public:
  // configure runs on Misc before Init (for example to shorten slowWindowSeconds).
  explicit EngineHarness(std::function<void(DownloadManager&)> configure = nullptr)
      : folder_(dir_.path()),
        main_(static_cast<int>(ThreadId::Main)),
        misc_(static_cast<int>(ThreadId::Misc)) {
    mkdir(dir_.Sub("save").c_str(), 0755);
    GetLauncherContext().mainWindow = 1;
    main_.Start();
    misc_.Start();
    Run([configure](DownloadManager& m) {
      if (configure) configure(m);
      m.Init();
    });
    platform::PostRepeatedTask(
        static_cast<int>(ThreadId::Misc), alive_, [] { GetDownloadManager().Step(); }, 2000);
  }
  ~EngineHarness() {
    Run([](DownloadManager& m) {
      m.Shutdown();
      m.slowWindowSeconds = 60;
      m.activeHosts.clear();
    });
    alive_.reset();
    misc_.Stop();
    main_.Stop();
    GetLauncherContext().mainWindow = 0;
  }

  // Runs f on the worker thread between two steps and waits for it.
  template <typename F>
  auto Run(F f) -> decltype(f(GetDownloadManager())) {
    using R = decltype(f(GetDownloadManager()));
    std::packaged_task<R()> task([&f] { return f(GetDownloadManager()); });
    auto future = task.get_future();
    PostTask(ThreadId::Misc, [&task] { task(); });
    return future.get();
  }

  const TempDir& dir() const { return dir_; }
  std::string Trace() const { return ReadFile(dir_.Sub("save/dltrace.log")); }
  RecordingWindowLink& link() { return link_; }

 private:
  TempDir dir_;
  ScopedWorkingFolder folder_;
  RecordingWindowLink link_;
  platform::FrameworkThread main_;
  platform::FrameworkThread misc_;
  std::shared_ptr<int> alive_ = std::make_shared<int>(0);
};

// A file of pseudo-random bytes (seeded, so two calls with one seed agree).
inline std::string RandomBytes(size_t size, uint32_t seed) {
  std::string bytes(size, '\0');
  uint64_t x = 0x9e3779b97f4a7c15ull ^ seed;
  for (size_t i = 0; i < size; i += 8) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    for (size_t k = 0; k < 8 && i + k < size; ++k) bytes[i + k] = static_cast<char>(x >> (k * 8));
  }
  return bytes;
}

inline std::string Md5Of(const std::string& bytes) {
  return Md5OfBytes(bytes.data(), bytes.size());
}

inline std::string FileMd5(const std::string& path) {
  std::string hex;
  int64_t count = 0;
  ComputeFileMd5(path, "", hex, count);
  return hex;
}

}  // namespace testing_support
