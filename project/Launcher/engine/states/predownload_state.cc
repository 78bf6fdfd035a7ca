/*
 * Fetches the next game version's files into a folder of their own, one step at a time. Update
 * sends the current step's request when result is above zero; the answer returns through a free
 * callback to an On... method, which picks the next step with GoTo or ends the run with Fail. The
 * steps run from the pre-download gate, with the main gate as fallback, over the version map and
 * an optional patch list to a probe and the downloads. A run that is not wanted stops after the
 * map and only reports whether files are waiting. The saved map gets its final name last.
 */
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/engine.h"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/patch_suffix.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/states/gate_reply.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/clock.h"

namespace ktn {

namespace {

// The step appears as its enum number. The tail follows directly, so a caller brings its own
// leading blank.
std::string StepTitle(PreDownloadStep step, const std::string& tail) {
  return "PreDlc Request:" + std::to_string(static_cast<int>(step)) + tail;
}

}  // namespace

// The state is looked up in the session when the answer arrives, not bound when the request goes
// out: an answer that finds no state there is dropped. The three callbacks below do the same.
void PreDownloadFileDoneCallback(Engine& engine, int, int code, std::string url,
                                 std::string message) {
  if (PreDownloadState* state = engine.session().preDownloadState.get()) {
    state->OnFileDownloaded(code, std::move(url), std::move(message));
  }
}

void PreDownloadRequestDoneCallback(Engine& engine, int, int code, std::string url,
                                    const char* data, int size, std::string message) {
  if (PreDownloadState* state = engine.session().preDownloadState.get()) {
    state->OnRequestDone(code, std::move(url), data, size, std::move(message));
  }
}

void PreDownloadProbeDoneCallback(Engine& engine, int, int code, std::string url, bool exists,
                                  std::string message) {
  if (PreDownloadState* state = engine.session().preDownloadState.get()) {
    state->OnProbeDone(code, std::move(url), exists, std::move(message));
  }
}

void PreDownloadProgressCallback(Engine& engine, int, double speed) {
  if (PreDownloadState* state = engine.session().preDownloadState.get()) {
    state->OnDownloadProgress(speed);
  }
}

// Either answer of the box ends the run. The posted task holds the engine by reference, so the
// engine has to outlive it.
void OnPreDownloadErrorConfirmed(Engine& engine, bool) {
  PostTask(ThreadId::Misc, [&engine] { engine.StopPreDownloadNow(); });
}

// Leaves result alone: Update looks at both, so a caller has to set result as well.
void PreDownloadState::SetStep(PreDownloadStep value) {
  step = value;
  PublishPreDownloadStep(value);
}

// Makes next due. Update sends a request only while result is above zero, so a step reached this
// way needs an enum number above zero.
void PreDownloadState::GoTo(PreDownloadStep next) {
  SetStep(next);
  result = static_cast<int>(next);
}

// Only records the failure; the box and the stop follow at the next Update. Code 0 is used for
// replies and maps refused here, and an empty title stops the run without a box.
void PreDownloadState::Fail(int code, std::string title, std::string detail) {
  result = -1;
  SetStep(PreDownloadStep::Failed);
  errorCode = code;
  // Its negative codes are all results of its transfers.
  errorOrigin = code < 0 ? ErrorOrigin::Transfer : ErrorOrigin::System;
  errorTitle = std::move(title);
  errorDetail = std::move(detail);
}

void PreDownloadState::Enter(State*) {
  // BuildPatchPath goes by the phase: with Game it takes the local game version, not the
  // launcher's.
  phase = UpdatePhase::Game;
  const std::string folder = GetPreDownloadFolder();
  if (!IsDirectory(folder)) CreateDirectories(folder);
  hasFiles = false;
  GoTo(PreDownloadStep::AskPreDownloadGate);
  // The first value tells how the run stands: 2 while it is under way (with 1 as second value once
  // downloads are queued), 1 when files are waiting but were not asked for, 3 when complete, 0
  // after a failure.
  PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 2, 0);
}

