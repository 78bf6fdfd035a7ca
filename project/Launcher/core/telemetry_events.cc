#include "Launcher/core/telemetry_events.h"

#include <json/json.h>

#include <cstdio>

#include "Launcher/core/device_identity.h"
#include "Launcher/core/json_helpers.h"

namespace ktn {

namespace {

constexpr char kGameId[] = "10043";
// Sent as "pkg" in the detail event and as the app id, app name and package name of the callback,
// so a change here alters all four.
constexpr char kPackageName[] = "com.quillfengames.ktn.pc.kr";

// The members every JSON event carries.
Json::Value CommonMembers(const TelemetryFacts& facts, const char* logType) {
  Json::Value body(Json::objectValue);
  std::string date, time;
  // One call splits a single clock value into both texts, so the date and the time of an event
  // cannot fall on different sides of midnight.
  FormatUtcDateTime(facts.now, date, time);
  body["log_type"] = logType;
  body["game_id"] = kGameId;
  body["install_package_type"] = facts.installPackageType;
  body["event_date"] = date;
  // Unlike "event_date", this member holds the date and the time together, separated by a space.
  body["event_time"] = date + " " + time;
  return body;
}

// value / divisor in single precision, "%.3f".
std::string ScaledText(double value, float divisor) {
  // Even the largest float has 39 digits before the point, so with the sign and three decimals the
  // text fits in 64 bytes.
  char buffer[64];
  std::snprintf(buffer, sizeof(buffer), "%.3f", static_cast<float>(value) / divisor);
  return buffer;
}

// Dividing by 1048576 turns bytes per second into units of 1024 * 1024 bytes: 1572864 becomes
// "1.500".
void AddSpeedStatistics(const TelemetryFacts& facts, Json::Value& body) {
  body["lowest_speed"] = ScaledText(static_cast<double>(facts.lowestSpeed), 1048576.0f);
  body["highest_speed"] = ScaledText(static_cast<double>(facts.highestSpeed), 1048576.0f);
  body["lowest_speed_location"] = facts.lowestSpeedLocation;
}

void AddPiece(std::string& query, const char* name, const std::string& value) {
  if (!query.empty()) query += '&';
  query += name;
  query += '=';
  // The collector decodes the query as UTF-8 text.
  query += PercentEncode(ToValidUtf8Text(value));
}

}  // namespace

// The texts do not follow from the enumerator values: ClickUpdateGame has the value 6 but the text
// "20", so adding 13 to a cast id would give a wrong 19. DetailActionFromText searches these same
// texts, so they must stay distinct.
const char* DetailActionText(DetailActionId id) {
  switch (id) {
    case DetailActionId::LauncherOpened:
      return "13";
    case DetailActionId::ClickDownload:
      return "14";
    case DetailActionId::Pause:
      return "15";
    case DetailActionId::ContinueDownload:
      return "16";
    case DetailActionId::DownloadFinished:
      return "17";
    case DetailActionId::ClickPlay:
      return "18";
    case DetailActionId::ClickUpdateGame:
      return "20";
    case DetailActionId::ClickUpdateLauncher:
      return "21";
    case DetailActionId::UpdateFinished:
      return "22";
    case DetailActionId::ApplySucceeded:
      return "23";
  }
  return "";
}

// BuildActivityCallback compares three of these names as text (pause, download finished, update
// finished). Renaming one only here would silently drop its event values from the query.
const char* DetailCallbackEventName(DetailActionId id) {
  switch (id) {
    case DetailActionId::LauncherOpened:
      return "click_launch_start_open";
    case DetailActionId::ClickDownload:
      return "click_launch_download_game";
    case DetailActionId::Pause:
      return "click_launch_pause_game";
    case DetailActionId::ContinueDownload:
      return "click_launch_continue_download_game";
    case DetailActionId::DownloadFinished:
      return "download_game_finish";
    case DetailActionId::ClickPlay:
      return "click_launch_play_game";
    case DetailActionId::ClickUpdateGame:
      return "click_launch_update_game";
    case DetailActionId::ClickUpdateLauncher:
      return "click_launch_update_launcher";
    case DetailActionId::UpdateFinished:
      return "update_game_finish";
    case DetailActionId::ApplySucceeded:
      return "apply_update_game_success";
  }
  return "";
}

// Inverts DetailActionText by trying each listed id, so the two directions cannot disagree. A new
// enumerator must also join this list or its text is not recognised. On false, id keeps its old
// value.
bool DetailActionFromText(const std::string& text, DetailActionId& id) {
  for (DetailActionId candidate :
       {DetailActionId::LauncherOpened, DetailActionId::ClickDownload, DetailActionId::Pause,
        DetailActionId::ContinueDownload, DetailActionId::DownloadFinished,
        DetailActionId::ClickPlay, DetailActionId::ClickUpdateGame,
        DetailActionId::ClickUpdateLauncher, DetailActionId::UpdateFinished,
        DetailActionId::ApplySucceeded}) {
    if (text == DetailActionText(candidate)) {
      id = candidate;
      return true;
    }
  }
  return false;
}

// Works on its own copy of the argument. The range test does not depend on the locale and leaves
// the bytes of multi-byte UTF-8 characters alone.
std::string LowerAscii(std::string text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

std::string PercentEncode(const std::string& text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  // The unsigned type matters: as a negative char, a byte such as 0xE4 would make the shift below
  // index before the start of kHex. Here it gives kHex[14] and kHex[4], so "%E4"; a space gives
  // "%20".
  for (unsigned char c : text) {
    bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~';
    if (unreserved) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 0xF];
    }
  }
  return out;
}

