// The sixth step of an update: patches are applied, finished files are placed into the
// product's folder and the new version map is committed. The launcher phase does it at
// once (its executable, runtime and fonts wait for the replace run); the game phase works
// in slices of at most a second per tick and records what it placed in an apply list, so
// an interrupted apply resumes.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Launcher/engine/states/state.h"
#include "Launcher/engine/states/version_maps.h"

namespace ktn {

class ApplyUpdateState : public State {
 public:
  explicit ApplyUpdateState(UpdatePhase updatePhase) : State(updatePhase) {}

  StateType GetTypeId() const override { return StateType::ApplyUpdateState; }
  void Enter(State* previous) override;
  void Update() override;
  void Exit(State* next) override;

  int totalFiles = 0;
  std::deque<std::string> pendingFiles;
  // "path(kind)" of every file that was not applied.
  std::vector<std::string> failedFiles;
  ApplyList applyList;
  bool filesOccupied = false;
  bool holdersTried = false;
  std::string holderNames;
};

// Applies the launcher phase at once and sets the state's result.
void ApplyLauncherUpdate(ApplyUpdateState& state);
// Applies game files for at most a second (the file in hand may run past it); sets the
// state's result once the queue is used up.
void ApplyGameUpdateSlice(ApplyUpdateState& state);

// Whether the file already holds the entry's content; the size is compared first, so a file
// of another size is not hashed.
bool IsFileAtEntry(const std::string& path, const FileEntry& entry);

// The time a slice takes new files for, and the waits between placing attempts.
inline constexpr uint32_t kApplySliceMs = 1000;
inline constexpr int kPlaceRetryWaitMs = 1000;
inline constexpr int kAfterHoldersWaitMs = 300;

}  // namespace ktn
