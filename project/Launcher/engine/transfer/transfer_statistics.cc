#include "Launcher/engine/transfer/transfer_statistics.h"

#include <algorithm>
#include <cstdio>

#include "Platform/base/clock.h"

namespace ktn {

namespace {

std::string Format3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

void TransferStatistics::StartBatch(int64_t total) {
  totalBytes_ = total;
  startTick_ = platform::TickCount32();
}

void TransferStatistics::Clear() {
  ClearBytes();
  speedSamples_.clear();
  // The first figures of the next download are due at once, also in a machine's first second.
  const uint32_t now = platform::TickCount32();
  lastBytesMessageTick_ = platform::TicksBefore(now, 1000);
  lastSpeedTick_ = platform::TicksBefore(now, 1000);
  ResetSpeedStats();
}

void TransferStatistics::ClearBytes() {
  totalBytes_ = 0;
  downloadedBytes_ = 0;
}

void TransferStatistics::AddDownloaded(int64_t count) {
  downloadedBytes_ = std::max<int64_t>(0, downloadedBytes_ + count);
}

void TransferStatistics::AddReceivedBytes(int64_t count, bool paused, uint32_t tickNow) {
  AddDownloaded(count);
  DownloadRecord record = ReadRecord();
  record.bytes = static_cast<uint64_t>(downloadedBytes_);
  if (events_.writeRecord) events_.writeRecord(record);
  PostBytesMessage(paused, tickNow);
}

void TransferStatistics::PostBytesMessage(bool paused, uint32_t tickNow) {
  if (paused) return;
  if (platform::TicksSince(lastBytesMessageTick_, tickNow) >= 1000 ||
      downloadedBytes_ >= totalBytes_) {
    lastBytesMessageTick_ = tickNow;
    if (events_.bytesChanged) events_.bytesChanged(totalBytes_, downloadedBytes_);
  }
}

DownloadRecord TransferStatistics::ReadRecord() const {
  return events_.readRecord ? events_.readRecord() : DownloadRecord();
}

void TransferStatistics::AddSpeedSample(double speed, bool paused, uint32_t tickNow, size_t running,
                                        int64_t capLimit) {
  speedSamples_.push_back(speed);
  while (speedSamples_.size() > 60) speedSamples_.pop_front();
  if (paused) return;
  if (platform::TicksSince(lastSpeedTick_, tickNow) < 1000) return;
  lastSpeedTick_ = tickNow;

  int64_t sum = 0;
  for (double sample : speedSamples_) sum += static_cast<int64_t>(sample);
  const int64_t average = sum / static_cast<int64_t>(speedSamples_.size());
  int64_t estimate = average * static_cast<int64_t>(std::max<size_t>(1, running));
  // Each sample averages one transfer since its start, which a fresh transfer's first blocks
  // make far too high; the speed limit bounds the whole batch.
  if (capLimit > 0) estimate = std::min(estimate, capLimit);
  const int64_t remaining = totalBytes_ >= downloadedBytes_ && estimate > 0
                                ? (totalBytes_ - downloadedBytes_) / estimate
                                : 0;
  currentSpeed_ = estimate;
  if (estimate < lowestSpeed_ && speedSamples_.size() > 30) {
    lowestSpeed_ = estimate;
    lowestSpeedLocation_ = lastProgressPath_;
  }
  if (estimate > highestSpeed_) highestSpeed_ = estimate;
  bytesAtLastSample_ = downloadedBytes_;
  if (events_.speedChanged) events_.speedChanged(remaining, estimate);
}

void TransferStatistics::ResetSpeedStats() {
  currentSpeed_ = 0;
  lowestSpeed_ = kNoLowestSpeed;
  highestSpeed_ = 0;
  lowestSpeedLocation_.clear();
  bytesAtLastSample_ = 0;
  startTick_ = platform::TickCount32();
}

void TransferStatistics::ReportProgressStats(const std::string& reason) {
  if (currentSpeed_ <= 0) return;
  const auto seconds = static_cast<uint32_t>(
      static_cast<float>(platform::TicksSince(startTick_, platform::TickCount32())) * 0.001f);
  const int64_t bytes = bytesAtLastSample_ - static_cast<int64_t>(ReadRecord().bytes);
  const double average =
      seconds != 0 ? static_cast<double>(bytes) / seconds : static_cast<double>(currentSpeed_);
  const std::string speed = Format3(average / 1048576.0);
  const std::string size = Format3(static_cast<double>(bytes) / 1073741824.0);
  if (events_.launcherEvent) events_.launcherEvent("", speed, size, reason, "", true);
}

void TransferStatistics::ReportDownloadStats(const std::string& actionId,
                                             const std::string& actionName, bool onlyWhenMoving) {
  if (currentSpeed_ <= 0 && onlyWhenMoving) return;
  const auto seconds = static_cast<int64_t>(
      static_cast<float>(platform::TicksSince(startTick_, platform::TickCount32())) * 0.001f);
  DownloadRecord record = ReadRecord();
  const int64_t bytes = bytesAtLastSample_ - static_cast<int64_t>(record.bytes);
  const double average = seconds > 0 ? static_cast<double>(bytes) / static_cast<double>(seconds)
                                     : static_cast<double>(currentSpeed_);
  const std::string speed = Format3(average / 1048576.0);
  const std::string size = Format3(static_cast<double>(bytes) / 1073741824.0);
  const std::string secondsText = std::to_string(static_cast<int>(seconds));
  record.speed = average > 0 ? static_cast<uint64_t>(average) : 0;
  record.bytes = bytesAtLastSample_ > 0 ? static_cast<uint64_t>(bytesAtLastSample_) : 0;
  record.seconds += seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
  if (events_.writeRecord) events_.writeRecord(record);
  if (events_.launcherDetailEvent) events_.launcherDetailEvent(actionId, speed, size, secondsText);
  if (events_.activityCallback) events_.activityCallback(actionName, speed, size, secondsText);
}

}  // namespace ktn