// One tick: a result above zero sends the step's request, zero waits for an answer, and a negative
// one with step Failed ends the run.
void PreDownloadState::Update() {
  LauncherContext& context = engine_.context();
  DownloadManager& manager = engine_.downloads();
  if (result > 0) {
    switch (step) {
      case PreDownloadStep::AskPreDownloadGate:
        // Cleared before the request goes out, here and in the steps below: later ticks do not
        // send it again, and a result set by the answer is not overwritten.
        result = 0;
        manager.RequestFromGate(BuildPreDownloadGatePath(),
                                BoundTo(engine_, PreDownloadRequestDoneCallback),
                                UserIdOf(StateType::PreDownloadState), kPreDownloadGateReplyLimit);
        return;
      case PreDownloadStep::AskMainGate:
        result = 0;
        manager.RequestFromGate(BuildGatePath(engine_),
                                BoundTo(engine_, PreDownloadRequestDoneCallback),
                                UserIdOf(StateType::PreDownloadState), kGateReplyLimit);
        return;
      case PreDownloadStep::FetchMap:
        result = 0;
        manager.RequestFromContent(kGameMapName, BoundTo(engine_, PreDownloadRequestDoneCallback),
                                   UserIdOf(StateType::PreDownloadState));
        return;
      case PreDownloadStep::FetchPatchList:
        result = 0;
        manager.RequestFromContent(BuildPatchPath(kPatchListName),
                                   BoundTo(engine_, PreDownloadRequestDoneCallback),
                                   UserIdOf(StateType::PreDownloadState));
        return;
      case PreDownloadStep::Download:
        // The probe is asked once: a probe that cannot run ends the step instead of being
        // asked again at every tick.
        result = 0;
        if (!manager.ProbeContent(BuildPatchPath(kPatchProbeName),
                                  BoundTo(engine_, PreDownloadProbeDoneCallback),
                                  UserIdOf(StateType::PreDownloadState))) {
          Fail(DownloadResult::NoHost, "PreDlc ProbeRange URL is empty",
               BuildPatchPath(kPatchProbeName));
        }
        return;
      case PreDownloadStep::Finished:
        Complete();
        return;
      default:
        return;
    }
  }
  if (result < 0 && step == PreDownloadStep::Failed) {
    // result stays negative, so leaving Failed is what keeps the next tick from opening a second
    // box.
    SetStep(PreDownloadStep::Stopped);
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 0, 0);
    context.flags.preDownloadWanted = false;
    if (!errorTitle.empty()) {
      ShowUpdateErrorBox(*this, "", "STRING_CONFIRM",
                         [this](bool answer) { OnPreDownloadErrorConfirmed(engine_, answer); });
      return;
    }
    engine_.StopPreDownloadNow();
    return;
  }
  // result is also zero while the probe is still out; FinishDownloads tells the two cases apart by
  // queued_.
  if (result == 0 && step == PreDownloadStep::Download) FinishDownloads();
}

