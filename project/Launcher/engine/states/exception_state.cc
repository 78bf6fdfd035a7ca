/*
 * Fills the error fields inherited from State from the constructor's arguments and, on entry,
 * reports the state change before a retryable error opens its box.
 */
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/engine.h"

#include <utility>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/window_port.h"

namespace ktn {

ExceptionState::ExceptionState(Engine& engine, int code, std::string title, std::string detail,
                               bool canRetry, std::string extra, ErrorOrigin origin)
    : State(engine), retryable(canRetry) {
  // These fields belong to State, so they are assigned in the body: a member initializer list
  // cannot name a base's members.
  errorOrigin = origin;
  extraText = std::move(extra);
  errorCode = code;
  errorTitle = std::move(title);
  errorDetail = std::move(detail);
}

void ExceptionState::Enter(State*) {
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  engine_.context().flags.errorShown = true;
  if (retryable)
    ShowUpdateErrorBox(*this, "STRING_CANCEL", "STRING_ERROR_RETRY",
                       [this](bool retry) { OnRetryAnswer(engine_, retry); });
}

// Declining starts nothing.
void OnRetryAnswer(Engine& engine, bool retry) {
  if (retry) engine.StartCheck(true, true);
}

}  // namespace ktn
