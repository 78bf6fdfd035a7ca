// The pre-download of the next game version: it runs beside the current state (the second
// state slot), asks the gate where the next version lies, compares its map with the installed
// game and fetches the missing files (or their patches) into a folder named after the
// version, each under its expected md5. Without a download asked for it only decides what
// would be fetched.
#pragma once

#include <string>

#include "Launcher/engine/states/state.h"

namespace ktn {

class PreDownloadState : public State {
 public:
  explicit PreDownloadState(Engine& engine) : State(engine, UpdatePhase::Game) {}

  StateType GetTypeId() const override { return StateType::PreDownloadState; }
  void Enter(State* previous) override;
  // May remove the state (and delete it): nothing may touch it after Update returns.
  void Update() override;
  void Exit(State* next) override;
  void OnFileDownloaded(int code, std::string url, std::string message) override;
  void OnRequestDone(int code, std::string url, const char* data, int size,
                     std::string message) override;
  void OnProbeDone(int code, std::string url, bool exists, std::string message) override;
  void OnDownloadProgress(double speed) override;

  void QueueDownloads();
  void FinishDownloads();
  // Removes the state; when the map cannot be committed the state fails instead.
  void Complete();

  PreDownloadStep step = PreDownloadStep::Stopped;
  int filesLeft = 0;
  bool hasFiles = false;

 private:
  void SetStep(PreDownloadStep value);
  // SetStep, with the step's number as the result, so that the next Update acts on it.
  void GoTo(PreDownloadStep next);
  void Fail(int code, std::string title, std::string detail);
  void OnNextVersionMap(const std::string& body);
  // "tmp_predownload_version_map.txt" becomes "predownload_version_map.txt"; false, with
  // the state failed, when the move fails.
  bool CommitMap();
  // The version's folder below the pre-download folder; "" before the version is known.
  std::string versionFolder_;
  // Set once the downloads are queued: a probe that never answered (the engine stopping)
  // must not pass for a finished pre-download.
  bool queued_ = false;
};

// The callbacks of the second slot: each forwards to the pre-download state when there is
// one, whatever the user value.
void PreDownloadFileDoneCallback(Engine& engine, int userId, int code, std::string url,
                                 std::string message);
void PreDownloadRequestDoneCallback(Engine& engine, int userId, int code, std::string url,
                                    const char* data, int size, std::string message);
void PreDownloadProbeDoneCallback(Engine& engine, int userId, int code, std::string url,
                                  bool exists, std::string message);
void PreDownloadProgressCallback(Engine& engine, int userId, double speed);

// The continuation of the failure box, on Main: the pre-download is stopped on Misc.
void OnPreDownloadErrorConfirmed(Engine& engine, bool answer);

}  // namespace ktn
