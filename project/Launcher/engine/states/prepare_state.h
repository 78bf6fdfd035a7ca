// The local check that begins every check: the local version map (or the hashing of the
// product's files), then the gate query that says where to fetch from.
#pragma once

#include <string>
#include <vector>

#include "Launcher/core/version_map.h"
#include "Launcher/engine/states/state.h"

namespace ktn {

class PrepareState : public State {
 public:
  PrepareState(Engine& engine, UpdatePhase updatePhase);

  StateType GetTypeId() const override { return StateType::PrepareState; }
  void Enter(State* previous) override;
  void Update() override;
  void Exit(State* next) override;
  void OnRequestDone(int code, std::string url, const char* data, int size,
                     std::string message) override;

  // The reply handlers of the gate query (defined with the gate replies).
  void OnLauncherGateReply(int code, const std::string& url, const char* data, int size,
                           const std::string& message);
  void OnGameGateReply(int code, const std::string& url, const char* data, int size,
                       const std::string& message);

  void PrepareLauncherFiles();
  void PrepareGameFiles();
  // A new check stops the pre-download; one that was downloading is resumed later when the
  // user had not paused it.
  void StopRunningPreDownload();

  const std::vector<std::string>& hashingQueue() const { return queue_; }
  int total() const { return total_; }
  bool remoteMapGiven() const { return remoteMapGiven_; }

 private:
  // Hashes the queue into the local slot, spread over a few threads, posting the progress of
  // each file in queue order. False when the engine stopped meanwhile: the slot then misses
  // files that are there.
  bool HashQueue();

  std::string localSlotKey_;
  std::string localMapPath_;
  std::string baseFolder_;
  bool remoteMapGiven_ = false;
  int total_ = 0;
  std::vector<std::string> queue_;
};

}  // namespace ktn
