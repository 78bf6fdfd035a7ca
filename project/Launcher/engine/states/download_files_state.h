// The fifth step of an update: every changed file (or its patch) is fetched into the update
// folder, or taken over from a pre-download of the same version.
#pragma once

#include <string>

#include "Launcher/engine/states/state.h"

namespace ktn {

class DownloadFilesState : public State {
 public:
  DownloadFilesState(Engine& engine, UpdatePhase updatePhase) : State(engine, updatePhase) {}

  StateType GetTypeId() const override { return StateType::DownloadFilesState; }
  void Enter(State* previous) override;
  void Update() override;
  void Exit(State* next) override;
  void OnFileDownloaded(int code, std::string url, std::string message) override;
  void OnProbeDone(int code, std::string url, bool exists, std::string message) override;

  void QueueDownloads();
  // Takes the file name (queued as md5) over from the pre-download folder into the update
  // folder; true when it is in place with that md5 and needs no download. An unfinished
  // pre-downloaded file is moved over with its resume file, so its download resumes
  // (false).
  bool ReusePreDownloaded(const std::string& preDownloadFolder, const std::string& updateFolder,
                          const std::string& name, const std::string& md5);

  int fileCount = 0;
  int doneCount = 0;

 private:
  // Set once the batch is queued: a probe that never answered (the engine stopping) must
  // not pass for a batch with nothing to fetch.
  bool queued_ = false;
};

// The continuation of the unfinished-pre-download notice, on Main: the pre-download page
// goes back to none.
void OnPreDownloadCloseNotice(int answer);

}  // namespace ktn
