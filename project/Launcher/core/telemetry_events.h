// The bodies of the telemetry events and the attribution callback's query string. The
// builders are pure: every value they need, including the clock, comes in a
// TelemetryFacts record that the sender fills when the event is built.
#pragma once

#include <cstdint>
#include <ctime>
#include <string>

namespace ktn {

// The "action_id" values of the launcher-detail event.
enum class DetailActionId {
  LauncherOpened,       // "13"
  ClickDownload,        // "14"
  Pause,                // "15"
  ContinueDownload,     // "16"
  DownloadFinished,     // "17"
  ClickPlay,            // "18"
  ClickUpdateGame,      // "20"
  ClickUpdateLauncher,  // "21"
  UpdateFinished,       // "22"
  ApplySucceeded,       // "23"
};

// The action id's text, and the attribution event name its sender sends right after it.
const char* DetailActionText(DetailActionId id);
const char* DetailCallbackEventName(DetailActionId id);
// The id whose text is text; false for any other text.
bool DetailActionFromText(const std::string& text, DetailActionId& id);

struct TelemetryFacts {
  std::time_t now = 0;  // seconds since 1970-01-01 00:00 UTC
  std::string deviceId;
  std::string machineGuid;
  std::string cpuName;
  std::string osVersion;
  std::string productName;
  std::string country;  // "" leaves "country" out
  std::string installPackageType;
  std::string gid;
  std::string localGameVersion;
  std::string targetGameVersion;
  std::string lastRemoteVersion;
  std::string preDownloadVersion;
  std::string languageCode;  // of EnvSettings
  std::string gamePath;
  std::string launcherFolder;
  int32_t downloadSpeedLimit = 0;  // kilobytes per second, on or off
  std::string currentLanguage;     // the language the UI uses now
  std::string publicAddress;
  int64_t lowestSpeed = 0;  // bytes per second
  int64_t highestSpeed = 0;
  std::string lowestSpeedLocation;
  bool freeBytesKnown = false;  // free bytes of the game folder's drive
  uint64_t freeBytes = 0;
  int preDownloadComparison = 0;  // ComparePreDownloadVersion of the three versions
  bool gameRunning = false;
};

// ASCII A-Z to a-z; every other byte unchanged.
std::string LowerAscii(std::string text);
// RFC 3986 query component: letters, digits, "-", ".", "_", "~" stay; every other byte
// becomes "%" and two upper-case hexadecimal digits.
std::string PercentEncode(const std::string& text);

std::string BuildUiClickEvent(const TelemetryFacts& facts, const std::string& uitype,
                              const std::string& action);
std::string BuildLauncherDetailEvent(const TelemetryFacts& facts, DetailActionId actionId,
                                     const std::string& speed, const std::string& size,
                                     const std::string& downloadTime);
// The query string without its leading "?".
std::string BuildActivityCallback(const TelemetryFacts& facts, const std::string& eventName,
                                  const std::string& value1, const std::string& value2,
                                  const std::string& value3);
std::string BuildLauncherEvent(const TelemetryFacts& facts, const std::string& printInfo,
                               const std::string& speed, const std::string& size,
                               const std::string& actionType, const std::string& step);
std::string BuildSettingEvent(const TelemetryFacts& facts, const std::string& autostart,
                              const std::string& closeSet, int32_t installLimit,
                              int32_t preInstallLimit);

}  // namespace ktn
