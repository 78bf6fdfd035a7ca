// The figures of a download batch: its bytes, the speed samples and their estimate, the
// lowest and highest speed, and the telemetry and download record made of them.
//
// Threads: the transfers' thread only.
#pragma once

#include <cstdint>
#include <deque>
#include <string>

#include "Launcher/engine/transfer/transfer_events.h"

namespace ktn {

class TransferStatistics {
 public:
  explicit TransferStatistics(const TransferEvents& events) : events_(events) {}

  // A new batch of total bytes starts now.
  void StartBatch(int64_t total);
  // No batch: no bytes, no samples, and the first figures of the next one due at once.
  void Clear();
  void ClearBytes();
  void ClearSamples() { speedSamples_.clear(); }

  int64_t TotalBytes() const { return totalBytes_; }
  int64_t DownloadedBytes() const { return downloadedBytes_; }
  // Bytes received (or taken back when count is negative); never below 0.
  void AddDownloaded(int64_t count);
  // Counts bytes already on disk as received, and as the record's bytes.
  void AddReceivedBytes(int64_t count, bool paused, uint32_t tickNow);
  // Tells bytesChanged at most once a second and when the total is reached.
  void PostBytesMessage(bool paused, uint32_t tickNow);

  // One transfer's average speed; once a second (not while paused) the estimate of the
  // batch, for running transfers together, bounded by capLimit when there is one.
  void AddSpeedSample(double speed, bool paused, uint32_t tickNow, size_t running,
                      int64_t capLimit);
  void ResetSpeedStats();
  // The path of the transfer that reported progress last, where the lowest speed is placed.
  void NoteProgressPath(const std::string& path) { lastProgressPath_ = path; }
  void ReportProgressStats(const std::string& reason);
  void ReportDownloadStats(const std::string& actionId, const std::string& actionName,
                           bool onlyWhenMoving);
  // events.readRecord, or an empty record without it.
  DownloadRecord ReadRecord() const;

  int64_t CurrentSpeed() const { return currentSpeed_; }
  int64_t LowestSpeed() const { return lowestSpeed_; }
  int64_t HighestSpeed() const { return highestSpeed_; }
  const std::string& LowestSpeedLocation() const { return lowestSpeedLocation_; }
  const std::deque<double>& SpeedSamples() const { return speedSamples_; }

  static constexpr int64_t kNoLowestSpeed = 100000000000;

 private:
  const TransferEvents& events_;
  int64_t totalBytes_ = 0;
  int64_t downloadedBytes_ = 0;
  int64_t currentSpeed_ = 0;
  int64_t lowestSpeed_ = kNoLowestSpeed;
  int64_t highestSpeed_ = 0;
  int64_t bytesAtLastSample_ = 0;
  std::string lowestSpeedLocation_;
  std::string lastProgressPath_;
  uint32_t lastBytesMessageTick_ = 0;
  std::deque<double> speedSamples_;
  uint32_t lastSpeedTick_ = 0;
  uint32_t startTick_ = 0;
};

}  // namespace ktn
