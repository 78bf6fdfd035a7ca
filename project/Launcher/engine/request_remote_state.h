// The remote version map of the product, fetched from the content hosts and kept on disk as
// the "tmp_" map until the update that it describes is complete.
#pragma once

#include <string>

#include "Launcher/engine/state.h"

class RequestRemoteState : public State {
 public:
  explicit RequestRemoteState(int phase) : State(phase) {}

  int GetTypeId() const override { return StateType::RequestRemoteState; }
  void Enter(State* previous) override;
  void Update() override;
  void Exit(State*) override {}
  void OnRequestDone(int code, std::string url, const char* data, int size,
                     std::string message) override;

 private:
  std::string remoteSlotKey_;
  std::string remoteMapPath_;
};

// The versions a remote map names: in the game phase the target version (the flat form's
// entry "version"), in both phases the last remote version ("version" as text, or its
// "md5"). A map without "version" leaves the last remote version as it was.
void TakeRemoteVersions(int phase, const std::string& mapText);
