// The update engine on the worker thread (ThreadId::Misc): the update session it owns and
// the switch between its states.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/settings_records.h"
#include "Launcher/core/version_map.h"
#include "Launcher/engine/engine_clock.h"

namespace ktn {

class DownloadManager;
class LauncherContext;
class State;
class PreDownloadState;

// What the states of one engine run share. Misc only.
struct UpdateSession {
  std::unique_ptr<State> currentState;
  std::unique_ptr<PreDownloadState> preDownloadState;
  std::map<std::string, VersionMap> versionSlots;
  std::vector<std::string> preDownloadFolders;
};

class Engine {
 public:
  // The engine reads its intervals and time slices from clock; all three outlive it.
  Engine(LauncherContext& context, DownloadManager& downloads,
         const EngineClock& clock = MonotonicEngineClock());
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Start and stop on Misc: Init starts the transfers, clears the engine's flags, creates
  // the version slots and lists the pre-download folders; Shutdown cancels the transfers and
  // leaves the states.
  void Init();
  void Shutdown();

  // Switches the current update state; next may be null. A next of the current type and
  // phase is dropped.
  void ChangeState(std::unique_ptr<State> next);
  // Creates and enters a pre-download when none exists; exits and drops the one there is.
  void StartPreDownloadNow();
  void StopPreDownloadNow();

  // Checks started from any thread. StartCheck posts a game-phase check; launchAfterCheck
  // becomes launch, or false when honour is set and the server turns auto-launch off.
  // RestartCheck clears launchAfterCheck and posts a launcher-phase check.
  void StartCheck(bool launch, bool honour);
  void RestartCheck();
  // The pre-download beside the current state, posted to Misc from any thread.
  void StartPreDownload();
  void StopPreDownload();
  // Takes over the settings edited in the settings window. Main.
  void ApplySettings(const EnvSettings& changed);
  // The settings window's repair: forget the trusted local state, then check again. Main.
  void RepairCleanup();

  // Creates or empties a version slot and returns it.
  VersionMap& ResetVersionSlot(const std::string& key);
  // The installed game's map into its slot; false when it cannot be read.
  bool LoadLocalGameMap();
  // The finished pre-download's map of preDownloadVersion into its slot: 0 when it is there
  // and names that version, -1 without a pre-download version, else 1.
  int LoadPreDownloadMap();
  // Deletes the pre-download folders of versions not above the installed one and returns
  // how many are kept; -1 without an installed version, -2 when it is no version text.
  int PrunePreDownloadFolders();

  LauncherContext& context() { return context_; }
  DownloadManager& downloads() { return downloads_; }
  const EngineClock& clock() const { return clock_; }
  UpdateSession& session() { return session_; }
  const UpdateSession& session() const { return session_; }

 private:
  LauncherContext& context_;
  DownloadManager& downloads_;
  const EngineClock& clock_;
  UpdateSession session_;
};

}  // namespace ktn
