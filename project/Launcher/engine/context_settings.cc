#include "Launcher/engine/context_settings.h"

#include <stdlib.h>

#include <string>
#include <vector>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/engine/transfer/url_join.h"
#include "Launcher/engine/version_texts.h"
#include "build_settings.h"

namespace ktn {

namespace {

// WOW6432Node is the 32-bit registry view on 64-bit Windows. Writing hands over both keys; removal
// tries this one first.
const char kRunKeyWow64[] = "SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kRunKey[] = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const char kAutorunValue[] = "KTNLauncher";

// The build's comma-separated host list; blanks around a host and empty entries go.
std::vector<std::string> SplitHostList(const std::string& text) {
  std::vector<std::string> pieces, hosts;
  SplitString(text, ',', pieces);
  for (std::string& host : pieces) {
    // An entry of blanks only has no first non-blank, so npos erases it whole. The next line then
    // computes npos + 1 = 0, which is a valid position in an empty string. " a , ,b" gives "a" and
    // "b".
    host.erase(0, host.find_first_not_of(" \t"));
    host.erase(host.find_last_not_of(" \t") + 1);
    if (!host.empty()) hosts.push_back(std::move(host));
  }
  return hosts;
}

// The folder as the file system resolves it: absolute, its longest existing part through
// realpath (links and ".." resolved), the rest appended with "." and ".." applied.
std::string ResolvedFolder(const std::string& path) {
  std::string absolute = NormalizePath(MakeAbsolutePath(path), false);
  std::vector<std::string> rest;
  std::string resolved;
  for (;;) {
    if (absolute.empty()) {
      resolved = "/";
      break;
    }
    if (char* real = realpath(absolute.c_str(), nullptr)) {
      resolved = real;
      free(real);
      break;
    }
    const size_t slash = absolute.find_last_of('/');
    if (slash == std::string::npos) return "";
    rest.push_back(absolute.substr(slash + 1));
    absolute.erase(slash);
  }
  std::vector<std::string> parts;
  SplitString(resolved, '/', parts);
  for (auto it = rest.rbegin(); it != rest.rend(); ++it) {
    if (it->empty() || *it == ".") continue;
    if (*it == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(*it);
    }
  }
  std::string out;
  for (const std::string& part : parts) {
    if (!part.empty()) out += "/" + part;
  }
  return out.empty() ? "/" : out;
}

bool IsSameOrInside(const std::string& path, const std::string& folder) {
  if (path == folder) return true;
  const std::string prefix = NormalizePath(folder, true);
  return path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
}

}  // namespace

std::string GameFolderRefusalKey(const std::string& folder) {
  static const char kRefused[] = "STRING_ERROR_GAME_PATH_IN_LAUNCHER";
  const std::string game = ResolvedFolder(folder);
  // The working folder is the launcher's own folder, and the work folders lie in it.
  const std::string launcher = ResolvedFolder(".");
  if (game.empty() || launcher.empty()) return kRefused;
  if (game != launcher && IsSameOrInside(launcher, game)) return kRefused;
  for (const std::string& work : {GetSaveFolder(), GetUpdateFolder(), GetExceptionFolder(),
                                  std::string("./cef"), std::string("./cef_temp")}) {
    if (IsSameOrInside(game, ResolvedFolder(work))) return kRefused;
  }
  return "";
}

std::string StoreGameFolder(LauncherContext& context, const std::string& folder) {
  std::string refused = GameFolderRefusalKey(folder);
  if (!refused.empty()) return refused;
  context.settings.UpdateEnvSettings(
      [&folder](EnvSettings& settings) { settings.gamePath = folder; });
  context.settings.SaveEnvConfig();
  LoadGameVersion(context);
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  return "";
}

int64_t SpeedLimitOf(const EnvSettings& settings, DownloadMode mode) {
  if (mode == DownloadMode::PreDownload) {
    return settings.predlcLimit ? SpeedLimitOfSetting(settings.predlcSpeed) : 0;
  }
  return settings.downloadLimit ? SpeedLimitOfSetting(settings.downloadSpeed) : 0;
}

TransferOptions TransferOptionsOf(const LauncherContext& context) {
  TransferOptions options;
  const ServerSettings& settings = context.settings.serverSettings;
  // Endpoints that neither setting.json nor the build names stay empty: nothing is sent.
  options.directoryHosts =
      settings.GateURLs.empty() ? SplitHostList(KTN_DEFAULT_GATE_URLS) : settings.GateURLs;
  options.fixedCdnHosts = settings.DlcURLs;
  options.trackingUrl = settings.TrackURL.empty() ? KTN_DEFAULT_TRACK_URL : settings.TrackURL;
  const std::string callbackHost = KTN_DEFAULT_CALLBACK_URL;
  if (!callbackHost.empty()) options.callbackUrl = JoinRequestText(callbackHost, "v1/adjust");
  options.tracePath = NormalizePath(GetSaveFolder(), true) + "dltrace.log";
  const EnvSettings env = context.settings.GetEnvSettings();
  options.speedLimits[0] = SpeedLimitOf(env, DownloadMode::Normal);
  options.speedLimits[1] = SpeedLimitOf(env, DownloadMode::PreDownload);
  return options;
}

void StartDownloadManager(LauncherContext& context, DownloadManager& manager) {
  manager.Init(TransferOptionsOf(context));
  TransferEvents& events = manager.Events();
  events.bytesChanged = [](int64_t total, int64_t downloaded) {
    PostToLauncherWindow(WM_LAUNCHER_DOWNLOAD_BYTES, static_cast<uint64_t>(total),
                         static_cast<uint64_t>(downloaded));
  };
  events.speedChanged = [](int64_t secondsLeft, int64_t speed) {
    PostToLauncherWindow(WM_LAUNCHER_DOWNLOAD_SPEED, static_cast<uint64_t>(secondsLeft),
                         static_cast<uint64_t>(speed));
  };
  events.pauseChanged = [](bool paused) {
    PostToLauncherWindow(WM_LAUNCHER_PAUSE_CHANGED, 0, paused ? 1 : 0);
  };
  LauncherContext* target = &context;
  events.readRecord = [target] {
    const InstallLog log = target->settings.GetInstallLog();
    return DownloadRecord{log.downloadSize, log.downloadSpeed, log.downloadTime};
  };
  events.writeRecord = [target](const DownloadRecord& record) {
    target->settings.UpdateInstallLog([&record](InstallLog& log) {
      log.downloadSize = record.bytes;
      log.downloadSpeed = record.speed;
      log.downloadTime = record.seconds;
    });
  };
}

void Engine::ApplySettings(const EnvSettings& changed) {
  EnvSettings s = context_.settings.GetEnvSettings();
  bool anything = false, gameLimitChanged = false, predlcLimitChanged = false;
  bool languageSwitched = false;
  std::string closeText, autostartText;

  if (changed.languageType != s.languageType) {
    s.languageType = changed.languageType;
    s.languageCode = LanguageCodeOf(s.languageType);
    languageSwitched = anything = true;
  }
  if (changed.gamePath != s.gamePath && GameFolderRefusalKey(changed.gamePath).empty()) {
    s.gamePath = changed.gamePath;
    anything = true;
  }
  if (changed.closeToHide != s.closeToHide) {
    s.closeToHide = changed.closeToHide;
    closeText = s.closeToHide ? "1" : "2";
    anything = true;
  }
  if (changed.downloadSpeed != s.downloadSpeed || changed.downloadLimit != s.downloadLimit) {
    s.downloadSpeed = changed.downloadSpeed;
    s.downloadLimit = changed.downloadLimit;
    gameLimitChanged = anything = true;
  }
  if (changed.predlcSpeed != s.predlcSpeed || changed.predlcLimit != s.predlcLimit) {
    s.predlcSpeed = changed.predlcSpeed;
    s.predlcLimit = changed.predlcLimit;
    predlcLimitChanged = anything = true;
  }
  if (changed.automaticStart != s.automaticStart) {
    s.automaticStart = changed.automaticStart;
    if (s.automaticStart) {
      std::string text = "\"" + GetLauncherModulePath() + "\"";
      s.automaticStart = WriteRegistryRunValue(kRunKeyWow64, kRunKey, kAutorunValue, text) >= 0;
    } else if (!DeleteRegistryValue(kRunKeyWow64, kAutorunValue)) {
      DeleteRegistryValue(kRunKey, kAutorunValue);
    }
    autostartText = s.automaticStart ? "1" : "0";
    anything = true;
  }
  if (changed.autoUpdate != s.autoUpdate) {
    s.autoUpdate = changed.autoUpdate;
    anything = true;
  }

  if (anything) {
    context_.settings.SetEnvSettings(s);
    context_.settings.SaveEnvConfig();
  }

  for (DownloadMode mode : {DownloadMode::Normal, DownloadMode::PreDownload}) {
    if (!(mode == DownloadMode::Normal ? gameLimitChanged : predlcLimitChanged)) continue;
    // Read again on Misc: a later change may have overtaken this one.
    PostTask(ThreadId::Misc, [this, mode] {
      downloads_.SetSpeedLimit(mode, SpeedLimitOf(context_.settings.GetEnvSettings(), mode));
    });
  }

  if (languageSwitched) context_.flags.languageChanged = true;

  if (anything) {
    SendSettingEvent(context_, autostartText, closeText, s.downloadLimit ? s.downloadSpeed : 0,
                     s.predlcLimit ? s.predlcSpeed : 0);
  }
}

}  // namespace ktn
