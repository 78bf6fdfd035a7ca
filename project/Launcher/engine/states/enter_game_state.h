// The ready state, where every check ends when nothing is left to do. On
// entering it offers a waiting launcher update or hands the game over to its
// launch; while it stays current it refreshes the main window's web content,
// sends queued telemetry, re-checks now and then, and polls the gate for the
// next game version that could be pre-downloaded.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Launcher/engine/states/state.h"

namespace ktn {

class EnterGameState : public State {
 public:
  explicit EnterGameState(Engine& engine) : State(engine) {}

  StateType GetTypeId() const override { return StateType::EnterGameState; }
  void Enter(State* previous) override;
  void Update() override;
  void Exit(State*) override {}
  void OnRequestDone(int code, std::string url, const char* data, int size,
                     std::string message) override;

  // The steps of the poll; each issues the next request from inside the reply
  // of the last.
  void OnPreDownloadGateReply(const std::string& body);
  void OnNextVersionMap(const std::string& body);
  void OnNextRemoteMap(const std::string& body);
  void OnNextPatchList(const std::string& body);
  void PostPreDownloadOffer();

  uint32_t refreshInterval = 0;
  uint32_t recheckInterval = 0;
  uint32_t pollInterval = 0;
  // 0 when no poll is in progress; 1 pre-download gate, 2 main gate, 3 current
  // map, 4 next map, 5 next patch list.
  int pollStep = 0;
  std::vector<std::string> gateCdnHosts;
  std::vector<std::string> preDownloadHosts;

  // Shared by every ready state of the process. The first ready state of the process
  // refreshes at once (refreshedBefore is still false); each ready state polls at once.
  static uint32_t lastRefreshTick;
  static uint32_t lastRecheckTick;
  static uint32_t lastPollTick;
  static bool refreshedBefore;

 private:
  void Launch();
};

// Hands a new ready state to the state switch; the continuation of a skin
// reload. Misc.
void EnterReadyState(Engine& engine);

// The answers of the launcher-update question, on Main: yes (or, when the
// update is forced, any answer) closes the main window through the window port
// and starts the replace run with the new launcher; without a live main window
// nothing happens.
void OnLauncherUpdateAnswer(int answer);
void OnForcedLauncherUpdateConfirmed(int answer);

}  // namespace ktn