void PreDownloadState::OnRequestDone(int code, std::string url, const char* data, int size,
                                     std::string message) {
  // A default only: each path below replaces it through GoTo or Fail.
  result = -1;
  if (code < 0) {
    // Two requests may fail without ending the run: the pre-download gate has the main gate behind
    // it, and without a patch list the files are fetched whole. The main gate and the map have no
    // substitute.
    if (step == PreDownloadStep::AskPreDownloadGate) {
      GoTo(PreDownloadStep::AskMainGate);
    } else if (step == PreDownloadStep::FetchPatchList) {
      GoTo(PreDownloadStep::Download);
    } else {
      Fail(code, StepTitle(PreDownloadStep::Failed, " Failed:" + message), std::move(url));
    }
    return;
  }
  // The length comes from size, not from a terminating NUL. Missing data becomes an empty text and
  // is left to the step's parser.
  const std::string body = data && size > 0 ? std::string(data, static_cast<size_t>(size)) : "";
  switch (step) {
    case PreDownloadStep::AskPreDownloadGate: {
      std::vector<std::string> hosts;
      if (ParsePreDownloadGateReply(body, hosts) && !hosts.empty()) {
        // Set before the map step, whose request names only a path and relies on the hosts.
        engine_.downloads().SetContentHosts(hosts);
        GoTo(PreDownloadStep::FetchMap);
      } else {
        GoTo(PreDownloadStep::AskMainGate);
      }
      return;
    }
    case PreDownloadStep::AskMainGate: {
      std::vector<std::string> contentHosts, preDownloadHosts;
      const platform::Result parsed =
          ParseGateAddresses(body, contentHosts, preDownloadHosts, true);
      if (!parsed.Ok()) {
        Fail(0, "PreDlc parse gate dlcAddr Failed:" + parsed.message, body);
      } else if (preDownloadHosts.empty()) {
        // A readable reply without pre-download hosts means there is nothing to offer, so the
        // empty title ends the run silently.
        Fail(0, "", body);
      } else {
        engine_.downloads().SetContentHosts(preDownloadHosts);
        GoTo(PreDownloadStep::FetchMap);
      }
      return;
    }
    case PreDownloadStep::FetchMap:
      OnNextVersionMap(body);
      return;
    case PreDownloadStep::FetchPatchList: {
      // A list that does not read leaves the slot empty: every file is then fetched whole.
      static_cast<void>(ParseVersionMap(body, engine_.ResetVersionSlot(PreDownloadPatchSlot)));
      GoTo(PreDownloadStep::Download);
      return;
    }
    default:
      Fail(0, StepTitle(PreDownloadStep::Failed, " Failed: unknown"), std::move(url));
      return;
  }
}

// Checks the next version's map, prepares its folder and works out which files differ from the
// local game. Everything taken from the map is checked before it is used as a path.
void PreDownloadState::OnNextVersionMap(const std::string& body) {
  LauncherContext& context = engine_.context();
  VersionMap& remote = engine_.session().versionSlots[RemotePreDownloadSlot];
  const platform::Result parsed = ParseVersionMap(body, remote);
  if (!parsed.Ok()) {
    Fail(0, "PreDlc parse remote Failed: :" + parsed.message, body);
    return;
  }
  const std::string version = GetVersionMapVersion(remote);
  const int order = ComparePreDownloadVersion(version, context.texts.localGameVersion.Get(),
                                              context.texts.targetGameVersion.Get());
  // Only 1 lets the run go on. -7, -6 and -5 have texts of their own; another value is shown as a
  // number, so 0 gives "PreDlc check failed:0".
  if (order != 1) {
    const char* key = order == -7   ? "STRING_ERROR_DLC_OUTDATED"
                      : order == -6 ? "STRING_ERROR_DLC_LAST"
                      : order == -5 ? "STRING_ERROR_DLC_FIRST"
                                    : nullptr;
    Fail(0,
         key ? GetLanguageTable().GetStringUtf8(key)
             : "PreDlc check failed:" + std::to_string(order),
         "");
    return;
  }
  // The version names a folder and the md5 texts name files in it: a map with anything
  // else is refused before something is written.
  std::string folder;
  if (!IsGameVersionText(version) ||
      !JoinUnderBase(NormalizePath(GetPreDownloadFolder(), false), version, folder)) {
    Fail(0, "PreDlc bad version:" + version, "");
    return;
  }
  for (const auto& [path, entry] : remote) {
    if (path != "version" && !IsMd5Text(entry.md5)) {
      Fail(0, "PreDlc bad md5 name:" + path, entry.md5);
      return;
    }
  }

  // Set only after the checks: Complete lists this version as a finished folder, and the downloads
  // and CommitMap build their paths from versionFolder_.
  context.texts.preDownloadVersion.Set(version);
  versionFolder_ = folder;
  if (!IsDirectory(folder)) CreateDirectories(folder);
  // The map is what makes the folder usable later: without it nothing is worth fetching.
  if (context.flags.preDownloadWanted &&
      !WriteWholeFile(JoinPath(folder, kTmpPreDownloadMapName), body)) {
    Fail(0, "PreDlc save map failed", JoinPath(folder, kTmpPreDownloadMapName));
    return;
  }

  VersionMap& update = engine_.ResetVersionSlot(UpdatePreDownloadSlot);
  if (engine_.LoadLocalGameMap()) {
    // Required by DiffVersionMaps but not used further: a pre-download removes no game file.
    std::vector<std::string> deleteList;
    DiffVersionMaps(engine_.session().versionSlots[LocalGameSlot], remote, update, deleteList);
  }
  if (update.empty()) {
    GoTo(PreDownloadStep::Finished);
    return;
  }
  // Complete reads this: true with downloads not wanted reports waiting files, false reports a
  // finished pre-download.
  hasFiles = true;
  if (!context.flags.preDownloadWanted) {
    GoTo(PreDownloadStep::Finished);
    return;
  }
  // Emptied here because a failed list request goes straight to Download, where QueueDownloads
  // would otherwise use a list left from an earlier run.
  engine_.ResetVersionSlot(PreDownloadPatchSlot);
  // Patches lie in a folder named after the local version, so without that version there is no
  // list to ask for.
  const PreDownloadStep next =
      context.flags.patchOption > 0 && !context.texts.localGameVersion.Get().empty()
          ? PreDownloadStep::FetchPatchList
          : PreDownloadStep::Download;
  GoTo(next);
}

