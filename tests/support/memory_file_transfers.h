// File transfers that fetch from a MemoryTransport's store, so that one Serve serves a
// document and a file alike. On a step each queued file is fetched whole (or the parts its
// resume file names) over the host policy's transfer hosts and written to its path as the
// ranged transfers write it: the folders created, the bytes counted through the statistics,
// the MD5 checked, and a failed try moved on over the tries of each host. Nothing runs while
// paused. Each fetch is logged.
//
// It stands in for the transfers' outcome, not for their core: ranges, buffers, hashing
// while receiving and the speed cap are the ranged transfers' own, and tested there.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/transfer/file_transfers.h"
#include "support/memory_transport.h"

namespace testing_support {

struct MemoryFetch {
  std::string url;  // as asked, with its query
  std::string path;
  std::string range;  // the bytes asked for, "<first>-<last>"
};

class MemoryFileTransfers : public ktn::FileTransfers {
 public:
  MemoryFileTransfers(MemoryTransport& store, const ktn::FileTransferParts& parts);

  // The fetches so far; with a url, only those of it (its query left out).
  std::vector<MemoryFetch> Fetches(const std::string& url = "") const;
  void ClearFetches();
  // The files queued and not yet done.
  size_t QueuedFiles() const { return queue_.size(); }

  void Init(int64_t connectTimeoutMs, int64_t slowWindowMs, int64_t loadWindowUs,
            const std::string& tracePath) override;
  void Shutdown() override {}
  void DownloadFile(const std::string& url, const std::string& path, const std::string& md5,
                    int size, ktn::FileDoneCallback doneCallback,
                    ktn::TransferProgressCallback progressCallback, int userId, int tryIndex,
                    int hostIndex) override;
  void Step() override;
  void CancelAll() override;
  void Pause() override { paused_ = true; }
  void Resume() override { paused_ = false; }
  bool IsPaused() const override { return paused_; }
  void SetPausedFlag(bool paused) override { paused_ = paused; }
  void SetCapLimit(int64_t bytesPerSecond) override { capLimit_ = bytesPerSecond; }
  int64_t CapLimit() const override { return capLimit_; }
  void SetTriesPerHost(int tries) override { triesPerHost_ = tries; }
  void SetCacheBusting(bool on) override { cacheBusting_ = on; }
  bool CacheBusting() const override { return cacheBusting_; }
  void AppendTrace(const std::string&) const override {}
  bool HasTasks() const override { return !queue_.empty(); }
  uint32_t TickNow() const override { return tickNow_; }
  size_t RunningCount() const override { return running_; }

 private:
  struct File {
    std::string url;
    std::string path;
    std::string md5;
    int size = 0;
    ktn::FileDoneCallback doneCallback;
    ktn::TransferProgressCallback progressCallback;
    int userId = 0;
    int tryIndex = 0;
    int hostIndex = 0;
    // The host order of the file's tries, fixed at its first.
    std::vector<std::string> hosts;
    // The bytes still missing, first and last inclusive.
    std::vector<ktn::PartEntry> missing;
  };

  // One try of the file: done, queued again for its next try, or failed.
  void Fetch(File file);
  // The next try (after triesPerHost on one host, the next host); true while one is left.
  bool Advance(File& file) const;
  void Finish(File& file, int code, const std::string& message);

  MemoryTransport& store_;
  ktn::HostPolicy& hosts_;
  ktn::TransferStatistics& statistics_;
  const std::atomic<bool>& engineRunning_;
  std::atomic<bool> paused_{false};
  int64_t capLimit_ = 0;
  int triesPerHost_ = 3;
  bool cacheBusting_ = false;
  uint32_t tickNow_ = 0;
  size_t running_ = 0;
  // Counts CancelAll calls, so that a step notices one made by a callback.
  uint64_t cancels_ = 0;
  std::deque<File> queue_;
  mutable std::mutex logMutex_;
  std::vector<MemoryFetch> fetches_;
};

}  // namespace testing_support
