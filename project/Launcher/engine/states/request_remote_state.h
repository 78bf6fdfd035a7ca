// The remote version map of the product, fetched from the content hosts and kept on disk as
// the "tmp_" map until the update that it describes is complete.
#pragma once

#include <string>

#include "Launcher/engine/states/state.h"

namespace ktn {

class RequestRemoteState : public State {
 public:
  RequestRemoteState(Engine& engine, UpdatePhase updatePhase) : State(engine, updatePhase) {}

  StateType GetTypeId() const override { return StateType::RequestRemoteState; }
  void Enter(State* previous) override;
  void Update() override;
  void Exit(State*) override {}
  void OnRequestDone(int code, std::string url, const char* data, int size,
                     std::string message) override;

 private:
  std::string remoteSlotKey_;
  std::string remoteMapPath_;
};

// The "tmp_" map of the phase: in the launcher folder, or in the game folder ("" while no
// game folder is set).
std::string RemoteMapPath(Engine& engine, UpdatePhase phase);
// Writes the remote map text, exactly as received, to path (RemoteMapPath), creating the
// game folder of a first installation. False when it was not written; the state's error
// title and detail then say so.
bool KeepRemoteMap(State& state, const std::string& path, const std::string& mapText);
// Takes the versions of a remote map that was accepted: in the game phase the target
// version (the flat form's entry "version"), in both phases the last remote version (the
// version text that ParseRemoteVersionMap found).
void TakeRemoteVersions(Engine& engine, UpdatePhase phase, const std::string& version);

}  // namespace ktn
