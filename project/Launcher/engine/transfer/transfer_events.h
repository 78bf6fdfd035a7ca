// What the transfers tell the program around them, and the download figures kept across
// runs.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ktn {

// The download figures kept across runs: the bytes counted at the last update, the last
// average speed and the seconds spent downloading.
struct DownloadRecord {
  uint64_t bytes = 0;
  uint64_t speed = 0;
  uint64_t seconds = 0;
};

// Told on the transfers' thread; an unset entry is not told (an unset readRecord reads an
// empty record).
struct TransferEvents {
  // The batch's byte counts, at most once a second and when the batch is complete.
  std::function<void(int64_t total, int64_t downloaded)> bytesChanged;
  // The estimated seconds left and bytes per second, once a second while not paused.
  std::function<void(int64_t secondsLeft, int64_t speed)> speedChanged;
  std::function<void(bool paused)> pauseChanged;
  std::function<DownloadRecord()> readRecord;
  std::function<void(const DownloadRecord&)> writeRecord;
  // The telemetry events of the statistics.
  std::function<void(std::string printInfo, std::string speed, std::string size,
                     std::string actionType, std::string step, bool atOnce)>
      launcherEvent;
  std::function<void(std::string actionId, std::string speed, std::string size,
                     std::string seconds)>
      launcherDetailEvent;
  std::function<void(std::string eventName, std::string value1, std::string value2,
                     std::string value3)>
      activityCallback;
};

}  // namespace ktn
