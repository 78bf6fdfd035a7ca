// The background file transfers as the download manager drives them: files queued with
// their MD5 and size, stepped on the transfers' thread, paused, capped and cancelled. The
// product's are the ranged transfers over libcurl's multi interface (RangedTransfers); the
// engine's state tests put one that serves from memory in their place.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace ktn {

class HostPolicy;
class TransferStatistics;

// What file transfers work with, all owned by the download manager: the hosts they take,
// the statistics they count into and the flag that ends them.
struct FileTransferParts {
  HostPolicy& hosts;
  TransferStatistics& statistics;
  const std::atomic<bool>& running;
};

// Moves a file's part to its next try: after triesPerHost tries on one host, the first try of
// the next of hostCount hosts. True while a host is left for it.
inline bool AdvanceToNextTry(int& tryIndex, int& hostIndex, int triesPerHost, size_t hostCount) {
  tryIndex += 1;
  if (tryIndex >= triesPerHost) {
    tryIndex = 0;
    hostIndex += 1;
  }
  return hostIndex < static_cast<int>(hostCount);
}

class FileTransfers {
 public:
  virtual ~FileTransfers() = default;

  // The durations of the rules and the trace file (emptied; "" writes none).
  virtual void Init(int64_t connectTimeoutMs, int64_t slowWindowMs, int64_t loadWindowUs,
                    const std::string& tracePath) = 0;
  virtual void Shutdown() = 0;

  // Queues a file download over the host policy's transfer hosts, starting at the given try
  // of the given host; the result (a DownloadResult code) arrives through doneCallback,
  // possibly before this returns. The callbacks are the FileDoneCallback and the
  // TransferProgressCallback of the ranged transfers. A file done with code 0 is left as its
  // check leaves it (LeaveAsChecked): the apply step places it without reading it again.
  virtual void DownloadFile(
      const std::string& url, const std::string& path, const std::string& md5, int size,
      std::function<void(int userId, int code, std::string url, std::string message)> doneCallback,
      std::function<void(int userId, double speed)> progressCallback, int userId, int tryIndex,
      int hostIndex) = 0;
  // Drives the transfers; one call takes a bounded time.
  virtual void Step() = 0;
  // Every transfer cancelled without its callback, the statistics cleared, the pause ended.
  virtual void CancelAll() = 0;
  virtual void Pause() = 0;
  virtual void Resume() = 0;
  // Any thread.
  virtual bool IsPaused() const = 0;
  // The paused flag alone, without pausing a transfer.
  virtual void SetPausedFlag(bool paused) = 0;
  // The limit in bytes per second of all transfers together; 0 is none.
  virtual void SetCapLimit(int64_t bytesPerSecond) = 0;
  virtual int64_t CapLimit() const = 0;
  // How many tries each host gets before the next one.
  virtual void SetTriesPerHost(int tries) = 0;
  // Requests carry "?t=<tick>" so that no cache on the way serves an old copy.
  virtual void SetCacheBusting(bool on) = 0;
  virtual bool CacheBusting() const = 0;
  virtual void AppendTrace(const std::string& line) const = 0;

  // A file queued or running.
  virtual bool HasTasks() const = 0;
  // The tick of the current step, which the statistics count their seconds by.
  virtual uint32_t TickNow() const = 0;
  // The transfers running at once now, which the speed estimate adds up.
  virtual size_t RunningCount() const = 0;
};

}  // namespace ktn
