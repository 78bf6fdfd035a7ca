// Speed limits, pause and resume, the speed and download statistics, and the trace file.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/clock.h"
#include "Platform/base/fd_io.h"

namespace ktn {

namespace {

std::string Format3(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.3f", value);
  return text;
}

}  // namespace

int64_t SpeedLimitOfSetting(int32_t kilobytesPerSecond) {
  return static_cast<int64_t>(kilobytesPerSecond) * 1024;
}

void DownloadManager::SetSpeedLimit(DownloadMode which, int64_t bytesPerSecond) {
  speedLimits[static_cast<int>(which)] = bytesPerSecond;
  if (which != mode) return;
  receiveCap.SetLimit(bytesPerSecond);
  speedSamples.clear();
}

DownloadRecord DownloadManager::ReadRecord() const {
  return events.readRecord ? events.readRecord() : DownloadRecord();
}

void DownloadManager::PauseAll() {
  paused = true;
  for (const auto& task : runningTasks) {
    task->pausedDuringTry = true;
    if (task->handle) curl_easy_pause(task->handle, CURLPAUSE_ALL);
  }
  if (events.pauseChanged) events.pauseChanged(true);
  // Must come before ReportDownloadStats, which passes a new byte count to writeRecord; this
  // report subtracts the recorded count from its own.
  ReportProgressStats("pause");
  ReportDownloadStats("15", "click_launch_pause_game", true);
}

void DownloadManager::ResumeAll() {
  // Cleared before the transfers continue, since curl_easy_pause can deliver held data to the
  // write callback before it returns.
  paused = false;
  for (const auto& task : runningTasks) {
    task->rateHeld = false;
    task->frontierHeld = false;
    // Restarts the slow-speed window, so time spent paused doesn't count against the transfer.
    task->slowWindowStartUs = 0;
    if (task->handle) curl_easy_pause(task->handle, CURLPAUSE_CONT);
  }
  ResetSpeedStats();
  if (events.launcherDetailEvent) events.launcherDetailEvent("16", "", "", "");
  if (events.activityCallback) {
    events.activityCallback("click_launch_continue_download_game", "", "", "");
  }
  if (events.pauseChanged) events.pauseChanged(false);
}

int ProgressCallback(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  DownloadManager& manager = GetDownloadManager();
  // Ends the transfer promptly once the engine stops.
  if (!manager.running) return 1;
  auto* task = static_cast<DownloadTask*>(userData);
  if (!task || !task->handle || !manager.IsRunningTask(task)) return 0;
  if (manager.paused || task->rateHeld || task->frontierHeld) {
    task->slowWindowStartUs = 0;
  } else if (IsTryTooSlow(*task, manager.slowWindowMs)) {
    task->refusal = "under " + std::to_string(DownloadManager::kSlowBytesPerSecond) +
                    " bytes/s for " + std::to_string(manager.slowWindowMs) + " ms";
    return 1;
  }
  if (!task->progressCallback) return 0;
  curl_off_t speed = 0;
  if (curl_easy_getinfo(task->handle, CURLINFO_SPEED_DOWNLOAD_T, &speed) != CURLE_OK) return 0;
  manager.lastProgressPath = task->path;
  task->progressCallback(task->userId, static_cast<double>(speed));
  return 0;
}

void DownloadManager::AddSpeedSample(double speed) {
  speedSamples.push_back(speed);
  while (speedSamples.size() > 60) speedSamples.pop_front();
  if (paused) return;
  if (platform::TicksSince(lastSpeedTick, tickNow) < 1000) return;
  lastSpeedTick = tickNow;

  int64_t sum = 0;
  for (double sample : speedSamples) sum += static_cast<int64_t>(sample);
  const int64_t average = sum / static_cast<int64_t>(speedSamples.size());
  int64_t estimate = average * static_cast<int64_t>(std::max<size_t>(1, runningTasks.size()));
  // Each sample averages one transfer since its start, which a fresh transfer's first blocks
  // make far too high; the speed limit bounds the whole batch.
  if (receiveCap.limit > 0) estimate = std::min(estimate, receiveCap.limit);
  const int64_t remaining =
      totalBytes >= downloadedBytes && estimate > 0 ? (totalBytes - downloadedBytes) / estimate : 0;
  currentSpeed = estimate;
  if (estimate < lowestSpeed && speedSamples.size() > 30) {
    lowestSpeed = estimate;
    lowestSpeedLocation = lastProgressPath;
  }
  if (estimate > highestSpeed) highestSpeed = estimate;
  bytesAtLastSample = downloadedBytes;
  if (events.speedChanged) events.speedChanged(remaining, estimate);
}

void DownloadManager::ResetSpeedStats() {
  currentSpeed = 0;
  // Starts far above real speeds so that the first qualifying estimate replaces it.
  lowestSpeed = 100000000000;
  highestSpeed = 0;
  lowestSpeedLocation.clear();
  bytesAtLastSample = 0;
  startTick = platform::TickCount32();
}

void DownloadManager::ReportProgressStats(const std::string& reason) {
  if (currentSpeed <= 0) return;
  const auto seconds = static_cast<uint32_t>(
      static_cast<float>(platform::TicksSince(startTick, platform::TickCount32())) * 0.001f);
  const int64_t bytes = bytesAtLastSample - static_cast<int64_t>(ReadRecord().bytes);
  const double average =
      seconds != 0 ? static_cast<double>(bytes) / seconds : static_cast<double>(currentSpeed);
  const std::string speed = Format3(average / 1048576.0);
  const std::string size = Format3(static_cast<double>(bytes) / 1073741824.0);
  if (events.launcherEvent) events.launcherEvent("", speed, size, reason, "", true);
}

void DownloadManager::ReportDownloadStats(const std::string& actionId,
                                          const std::string& actionName, bool onlyWhenMoving) {
  if (currentSpeed <= 0 && onlyWhenMoving) return;
  const auto seconds = static_cast<int64_t>(
      static_cast<float>(platform::TicksSince(startTick, platform::TickCount32())) * 0.001f);
  DownloadRecord record = ReadRecord();
  const int64_t bytes = bytesAtLastSample - static_cast<int64_t>(record.bytes);
  const double average = seconds > 0 ? static_cast<double>(bytes) / static_cast<double>(seconds)
                                     : static_cast<double>(currentSpeed);
  const std::string speed = Format3(average / 1048576.0);
  const std::string size = Format3(static_cast<double>(bytes) / 1073741824.0);
  const std::string secondsText = std::to_string(static_cast<int>(seconds));
  record.speed = average > 0 ? static_cast<uint64_t>(average) : 0;
  record.bytes = bytesAtLastSample > 0 ? static_cast<uint64_t>(bytesAtLastSample) : 0;
  record.seconds += seconds > 0 ? static_cast<uint64_t>(seconds) : 0;
  if (events.writeRecord) events.writeRecord(record);
  if (events.launcherDetailEvent) events.launcherDetailEvent(actionId, speed, size, secondsText);
  if (events.activityCallback) events.activityCallback(actionName, speed, size, secondsText);
}

// An empty tracePath turns tracing off, and a file that can't be opened is silently skipped. The
// line is written as given, so the caller supplies the line break.
void DownloadManager::AppendTrace(const std::string& line) {
  if (tracePath.empty()) return;
  const int fd = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  platform::WriteFully(fd, line.data(), static_cast<int64_t>(line.size()));
  ::close(fd);
}

}  // namespace ktn
