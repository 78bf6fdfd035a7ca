// The fifth step of an update: every changed file (or its patch) is fetched into the update
// folder, or taken over from a pre-download of the same version.
#pragma once

#include <deque>
#include <string>
#include <vector>

#include "Launcher/engine/states/apply_update_state.h"
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/states/version_maps.h"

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
  // At most this many files of the batch are with the transfers at once; the others wait in
  // the state, a few bytes each, and go on as files finish.
  static constexpr int kFilesAhead = 2048;

 private:
  // One file of the batch not yet handed to the transfers: its entry in the update map and,
  // when it comes as a patch, its patch entry. The maps stay as they are while the batch
  // downloads.
  struct WaitingFile {
    const std::pair<const std::string, FileEntry>* file;
    const std::pair<const std::string, FileEntry>* patch;
  };
  // Hands waiting files to the transfers while fewer than kFilesAhead are there.
  void FeedDownloads();

  std::deque<WaitingFile> waiting_;
  int fed_ = 0;
  std::string updateFolder_;
  // The files whose download this state saw checked, as they were then: the apply step need
  // not hash them again while they stay so.
  std::vector<CheckedFile> checked_;
  // Set once the batch is queued: a probe that never answered (the engine stopping) must
  // not pass for a batch with nothing to fetch.
  bool queued_ = false;
};

// The continuation of the unfinished-pre-download notice, on Main: the pre-download page
// goes back to none.
void OnPreDownloadCloseNotice(int answer);

}  // namespace ktn