std::string BuildUiClickEvent(const TelemetryFacts& facts, const std::string& uitype,
                              const std::string& action) {
  Json::Value body = CommonMembers(facts, "qfnidepcstarteruiclick");
  body["pc_id"] = facts.deviceId;
  body["uitype"] = uitype;
  // Only the action is lowered; uitype goes out in the case the caller used.
  body["action"] = LowerAscii(action);
  return JsonToNetworkText(body);
}

std::string BuildLauncherDetailEvent(const TelemetryFacts& facts, DetailActionId actionId,
                                     const std::string& speed, const std::string& size,
                                     const std::string& downloadTime) {
  Json::Value body = CommonMembers(facts, "qfnidepclauncherdetail");
  // The machine GUID fills both identifier members of this event.
  body["idfa"] = facts.machineGuid;
  body["machine_guid"] = facts.machineGuid;
  body["channel"] = facts.gid;
  body["game_version"] = facts.localGameVersion;
  body["download_game_version"] = facts.targetGameVersion;
  body["language"] = facts.languageCode;
  body["cpu"] = facts.cpuName;
  body["system_type"] = "win";
  body["system_ver"] = facts.osVersion;
  body["action_id"] = DetailActionText(actionId);
  body["pkg"] = kPackageName;
  body["ip"] = facts.publicAddress;
  if (!facts.country.empty()) body["country"] = facts.country;
  // For the other actions the speed, size and time arguments are ignored and their members are
  // absent, not empty. The callback applies the same choice by event name, so change both
  // conditions together.
  if (actionId == DetailActionId::Pause || actionId == DetailActionId::DownloadFinished ||
      actionId == DetailActionId::UpdateFinished) {
    body["speed"] = speed;
    body["size"] = size;
    body["download_time"] = downloadTime;
    AddSpeedStatistics(facts, body);
  }
  return JsonToNetworkText(body);
}

