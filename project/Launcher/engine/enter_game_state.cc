/*
 * Tells the main window of the ready state after ChangeState has published it, so a query made on
 * that message can see it.
 */
#include "Launcher/engine/enter_game_state.h"

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/window_link.h"

void EnterGameState::Enter(State*) {
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  result = 0;
}

void EnterReadyState() {
  GetLauncherContext().ChangeState(new EnterGameState());
}
