// The process-wide data hub: settings, state files, the channel configuration and the flags
// through which the two threads hand decisions to each other. The update states, the
// version slots and the pre-download folders belong to the engine (engine/engine.h).
//
// Threads: the channel configuration and the window handle are written on Main only.
// Everything both threads touch is an atomic or a Guarded value read as a whole copy; the
// engine publishes the type, phase and step of the states for Main (engine/engine_status.h).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/settings_records.h"
#include "Launcher/core/version_map.h"
#include "Platform/base/guarded.h"

namespace ktn {

// One link button of the channel configuration.
struct ForumEntry {
  std::string normalImage;
  std::string hotImage;
  std::string tooltip;
  std::string linkName;
};

struct NewsItem {
  std::string title;
  std::string date;
  std::string tooltip;
  std::string link;
};

// Index = EnvSettings::languageType.
extern const std::array<const char*, 18> LanguageCodes;
extern const std::array<const char*, 18> LanguageNameKeys;

// The language code of a languageType; "en" outside 0..17 (negative values too).
std::string LanguageCodeOf(int32_t languageType);
// The first-run languageType for a Windows locale identifier (0 when not listed).
int32_t LanguageTypeFromLcid(uint32_t lcid);

// The UI kit's process-wide texts.
extern platform::Guarded<std::string> CurrentLanguage;  // starts as "zh_CN"
extern platform::Guarded<std::string> CurrentChannel;   // "KR" from Init on

// The command-line switches of the entry, at most 31 UTF-16 units each.
struct CommandLineSwitch {
  std::string value;
  bool given = false;
};
extern CommandLineSwitch CommandLineLanguage;
extern CommandLineSwitch CommandLinePlatform;
extern CommandLineSwitch CommandLineTextAntiAlias;

class LauncherContext {
 public:
  LauncherContext();
  ~LauncherContext();
  LauncherContext(const LauncherContext&) = delete;
  LauncherContext& operator=(const LauncherContext&) = delete;

  // Start-up on Main, before any other thread of the program exists.
  void Init();
  std::map<std::string, std::string> GetFileNameRenames() const;

  // Local settings and state files in the save folder.
  bool LoadEnvConfig();
  void SaveEnvConfig();
  bool LoadInstallLog();
  void SaveInstallLog();
  void LoadServerSettings();
  // "extra_config.txt"; true when it was read and parsed.
  bool LoadExtraConfig();
  void LoadGid();

  // The channel configuration: titles, links, link buttons and language overrides. True
  // when a configuration file was found and parsed. Main only.
  bool LoadCommonConfig();
  // Opens a link, by its name in links or as the URL itself, once the main window exists.
  void OpenLink(const std::string& text, bool byName);

  // Free-disk-space checks; false means the caller waits for the continuation.
  bool CheckDiskSpaceBeforeUpdate(std::function<void(int)> continuation);
  bool CheckDiskSpaceBeforeInstall(std::function<void(int)> continuation);

  // Snapshots and updates of the records that both threads use.
  EnvSettings GetEnvSettings() const { return envSettings_.Get(); }
  void SetEnvSettings(EnvSettings settings) { envSettings_.Set(std::move(settings)); }
  template <typename F>
  auto UpdateEnvSettings(F&& f) {
    return envSettings_.Update(std::forward<F>(f));
  }
  InstallLog GetInstallLog() const { return installLog_.Get(); }
  template <typename F>
  auto UpdateInstallLog(F&& f) {
    return installLog_.Update(std::forward<F>(f));
  }

  // Written on Main during Init only, read everywhere afterwards.
  ServerSettings serverSettings;
  std::string gid;
  std::string installPackageType;

  std::atomic<uintptr_t> mainWindow{0};
  platform::Guarded<std::vector<unsigned long>> gameWindows;

  std::map<std::string, std::string> FileNameRenames;

  std::atomic<bool> engineStarted{false};
  std::atomic<bool> firstRun{false};
  std::atomic<bool> askShutdownOption{false};
  std::atomic<bool> launcherReplaced{false};
  std::atomic<bool> updatePromptArmed{true};
  std::atomic<bool> runtimeUpdatePending{false};
  std::atomic<bool> fontUpdatePending{false};
  std::atomic<bool> forceLauncherUpdate{false};
  std::atomic<int32_t> skinArchiveChange{0};
  std::atomic<bool> languageChanged{false};
  std::atomic<bool> launchAfterCheck{false};
  // Set on Main when the launcher is asked to exit; the apply step clears it when it starts,
  // and the streaming patcher stops at its next check while it is set.
  std::atomic<bool> exitRequested{false};

  platform::Guarded<std::string> launcherVersion{std::string("1.0.0")};
  platform::Guarded<std::string> localGameVersion;
  platform::Guarded<std::string> lastRemoteVersion;
  platform::Guarded<std::string> gameVersionDisplay;
  platform::Guarded<std::string> targetGameVersion;
  platform::Guarded<std::string> preDownloadVersion;
  std::atomic<int64_t> preDownloadSize{0};
  std::atomic<bool> preDownloadWanted{false};
  std::atomic<bool> preDownloadPaused{false};

  // Channel configuration; Main only.
  std::map<std::string, std::string> titles;
  std::map<std::string, std::string> links;
  std::vector<ForumEntry> forumEntries;
  std::vector<std::pair<std::string, std::string>> carouselPosters;
  std::vector<std::pair<std::string, std::vector<NewsItem>>> newsTabs;

  platform::Guarded<std::string> activityAddress;
  std::atomic<int32_t> patchOption{2};
  platform::Guarded<std::string> publicAddress;
  std::atomic<bool> errorShown{false};
  std::atomic<bool> messageBoxOpen{false};
  std::atomic<bool> messageBoxShown{false};
  std::atomic<bool> deleteGameLog{false};

 private:
  platform::Guarded<EnvSettings> envSettings_;
  platform::Guarded<InstallLog> installLog_;
};

LauncherContext& GetLauncherContext();

}  // namespace ktn
