// The patch list of the installed version: which files of the update come as patches.
#pragma once

#include <string>

#include "Launcher/engine/states/state.h"

namespace ktn {

class RequestPatchState : public State {
 public:
  RequestPatchState(Engine& engine, UpdatePhase updatePhase) : State(engine, updatePhase) {}

  StateType GetTypeId() const override { return StateType::RequestPatchState; }
  void Enter(State* previous) override;
  void Update() override;
  void Exit(State*) override {}
  void OnRequestDone(int code, std::string url, const char* data, int size,
                     std::string message) override;

  // Set when the list named a path outside the product's folder and was refused.
  bool refused() const { return refused_; }

 private:
  std::string patchSlotKey_;
  bool refused_ = false;
};

}  // namespace ktn
