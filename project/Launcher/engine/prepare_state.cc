/*
 * Opens an update phase: it gathers the md5 and size of the local files and asks the gate which
 * way to go. Enter stops a running pre-download, loads the phase's local version map and sends the
 * gate request. If the map cannot be loaded, the files are queued instead, and the next Update
 * hashes them into the same slot before it looks at the reply. The reply arrives through
 * OnRequestDone, and the sign of result then picks the next state. Work moves between the steps
 * through queue_, total_, baseFolder_ and localSlotKey_, which must be set before HashQueue runs.
 */
#include "Launcher/engine/prepare_state.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <mutex>
#include <thread>
#include <utility>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/window_link.h"
#include "Launcher/engine/check_version_state.h"
#include "Launcher/engine/download_manager.h"
#include "Launcher/engine/enter_game_state.h"
#include "Launcher/engine/exception_state.h"
#include "Launcher/engine/gate_reply.h"
#include "Launcher/engine/predownload_state.h"
#include "Launcher/engine/request_remote_state.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/engine/version_maps.h"

namespace {

// Upper bound on the hashing threads, however many cores the machine reports.
constexpr int kMaxHashingThreads = 8;
// PreDownloadStatus::Paused, as the game reads it.
constexpr uint64_t kGameStatusPaused = 2;

struct HashOutcome {
  // Stays false when the file could not be opened, is not a regular file or failed to hash; md5
  // and size are then not to be used.
  bool hashed = false;
  std::string md5;
  int64_t size = 0;
};

// Only regular files are hashed. A listed symbolic link is not followed: what it points to
// is no part of the folder.
HashOutcome HashFile(const std::string& path, bool followLink = false) {
  HashOutcome outcome;
  // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOFOLLOW makes it
  // fail when the last path component is a symbolic link.
  const int fd = ::open(
      path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLink ? 0 : O_NOFOLLOW));
  if (fd < 0) return outcome;
  struct stat st;
  // The type is checked on the open descriptor, not on the path, so the file checked is the very
  // one that gets hashed.
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return outcome;
  }
  outcome.hashed = ComputeStreamMd5(fd, outcome.md5, outcome.size);
  return outcome;
}

bool CanOpenForReading(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

}  // namespace

// Takes the smallest of the file count, the core count and the cap: 3 files on 16 cores give 3
// threads, 500 files on 16 cores give 8. hardware_concurrency may return 0 when unknown, which
// counts as one core. No files give 0 threads.
int HashingThreadCount(size_t files) {
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(
      std::min<size_t>({files, static_cast<size_t>(cores), kMaxHashingThreads}));
}

PrepareState::PrepareState(int phase) : State(phase) {}

void PrepareState::Enter(State*) {
  LauncherContext& context = GetLauncherContext();
  if (phase == UpdatePhase::Launcher) RequestPublicAddress(context);
  // Comes before the request below, because stopping a pre-download may cancel transfers of the
  // same download manager.
  StopRunningPreDownload();
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  context.FindGameWindows();
  queue_.clear();
  total_ = 0;
  if (phase == UpdatePhase::Game) {
    PrepareGameFiles();
  } else {
    PrepareLauncherFiles();
  }
  // Zero means "no reply yet" to Update. It is set before the request goes out, so that it cannot
  // overwrite the outcome of a reply.
  result = 0;
  DownloadManager& manager = GetDownloadManager();
  manager.activeHosts = manager.directoryHosts;
  manager.DownloadMemory(BuildGatePath(), "", StateRequestDoneCallback, StateType::PrepareState);
}

