/*
 * Keeps four atomics that the engine writes through the Publish functions and the queries read
 * from any thread, without a lock or a pointer to a state. IsUpdateStep sorts the state types, and
 * the busy and idle queries build on it. The starting values equal those of no state and no
 * pre-download, so the queries also have an answer before the engine runs.
 */
#include "Launcher/engine/engine_status.h"

#include <atomic>

#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

namespace {

std::atomic<StateType> g_stateType{StateType::NoState};
std::atomic<UpdatePhase> g_statePhase{UpdatePhase::Launcher};
std::atomic<bool> g_hasPreDownload{false};
std::atomic<PreDownloadStep> g_preDownloadStep{PreDownloadStep::Stopped};

// The states from the check to the apply step, the patch list among them.
bool IsUpdateStep(StateType type) {
  switch (type) {
    case StateType::PrepareState:
    case StateType::RequestRemoteState:
    case StateType::CheckVersionState:
    case StateType::RequestPatchState:
    case StateType::DownloadFilesState:
    case StateType::ApplyUpdateState:
      return true;
    default:
      return false;
  }
}

}  // namespace

StateType CurrentStateType() {
  return g_stateType;
}

UpdatePhase CurrentStatePhase() {
  return g_statePhase;
}

bool IsMainUpdateBusy() {
  const StateType type = CurrentStateType();
  return IsUpdateStep(type) && type != StateType::RequestPatchState;
}

bool IsUpdateEngineIdle() {
  const StateType type = CurrentStateType();
  // EnterGameState in the Game phase counts as idle; ExceptionState in the Launcher phase does
  // not.
  return type == StateType::NoState ||
         (CurrentStatePhase() == UpdatePhase::Game && !IsUpdateStep(type));
}

bool IsGameUpdateRunning() {
  return CurrentStatePhase() == UpdatePhase::Game && IsUpdateStep(CurrentStateType());
}

bool AreDownloadsPaused(const DownloadManager& manager) {
  return manager.IsPaused();
}

bool HasPreDownload() {
  return g_hasPreDownload;
}

PreDownloadStep CurrentPreDownloadStep() {
  return g_preDownloadStep;
}

void PublishCurrentState(StateType type, UpdatePhase phase) {
  g_stateType = type;
  g_statePhase = phase;
}

void PublishPreDownloadStep(PreDownloadStep step) {
  // Step before flag: a reader that finds the flag newly set does not meet the Stopped from
  // before.
  g_preDownloadStep = step;
  g_hasPreDownload = true;
}

void PublishNoPreDownload() {
  g_hasPreDownload = false;
  g_preDownloadStep = PreDownloadStep::Stopped;
}

}  // namespace ktn
