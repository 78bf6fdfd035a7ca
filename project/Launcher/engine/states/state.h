// The base of the update engine's states, the routing of download results to the current
// state, the error kinds and the update error box.
//
// States are created, switched and deleted on ThreadId::Misc only.
#pragma once

#include <functional>
#include <string>
#include <utility>

#include "Launcher/engine/engine_status.h"

namespace ktn {

class Engine;

// The user value of a download operation that a state starts: its type as a number.
constexpr int UserIdOf(StateType type) {
  return static_cast<int>(type);
}

// Where an error code comes from. Transfer results (-1 to -4) and patcher results (-1 to -6)
// share their numbers, so the code alone does not tell the kind of a failure.
enum class ErrorOrigin { System, Transfer };

class State {
 public:
  // Both clear SharedFlags::errorShown: every new state starts without a shown error. The
  // engine is the one that will run the state.
  explicit State(Engine& engine);  // the game phase
  State(Engine& engine, UpdatePhase updatePhase);
  virtual ~State();
  State(const State&) = delete;
  State& operator=(const State&) = delete;

  virtual StateType GetTypeId() const;
  // previous may be null; it is still alive while Enter runs.
  virtual void Enter(State* previous) = 0;
  virtual void Update() = 0;
  // next may be null (shut-down, pre-download stop).
  virtual void Exit(State* next) = 0;
  // Results of the download manager; the base ignores them. url is the path relative to
  // the hosts as it was requested.
  virtual void OnFileDownloaded(int code, std::string url, std::string message);
  virtual void OnRequestDone(int code, std::string url, const char* data, int size,
                             std::string message);
  virtual void OnProbeDone(int code, std::string url, bool exists, std::string message);
  virtual void OnDownloadProgress(double speed);
  // "patchs/", the installed version of this phase (the launcher's with "." as "_"), "/" and
  // name: the path on the content hosts of a patch from the installed version.
  std::string BuildPatchPath(const std::string& name) const;

  UpdatePhase phase;
  // 0 pending, above 0 done, below 0 failed.
  int result = 0;
  // A Win32 error number, a DownloadResult, a PatchError or a patcher result; 0 for none.
  int errorCode = 0;
  std::string errorTitle;
  std::string errorDetail;
  // A user-facing message that replaces the generic text of the error box.
  std::string extraText;
  ErrorOrigin errorOrigin = ErrorOrigin::System;

  // The kind of errorCode: TransferErrorKindName for a transfer result, else ErrorKindName.
  std::string ErrorKind() const;

  Engine& engine() const { return engine_; }

 protected:
  Engine& engine_;
};

// The callbacks a state hands to the download manager together with UserIdOf its own type.
// Each forwards to the engine's current state only when that state's type is typeId;
// otherwise the result is dropped.
void StateFileDoneCallback(Engine& engine, int typeId, int code, std::string url,
                           std::string message);
void StateRequestDoneCallback(Engine& engine, int typeId, int code, std::string url,
                              const char* data, int size, std::string message);
void StateProbeDoneCallback(Engine& engine, int typeId, int code, std::string url, bool exists,
                            std::string message);
void StateProgressCallback(Engine& engine, int typeId, double speed);

// One of the callbacks above (or of the pre-download's) bound to the engine whose states it
// serves, as the download manager takes it.
template <typename... Args>
auto BoundTo(Engine& engine, void (*route)(Engine&, Args...)) {
  return [&engine, route](Args... args) { route(engine, std::forward<Args>(args)...); };
}

// "Missing", "Denied", "NoMemory", "Occupied", "DiskFull", "PatchFail", "BadPatch", or the
// code in signed decimal: the kind of a Win32 error, a PatchError or a patcher result.
std::string ErrorKindName(int code);
// The kind of a DownloadResult: "NoHost", "StartFailed", "TransferFailed", "Md5Mismatch",
// or the code in signed decimal.
std::string TransferErrorKindName(int code);

// The language text of "STRING_ERROR_UPDATE_FILE_OCCUPIED", or a built-in English text when
// the language has none.
std::string GetOccupiedText();

// Shows the error of a failed state in a detail message box on Main and sets errorShown;
// callback gets true when the box answers yes. Called on Misc.
void ShowUpdateErrorBox(const State& state, const std::string& noKey, const std::string& yesKey,
                        std::function<void(bool)> callback);

}  // namespace ktn