std::string BuildActivityCallback(const TelemetryFacts& facts, const std::string& eventName,
                                  const std::string& value1, const std::string& value2,
                                  const std::string& value3) {
  std::string query;
  AddPiece(query, "activity_kind", "pc_starter");
  AddPiece(query, "install_package_type", facts.installPackageType);
  AddPiece(query, "uuid", facts.machineGuid);
  AddPiece(query, "gid", facts.gid);
  AddPiece(query, "app_version", facts.localGameVersion);
  AddPiece(query, "app_id", kPackageName);
  AddPiece(query, "app_name", kPackageName);
  AddPiece(query, "package_name", kPackageName);
  // Seconds since the epoch, not the formatted date of the JSON events. The cast gives
  // std::to_string a definite overload whatever type time_t is.
  AddPiece(query, "created_at", std::to_string(static_cast<long long>(facts.now)));
  AddPiece(query, "store", "pc");
  AddPiece(query, "game_id", "_KTN_GAME_KOREA");
  AddPiece(query, "ip_address", facts.publicAddress);
  AddPiece(query, "language", facts.languageCode);
  AddPiece(query, "os_version", facts.osVersion);
  AddPiece(query, "event_name", eventName);
  // The callback receives a name instead of an action id, so the three events that carry values
  // are recognised by their exact text from DetailCallbackEventName.
  if (eventName == "click_launch_pause_game" || eventName == "download_game_finish" ||
      eventName == "update_game_finish") {
    AddPiece(query, "event_value1", value1);
    AddPiece(query, "event_value2", value2);
    AddPiece(query, "event_value3", value3);
  }
  AddPiece(query, "cpu_type", facts.cpuName);
  return query;
}

std::string BuildLauncherEvent(const TelemetryFacts& facts, const std::string& printInfo,
                               const std::string& speed, const std::string& size,
                               const std::string& actionType, const std::string& step) {
  Json::Value body = CommonMembers(facts, "qfnidepclauncher");
  // Lowered once, for the member and for the comparison below, so a step given as "Pre_Install"
  // also takes the pre-install branch.
  std::string lowerStep = LowerAscii(step);
  body["machine_guid"] = facts.machineGuid;
  body["pc_id"] = facts.deviceId;
  body["action_type"] = LowerAscii(actionType);
  body["step"] = lowerStep;
  body["language"] = facts.languageCode;
  body["install_game_path"] = facts.gamePath;
  body["install_launcher_path"] = facts.launcherFolder;
  body["speed"] = speed;
  body["limit_speed"] = std::to_string(facts.downloadSpeedLimit);
  body["size"] = size;
  body["ip"] = facts.publicAddress;
  body["system_language"] = facts.currentLanguage;
  body["system"] = facts.productName;
  AddSpeedStatistics(facts, body);
  body["game_version"] = facts.localGameVersion;
  // Takes the last remote version, whereas the detail event fills the same member from
  // targetGameVersion.
  body["download_game_version"] = facts.lastRemoteVersion;
  // The capacity is unknown rather than zero when the drive cannot be read.
  body["left_capacity"] =
      facts.freeBytesKnown ? ScaledText(static_cast<double>(facts.freeBytes), 1073741824.0f) : "";
  body["print_info"] = printInfo;
  if (lowerStep == "pre_install") {
    // In this step "rungame" is a marker, not information to report: it is remembered here and
    // then blanked in the body. The match is case-sensitive, and in other steps the text is sent
    // as it is.
    bool rungame = printInfo == "rungame";
    if (rungame) body["print_info"] = "";
    const char* play = "-1";
    // "-1" stays unless a pre-download version is known and its comparison gave 1. With both true,
    // the "||" binds before the "?", so either the marker or a running game gives "1", and neither
    // gives "0".
    if (!facts.preDownloadVersion.empty() && facts.preDownloadComparison == 1) {
      play = rungame || facts.gameRunning ? "1" : "0";
    }
    body["if_install_play"] = play;
  }
  return JsonToNetworkText(body);
}

std::string BuildSettingEvent(const TelemetryFacts& facts, const std::string& autostart,
                              const std::string& closeSet, int32_t installLimit,
                              int32_t preInstallLimit) {
  Json::Value body = CommonMembers(facts, "qfnidepcstartersetting");
  body["pc_id"] = facts.deviceId;
  body["language"] = facts.languageCode;
  body["machine_guid"] = facts.machineGuid;
  // An empty text means there is no value to report, so the member is left out. The two limits
  // below have no such state and are always sent, as decimal text.
  if (!autostart.empty()) body["if_autostart"] = autostart;
  if (!closeSet.empty()) body["close_set"] = closeSet;
  body["install_speed_limit"] = std::to_string(installLimit);
  body["pre_install_speed_limit"] = std::to_string(preInstallLimit);
  return JsonToNetworkText(body);
}

}  // namespace ktn