// The statistics, the cancelling and the two notices apply only in the download step; in the other
// steps the pre-download is just stopped. Without a pre-download state nothing happens.
void PrepareState::StopRunningPreDownload() {
  LauncherContext& context = GetLauncherContext();
  PreDownloadState* preDownload = context.preDownloadState;
  if (!preDownload) return;
  if (preDownload->step == PreDownloadStep::Download) {
    DownloadManager& manager = GetDownloadManager();
    manager.ReportProgressStats("pause");
    manager.CancelAll(DownloadMode::Normal);
    // Remembers whether the pre-download was really running: one that was already paused is not
    // marked as wanted.
    context.preDownloadWanted = !context.preDownloadPaused;
    PostToLauncherWindow(WM_LAUNCHER_PREDOWNLOAD_STATE, static_cast<uint64_t>(-1),
                         static_cast<uint64_t>(-1));
    PostToGameWindows(WM_GAME_PREDOWNLOAD_STATUS, 0, kGameStatusPaused);
  }
  StopPreDownloadNow();
}

void PrepareState::Exit(State*) {
  queue_.clear();
  total_ = 0;
}

void PrepareState::OnRequestDone(int code, std::string url, const char* data, int size,
                                 std::string message) {
  if (phase == UpdatePhase::Launcher) {
    OnLauncherGateReply(code, url, data, size, message);
  } else {
    OnGameGateReply(code, url, data, size, message);
  }
}

void PrepareState::PrepareLauncherFiles() {
  LauncherContext& context = GetLauncherContext();
  if (!IsDirectory(GetUpdateFolder())) CreateDirectories(GetUpdateFolder());
  if (!IsDirectory(GetExceptionFolder())) CreateDirectories(GetExceptionFolder());
  localSlotKey_ = LocalLauncherSlot;
  localMapPath_ = JoinPath(".", "launcher_version_map.txt");
  // Cleared for this run; the apply step sets it to 1 when it places a new skin archive, and the
  // skin is reloaded when it is not 0.
  context.skinArchiveChange = 0;

  VersionMap& local = context.versionSlots[localSlotKey_];
  std::string error;
  // Without a usable map the local state is rebuilt from the files themselves: the fixed names
  // below and whatever lies under "cef". Names that do not exist are harmless, since HashQueue
  // leaves out files it cannot hash.
  if (!LoadVersionMapFile(localMapPath_, local, error)) {
    baseFolder_ = ".";
    for (const char* name :
         {"resources.zip", "SourceHanSansCNRegular.ttf", "SourceHanSansCNBold.ttf", "LomaN.ttf",
          "LomaB.ttf", "NotoSansHans-Regular.ttf"}) {
      queue_.push_back(JoinPath(baseFolder_, name));
    }
    ListFilesRecursive(JoinPath(baseFolder_, "cef"), queue_, {});
    total_ = static_cast<int>(queue_.size());
  }

  // The running executable is always compared by its real content.
  const HashOutcome self = HashFile(JoinPath(".", "launcher.exe"), true);
  // Replaces the entry that the map gave. If the executable cannot be hashed, the map's entry
  // stays.
  if (self.hashed) local["launcher.exe"] = FileEntry{self.md5, self.size};
}

void PrepareState::PrepareGameFiles() {
  LauncherContext& context = GetLauncherContext();
  const std::string gameFolder = context.GetEnvSettings().gamePath;
  for (const auto& [remoteName, installedName] : context.GetFileNameRenames()) {
    const std::string from = JoinPath(gameFolder, remoteName);
    const std::string to = JoinPath(gameFolder, installedName);
    // Fills in a missing installed name from the file under its remote name. An installed file
    // that can be opened is left as it is.
    if (CanOpenForReading(from) && !CanOpenForReading(to)) CopyFileReplacing(from, to);
  }
  localSlotKey_ = LocalGameSlot;
  localMapPath_ = JoinPath(gameFolder, "version_map.txt");

  VersionMap& local = context.ResetVersionSlot(localSlotKey_);
  std::string error;
  if (!LoadVersionMapFile(localMapPath_, local, error)) {
    baseFolder_ = gameFolder;
    ListFilesRecursive(gameFolder, queue_, {"save", "update", "exception", "cef_temp"});
    total_ = static_cast<int>(queue_.size());
  }
  // A true value makes Update go straight to the version check without fetching the remote map, so
  // it starts out false.
  remoteMapGiven_ = false;
}

