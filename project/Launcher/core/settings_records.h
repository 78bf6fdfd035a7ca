// The three records of the launcher's local settings and state files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktn {

// The user's settings, stored in "EnvConfig.json".
struct EnvSettings {
  int32_t languageType = 0;
  std::string gamePath;
  bool closeToHide = false;
  bool autoUpdate = true;
  bool downloadLimit = false;
  int32_t downloadSpeed = 4096;
  bool predlcLimit = false;
  int32_t predlcSpeed = 4096;
  bool automaticStart = false;
  // Derived from languageType; never stored.
  std::string languageCode = "en";
};

// What the launcher knows about the last game download, stored in "Log.json".
struct InstallLog {
  bool firstInstall = true;
  uint64_t downloadSize = 0;
  uint64_t downloadSpeed = 0;
  uint64_t downloadTime = 0;
  std::string downloadVersion;
};

// Server switches read from "setting.json"; the launcher never writes it.
struct ServerSettings {
  std::string GateKey;
  std::vector<std::string> GateURLs;
  bool QaGate = false;
  bool DisableAutoEnterGame = false;
  std::vector<std::string> DlcURLs;
  std::string ActivityURL;
  int32_t RefreshInterval = 0;
  int32_t UpdateInterval = 0;
  std::string TrackURL;
};

}  // namespace ktn
