// The comparison of the local and remote maps and the choice of what comes next: the patch
// list, the downloads, or (nothing to fetch) the commit of the remote map and the ready state.
#pragma once

#include <string>
#include <vector>

#include "Launcher/engine/states/state.h"

namespace ktn {

class CheckVersionState : public State {
 public:
  CheckVersionState(Engine& engine, UpdatePhase updatePhase) : State(engine, updatePhase) {}

  StateType GetTypeId() const override { return StateType::CheckVersionState; }
  void Enter(State* previous) override;
  void Update() override;
  void Exit(State* next) override;

  const std::vector<std::string>& deleteList() const { return deleteList_; }

 private:
  // Hands over to the step that fetches the update slot's files.
  void StartFetching(const std::string& version);
  // Nothing to fetch: the remote map becomes the local one.
  void CommitRemoteMap();

  std::string localSlotKey_;
  std::string remoteSlotKey_;
  std::string updateSlotKey_;
  std::string remoteMapPath_;
  std::string localMapPath_;
  std::vector<std::string> deleteList_;
};

// The continuation of the free-space question, on Main: "continue" (answer not 0) goes on
// with the game update of that installed version on Misc.
void OnDiskSpaceAnswer(Engine& engine, const std::string& version, int answer);

}  // namespace ktn