// Hashing comes first, so the local slot is complete before a following state compares it. Update
// does not return until the whole queue is hashed, even if the reply is already there.
void PrepareState::Update() {
  HashQueue();
  LauncherContext& context = GetLauncherContext();
  if (result > 0) {
    if (remoteMapGiven_) {
      context.ChangeState(new CheckVersionState(phase));
    } else {
      context.ChangeState(new RequestRemoteState(phase));
    }
  } else if (result < 0) {
    // Only a failed game phase shows an error. A failed launcher phase goes on to the game state.
    if (phase == UpdatePhase::Game) {
      context.ChangeState(new ExceptionState(errorCode, errorTitle, errorDetail, true, ""));
    } else {
      context.ChangeState(new EnterGameState());
    }
  }
}

// Empties the queue into the local slot, so later calls return at once.
void PrepareState::HashQueue() {
  if (queue_.empty()) return;
  const std::vector<std::string> paths = std::move(queue_);
  queue_.clear();
  const size_t count = paths.size();
  VersionMap& local = GetLauncherContext().versionSlots[localSlotKey_];
  const std::string base = NormalizePath(baseFolder_, true);

  // Workers hash files in any order; this thread takes the results in queue order, so the
  // map and the progress messages come out as if the files were hashed one by one.
  std::vector<HashOutcome> outcomes(count);
  // Guarded by the mutex together with outcomes. A vector<bool> packs its flags into shared bytes,
  // so even different indexes must not be written without the lock.
  std::vector<bool> ready(count, false);
  std::mutex mutex;
  std::condition_variable readyChanged;
  std::atomic<size_t> next{0};
  auto work = [&] {
    // The atomic counter hands each index to exactly one worker, and a worker ends once it draws
    // an index past the end.
    for (size_t i = next++; i < count; i = next++) {
      HashOutcome outcome = HashFile(paths[i]);
      std::lock_guard<std::mutex> lock(mutex);
      outcomes[i] = std::move(outcome);
      ready[i] = true;
      readyChanged.notify_all();
    }
  };
  std::vector<std::thread> workers;
  // The workers are joined however this function is left.
  struct Joiner {
    // Declared after the data that the workers use, so its destructor joins them before that data
    // goes away.
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (std::thread& thread : threads) thread.join();
    }
  } joiner{workers};
  for (int n = HashingThreadCount(count); n > 0; --n) {
    try {
      workers.emplace_back(work);
    } catch (const std::exception&) {
      // Threads that did start can still finish the whole list. If none started, the loop below
      // hashes on this thread.
      break;
    }
  }

  for (size_t i = 0; i < count; ++i) {
    HashOutcome outcome;
    if (workers.empty()) {
      outcome = HashFile(paths[i]);
    } else {
      std::unique_lock<std::mutex> lock(mutex);
      readyChanged.wait(lock, [&] { return ready[i]; });
      outcome = std::move(outcomes[i]);
    }
    if (!outcome.hashed) continue;
    std::string relative = paths[i];
    // Map keys are relative to the base folder: with a base of "./", "./cef/a.pak" becomes
    // "cef/a.pak".
    if (relative.compare(0, base.size(), base) == 0) relative = relative.substr(base.size());
    std::replace(relative.begin(), relative.end(), '\\', '/');
    local[relative] = FileEntry{std::move(outcome.md5), outcome.size};
    const size_t left = count - i - 1;
    // Hashing covers the first 90 percent. With 4 files, the first leaves 3, a share of 0.75, and
    // posts 22; the last leaves 0 and posts 90.
    const float share = total_ > 0 ? static_cast<float>(left) / static_cast<float>(total_) : 0.0f;
    PostToLauncherWindow(WM_LAUNCHER_PROGRESS, 0, static_cast<uint64_t>((1.0f - share) * 90.0f));
  }
}