void PreDownloadState::OnProbeDone(int code, std::string url, bool exists, std::string message) {
  if (code >= 0) {
    // A missing probe file is an answer, not an error: it sets the suffix switch. This comes
    // before QueueDownloads, which puts GetPatchSuffix into the patch URLs.
    SetPatchSuffixSwitch(!exists);
    QueueDownloads();
    return;
  }
  // A negative result means a failure is already recorded; the first one is kept.
  if (result >= 0) Fail(code, std::move(message), std::move(url));
}

// Builds and checks the whole queue before the first transfer starts, so a bad entry ends the run
// with nothing fetched from this queue.
void PreDownloadState::QueueDownloads() {
  LauncherContext& context = engine_.context();
  DownloadManager& manager = engine_.downloads();
  manager.CancelAll(DownloadMode::PreDownload);
  result = 0;
  manager.ResetSpeedStats();

  const VersionMap& update = engine_.session().versionSlots[UpdatePreDownloadSlot];
  const VersionMap& patches = engine_.session().versionSlots[PreDownloadPatchSlot];
  const bool usePatches = context.flags.patchOption > 0 && !patches.empty();

  struct Queued {
    std::string url, target, md5;
    int64_t size;
  };
  std::vector<Queued> queue;
  // Two paths with the same content share one stored file: it is fetched once.
  std::set<std::string> targets;
  for (const auto& [path, entry] : update) {
    Queued item{path, "", entry.md5, entry.size};
    if (usePatches) {
      if (auto patch = patches.find(path); patch != patches.end()) {
        // With local version "1.0.3", "data/a.pak" is fetched from "patchs/1.0.3/data/a.pak" plus
        // the suffix. The md5 and size must then be the patch's, as they describe what is
        // transferred.
        item.url = BuildPatchPath(path + GetPatchSuffix());
        item.md5 = patch->second.md5;
        item.size = patch->second.size;
      }
    }
    // Checked again because a patch's md5 comes from the patch list, which OnNextVersionMap has
    // not seen.
    if (!IsMd5Text(item.md5)) {
      Fail(0, "PreDlc bad md5 name:" + path, item.md5);
      return;
    }
    // Transfers count in signed 32 bits; a larger size would pass as an empty file.
    if (item.size < 0 || item.size > INT32_MAX) {
      Fail(0, "PreDlc file too large:" + path, std::to_string(item.size));
      return;
    }
    item.target = JoinPath(versionFolder_, item.md5);
    if (targets.insert(item.target).second) queue.push_back(std::move(item));
  }

  queued_ = true;
  // Counted from the queue, not from update: two paths sharing one 10 MB file give one transfer,
  // filesLeft 1 and a total of 10 MB. It is set before the first fetch so that no finished file is
  // counted too early.
  filesLeft = static_cast<int>(queue.size());
  int64_t total = 0;
  for (const Queued& item : queue) total += item.size;
  for (const Queued& item : queue) {
    manager.FetchFromContent(item.url, item.target, item.md5, static_cast<int>(item.size),
                             BoundTo(engine_, PreDownloadFileDoneCallback),
                             BoundTo(engine_, PreDownloadProgressCallback),
                             UserIdOf(StateType::PreDownloadState));
  }
  manager.StartBatch(total);
  PostToLauncherWindow(WM_LAUNCHER_DOWNLOAD_BYTES, static_cast<uint64_t>(manager.TotalBytes()),
                       static_cast<uint64_t>(manager.DownloadedBytes()));
  PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 2, 1);
  PostToGameWindows(WM_GAME_PREDOWNLOAD_STATUS, 0,
                    static_cast<uint64_t>(PreDownloadStatus::Downloading));
}

