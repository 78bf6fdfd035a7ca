// What the windows read of the engine. Misc publishes the current state's type and phase and
// the pre-download's step as atomics whenever they change, so these queries run on any thread
// and Main never holds a State pointer.
#pragma once

namespace ktn {

class DownloadManager;

// The value of State::GetTypeId; the base State and "no current state" are NoState (a name
// that Xlib's None macro cannot reach).
enum class StateType : int {
  NoState = 0,
  PrepareState = 1,
  RequestRemoteState = 2,
  CheckVersionState = 3,
  RequestPatchState = 4,
  DownloadFilesState = 5,
  ApplyUpdateState = 6,
  EnterGameState = 7,
  ExceptionState = 8,
  PreDownloadState = 9,
};

enum class UpdatePhase : int {
  Launcher = 0,  // the launcher's own files
  Game = 1,      // the game's files
};

enum class PreDownloadStep : int {
  Stopped = 0,
  AskPreDownloadGate = 1,
  AskMainGate = 2,
  FetchMap = 3,
  FetchPatchList = 4,
  Download = 5,
  Finished = 6,
  Failed = 7,
};

// The current state's type (NoState without one) and phase (Launcher without one).
StateType CurrentStateType();
UpdatePhase CurrentStatePhase();
// A current state of type 1, 2, 3, 5 or 6; the patch list (4) does not count.
bool IsMainUpdateBusy();
// The engine waits for the player: no current state, or a game-phase state that is none of
// the update steps (the ready state, the error state, the pre-download state).
bool IsUpdateEngineIdle();
// A game-phase update step is current: the check, the remote map, the comparison, the patch
// list, the download or the apply step.
bool IsGameUpdateRunning();
// The download manager's paused flag.
bool AreDownloadsPaused(const DownloadManager& manager);
// Whether a pre-download runs beside the current state, and its step (Stopped without one).
bool HasPreDownload();
PreDownloadStep CurrentPreDownloadStep();

// The engine's side, on Misc: what the queries above read. PublishNoPreDownload marks the
// pre-download gone.
void PublishCurrentState(StateType type, UpdatePhase phase);
void PublishPreDownloadStep(PreDownloadStep step);
void PublishNoPreDownload();

}  // namespace ktn
