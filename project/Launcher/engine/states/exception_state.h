// The state in which a failed game-phase check waits for the user: it marks the error as
// shown and, when retrying can help, offers a retry in the update error box.
#pragma once

#include <string>

#include "Launcher/engine/states/state.h"

namespace ktn {

class ExceptionState : public State {
 public:
  ExceptionState(Engine& engine, int code, std::string title, std::string detail, bool canRetry,
                 std::string extra, ErrorOrigin origin = ErrorOrigin::System);

  StateType GetTypeId() const override { return StateType::ExceptionState; }
  void Enter(State* previous) override;
  void Update() override {}
  void Exit(State*) override {}

  // False for the failed free-space check, whose own question is already on screen.
  bool retryable;
};

// The answer of the error box, on Main: retry starts a game check that launches afterwards.
void OnRetryAnswer(Engine& engine, bool retry);

}  // namespace ktn