void PreDownloadState::OnFileDownloaded(int code, std::string url, std::string message) {
  // A success only lowers the count; the next Update notices when it reaches zero.
  if (code >= 0) {
    filesLeft -= 1;
    return;
  }
  if (result >= 0) Fail(code, std::move(message), std::move(url));
}

void PreDownloadState::OnDownloadProgress(double speed) {
  engine_.downloads().AddSpeedSample(speed);
}

// Gives the saved map its final name. True also when there is nothing to rename, as in a run that
// only checked or on the second call, from Complete, after FinishDownloads has already renamed it.
// On false, Fail has been called.
bool PreDownloadState::CommitMap() {
  if (versionFolder_.empty()) return true;
  const std::string tmpMap = JoinPath(versionFolder_, kTmpPreDownloadMapName);
  if (::access(tmpMap.c_str(), F_OK) != 0) return true;
  const std::string map = JoinPath(versionFolder_, kPreDownloadMapName);
  const int error = MoveFileReplacing(tmpMap, map);
  if (error == 0) return true;
  // Not finished after all: the update would not find the folder's files.
  Fail(error, "PreDlc save map failed:" + ErrorKindName(error), map);
  return false;
}

void PreDownloadState::FinishDownloads() {
  // filesLeft means something only once QueueDownloads has filled it; until then queued_ holds the
  // step open.
  if (!queued_ || filesLeft > 0) return;
  if (!CommitMap()) return;
  // The files are all here now, so Complete has to take its finished branch.
  hasFiles = false;
  GoTo(PreDownloadStep::Finished);
  engine_.downloads().ReportProgressStats("done");
}

void PreDownloadState::Complete() {
  LauncherContext& context = engine_.context();
  // Set before CommitMap, which may call Fail: its Failed step and negative result must remain for
  // the next Update to report.
  SetStep(PreDownloadStep::Stopped);
  result = 0;
  if (hasFiles) {
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 1, 0);
  } else {
    // Nothing was left to fetch: the pre-download is complete even when no file came.
    if (!CommitMap()) return;
    const std::string version = context.texts.preDownloadVersion.Get();
    // A version may be completed more than once but is listed only once.
    if (std::find(engine_.session().preDownloadFolders.begin(),
                  engine_.session().preDownloadFolders.end(),
                  version) == engine_.session().preDownloadFolders.end()) {
      engine_.session().preDownloadFolders.push_back(version);
    }
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, 3, 0);
    PostToGameWindows(WM_GAME_PREDOWNLOAD_STATUS, 0,
                      static_cast<uint64_t>(PreDownloadStatus::Finished));
  }
  context.flags.preDownloadWanted = false;
  // Comes last, after the messages and the flag; no member is touched afterwards.
  engine_.StopPreDownloadNow();
}

void PreDownloadState::Exit(State*) {
  if (step == PreDownloadStep::Download) engine_.downloads().CancelAll(DownloadMode::PreDownload);
  // Written directly, not through SetStep, so leaving the state publishes no step.
  step = PreDownloadStep::Stopped;
  filesLeft = 0;
  result = 0;
}

}  // namespace ktn
