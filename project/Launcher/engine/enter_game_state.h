// The ready state, where every check ends when nothing is left to do.
#pragma once

#include "Launcher/engine/state.h"

class EnterGameState : public State {
 public:
  EnterGameState() = default;

  int GetTypeId() const override { return StateType::EnterGameState; }
  void Enter(State* previous) override;
  void Update() override {}
  void Exit(State*) override {}
};

// Hands a new ready state to the state switch; the continuation of a skin reload. Misc.
void EnterReadyState();
