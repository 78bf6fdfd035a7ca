// The launcher's context, composed of parts named for what they hold: the local settings,
// the channel configuration (Main), the flags and texts that the threads hand each other,
// and the window handles. The update states, the version slots and the pre-download folders
// are the engine's own (engine/engine.h).
//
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

#include "Launcher/core/local_settings.h"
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

// The channel configuration: titles, links, link buttons, posters and news. Main only.
struct ChannelConfig {
  std::map<std::string, std::string> titles;
  std::map<std::string, std::string> links;
  std::vector<ForumEntry> forumEntries;
  std::vector<std::pair<std::string, std::string>> carouselPosters;
  std::vector<std::pair<std::string, std::vector<NewsItem>>> newsTabs;
};

// The flags through which the threads hand decisions to each other; each names its writers.
struct SharedFlags {
  // Misc, at the first tick.
  std::atomic<bool> engineStarted{false};
  // Main, during Init.
  std::atomic<bool> firstRun{false};
  // Main: set during Init, cleared once the first close has asked.
  std::atomic<bool> askShutdownOption{false};
  // Misc sets them when an update has put new launcher, runtime or font files in place;
  // Main takes them when the launcher replaces itself. Misc clears them at the engine's start.
  std::atomic<bool> launcherReplaced{false};
  std::atomic<bool> runtimeUpdatePending{false};
  std::atomic<bool> fontUpdatePending{false};
  // Misc.
  std::atomic<bool> updatePromptArmed{true};
  // Misc, from the gate's reply.
  std::atomic<bool> forceLauncherUpdate{false};
  // Misc sets it when a check finds a new skin archive; Main clears it once it has reloaded.
  std::atomic<int32_t> skinArchiveChange{0};
  // Main sets it when the settings change the language, and takes it when the windows
  // follow; Misc clears it at the engine's start.
  std::atomic<bool> languageChanged{false};
  // The thread that starts a check (Main for the windows, Misc for a retry); Misc clears it
  // at the engine's start.
  std::atomic<bool> launchAfterCheck{false};
  // Set on Main when the launcher is asked to exit; the apply step (Misc) clears it when it
  // starts, and the streaming patcher stops at its next check while it is set.
  std::atomic<bool> exitRequested{false};
  // Misc, when the ready state finds the next version offered.
  std::atomic<int64_t> preDownloadSize{0};
  // Main when the player starts or stops the pre-download; Misc when it ends or is refused.
  std::atomic<bool> preDownloadWanted{false};
  // Main, the pre-download's pause button.
  std::atomic<bool> preDownloadPaused{false};
  // Misc, from the gate's reply.
  std::atomic<int32_t> patchOption{2};
  std::atomic<bool> deleteGameLog{false};
  // Misc: the states, when they show or leave an error.
  std::atomic<bool> errorShown{false};
  // Set by whichever thread asks for a message box; messageBoxOpen is cleared on Main when
  // the last box closes.
  std::atomic<bool> messageBoxOpen{false};
  std::atomic<bool> messageBoxShown{false};
};

// The texts both threads read as whole copies: the versions (written on Misc, and on Main
// while the game folder is stored) and the addresses (written on Misc).
struct SharedTexts {
  platform::Guarded<std::string> launcherVersion{std::string("1.0.0")};
  platform::Guarded<std::string> localGameVersion;
  platform::Guarded<std::string> lastRemoteVersion;
  platform::Guarded<std::string> gameVersionDisplay;
  platform::Guarded<std::string> targetGameVersion;
  platform::Guarded<std::string> preDownloadVersion;
  platform::Guarded<std::string> activityAddress;
  platform::Guarded<std::string> publicAddress;
};

// The launcher's main window as the other threads know it, and the game's windows.
struct WindowHandles {
  // Main: the main window stores its handle when it is created and clears it when it goes.
  std::atomic<uintptr_t> mainWindow{0};
  // The thread that looks for the game's windows (Misc, or Main before it activates one).
  platform::Guarded<std::vector<unsigned long>> gameWindows;
};

class LauncherContext {
 public:
  LauncherContext();
  ~LauncherContext();
  LauncherContext(const LauncherContext&) = delete;
  LauncherContext& operator=(const LauncherContext&) = delete;

  // Start-up on Main, before any other thread of the program exists.
  void Init();
  std::map<std::string, std::string> GetFileNameRenames() const;

  // The channel configuration from the skin's theme files, with its language overrides. True
  // when a configuration file was found and parsed. Main only.
  bool LoadCommonConfig();
  // Opens a link, by its name in links or as the URL itself, once the main window exists.
  void OpenLink(const std::string& text, bool byName);

  // Free-disk-space checks; false means the caller waits for the continuation.
  bool CheckDiskSpaceBeforeUpdate(std::function<void(int)> continuation);
  bool CheckDiskSpaceBeforeInstall(std::function<void(int)> continuation);

  LocalSettings settings;
  ChannelConfig channel;
  SharedFlags flags;
  SharedTexts texts;
  WindowHandles windows;

  // The game's files that are stored under another name than the map's; set during Init.
  std::map<std::string, std::string> FileNameRenames;
};

}  // namespace ktn
