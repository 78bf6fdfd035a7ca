// The download manager in the shape the program runs it: a worker thread registered as Misc
// stepping the manager every 2 ms, a record of the manager's events, and a working folder of
// its own with a "save" folder for the trace.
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
#include <utility>
#include <vector>

#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "support/just_booted.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"

namespace testing_support {

using namespace ktn;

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

// One event of TransferEvents: "bytes" (total, downloaded), "speed" (seconds left, speed) or
// "pause" (1 paused, 0 resumed).
struct TransferEvent {
  std::string kind;
  int64_t first = 0;
  int64_t second = 0;
};

// Records the manager's byte, speed and pause events as they are told on Misc.
class TransferEventLog {
 public:
  void Install(TransferEvents& events) {
    events.bytesChanged = [this](int64_t total, int64_t done) { Add({"bytes", total, done}); };
    events.speedChanged = [this](int64_t left, int64_t speed) { Add({"speed", left, speed}); };
    events.pauseChanged = [this](bool paused) { Add({"pause", paused ? 1 : 0, 0}); };
  }
  bool WaitFor(const std::string& kind, int timeoutMs = 5000) {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
      for (const TransferEvent& e : events_)
        if (e.kind == kind) return true;
      return false;
    });
  }
  std::vector<TransferEvent> Events() const {
    std::lock_guard<std::mutex> guard(mutex_);
    return events_;
  }
  void Clear() {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.clear();
  }

 private:
  void Add(TransferEvent e) {
    std::lock_guard<std::mutex> guard(mutex_);
    events_.push_back(std::move(e));
    changed_.notify_all();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<TransferEvent> events_;
};

class TransferHarness {
 public:
  using Configure = std::function<void(DownloadManager&, TransferOptions&)>;

  // configure runs on Misc before Init (for example to shorten a rule's duration or to set a
  // speed limit).
  explicit TransferHarness(Configure configure = nullptr)
      : TransferHarness(static_cast<DownloadManager*>(nullptr), std::move(configure)) {}
  // Drives manager instead of a manager of its own: for a test whose engine owns it.
  explicit TransferHarness(DownloadManager& manager, Configure configure = nullptr)
      : TransferHarness(&manager, std::move(configure)) {}
  ~TransferHarness() {
    // The events went to this harness's log: a manager that outlives the harness tells it
    // no more.
    Run([](DownloadManager& m) {
      m.Shutdown();
      m.Events() = TransferEvents();
    });
    alive_.reset();
    misc_.Stop();
  }

  // Runs f on the worker thread between two steps and waits for it.
  template <typename F>
  auto Run(F f) -> decltype(f(std::declval<DownloadManager&>())) {
    using R = decltype(f(std::declval<DownloadManager&>()));
    std::packaged_task<R()> task([this, &f] { return f(manager_); });
    auto future = task.get_future();
    PostTask(ThreadId::Misc, [&task] { task(); });
    return future.get();
  }

  const TempDir& dir() const { return dir_; }
  std::string Trace() const { return ReadFile(dir_.Sub("save/dltrace.log")); }
  TransferEventLog& events() { return events_; }
  // The manager it drives; only what may be called from any thread is for the test's thread,
  // the rest goes through Run.
  DownloadManager& manager() { return manager_; }

 private:
  TransferHarness(DownloadManager* manager, Configure configure)
      : folder_(dir_.path()),
        owned_(manager ? nullptr : std::make_unique<DownloadManager>()),
        manager_(manager ? *manager : *owned_),
        misc_(static_cast<int>(ThreadId::Misc)) {
    mkdir(dir_.Sub("save").c_str(), 0755);
    StartClockJustBooted();
    misc_.Start();
    Run([this, configure](DownloadManager& m) {
      TransferOptions options;
      options.tracePath = dir_.Sub("save/dltrace.log");
      if (configure) configure(m, options);
      events_.Install(m.Events());
      m.Init(options);
    });
    platform::PostRepeatedTask(
        static_cast<int>(ThreadId::Misc), alive_, [this] { manager_.Step(); }, 2000);
  }

  TempDir dir_;
  ScopedWorkingFolder folder_;
  TransferEventLog events_;
  // The harness's own manager unless it was given one; it goes after misc_ stops stepping it
  // and before events_, which it tells.
  std::unique_ptr<DownloadManager> owned_;
  DownloadManager& manager_;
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

}  // namespace testing_support
