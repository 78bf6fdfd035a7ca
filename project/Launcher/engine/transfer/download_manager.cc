#include "Launcher/engine/transfer/download_manager.h"

#include <fcntl.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <exception>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/transfer/file_check_pool.h"
#include "Launcher/engine/transfer/file_hasher.h"
#include "Launcher/engine/transfer/url_join.h"
#include "Platform/base/clock.h"
#include "Platform/base/error_codes.h"

namespace ktn {

namespace {

// One Step returns after this long at most, so closures posted to the worker thread (pause,
// a new speed limit) wait no longer than that. Within it the step keeps collecting finished
// parts and starting new ones, so a free slot never waits for the next tick; the 2 ms pause
// between ticks then costs only a few percent of the reading time.
constexpr int64_t kStepBudgetUs = 40000;

}  // namespace

// libcurl 7.88's own receive limit (CURLOPT_MAX_RECV_SPEED_LARGE) checks the rate only
// between whole reads of up to 100 blocks and restarts its window every 3 s: measured on
// loopback it gives ~19% too little over TLS and several times too much over plain HTTP. It
// also holds per transfer, while the limit is one for all of them. The engine therefore holds
// the cap itself (ReceiveCap) and leaves libcurl's at 0.
void ReceiveCap::SetLimit(int64_t bytesPerSecond) {
  limit = bytesPerSecond > 0 ? bytesPerSecond : 0;
  budget = 0;
  stampUs = 0;
}

namespace {

// At most 50 ms of data builds up while the transfers wait or idle.
double BucketSize(int64_t limit) {
  return std::max(16384.0, static_cast<double>(limit) / 20.0);
}

}  // namespace

bool ReceiveCap::Take(int64_t bytes, int64_t nowUs) {
  if (limit <= 0) return true;
  const double size = BucketSize(limit);
  if (stampUs == 0) {
    budget = size;
  } else {
    budget = std::min(
        size, budget + static_cast<double>(nowUs - stampUs) * 1e-6 * static_cast<double>(limit));
  }
  stampUs = nowUs;
  if (budget <= 0) return false;
  budget -= static_cast<double>(bytes);
  return true;
}

bool ReceiveCap::HasBudget(int64_t nowUs) const {
  if (limit <= 0 || stampUs == 0) return true;
  return budget + static_cast<double>(nowUs - stampUs) * 1e-6 * static_cast<double>(limit) > 0;
}

void ApplyTransportDefaults(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  const char* bundle = std::getenv("CURL_CA_BUNDLE");
  if (bundle && *bundle) curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
}

void SetRequestUrl(CURL* handle, const std::string& url) {
  const bool secure = strncasecmp(url.c_str(), "https://", 8) == 0;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https");
}

DownloadManager::DownloadManager() = default;

DownloadManager::~DownloadManager() {
  running = false;
  CancelAll(DownloadMode::Normal);
  checkPool.reset();
  for (auto& [handle, release] : syncHandles) release(handle);
  syncHandles.clear();
  for (CURL* handle : handlePool) curl_easy_cleanup(handle);
  handlePool.clear();
  if (multiHandle) curl_multi_cleanup(multiHandle);
}

DownloadManager& GetDownloadManager() {
  static DownloadManager manager;
  return manager;
}

void DownloadManager::Init(const TransferOptions& options) {
  directoryHosts = options.directoryHosts;
  fixedCdnHosts = options.fixedCdnHosts;
  trackingUrl = options.trackingUrl;
  callbackUrl = options.callbackUrl;
  tracePath = options.tracePath;
  speedLimits[0] = options.speedLimits[0];
  speedLimits[1] = options.speedLimits[1];
  connectTimeoutMs = options.connectTimeoutMs;
  slowWindowMs = options.slowWindowMs;
  hostFailureMemoryMs = options.hostFailureMemoryMs;
  hostFailures.clear();

  if (!multiHandle) {
    multiHandle = curl_multi_init();
    curl_multi_setopt(multiHandle, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }

  totalBytes = 0;
  downloadedBytes = 0;
  running = true;
  paused = false;
  triesPerHost = 3;
  mode = DownloadMode::Normal;
  receiveCap.SetLimit(SpeedLimitOf(mode));
  tickNow = 0;
  reportResponse.clear();
  receiveLoad = ReceiveLoad();
  frontierHoldsOff = false;
  frontierHoldCount = 0;

  FillHandlePool();

  if (tracePath.empty()) return;
  const int fd = ::open(tracePath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void DownloadManager::Shutdown() {
  running = false;
  CancelAll(DownloadMode::Normal);
  // After CancelAll, which clears it: the windows keep showing a stopped download.
  paused = true;
  reportQueues.clear();
  while (!syncHandles.empty()) ReleaseSyncHandle(syncHandles.back().first);
  for (CURL* handle : handlePool) curl_easy_cleanup(handle);
  handlePool.clear();
  // The pool wakes the multi handle: it goes first.
  checkPool.reset();
  // Freed here rather than by the destructor, which runs after the entry's
  // curl_global_cleanup; Init makes a new one.
  if (multiHandle) curl_multi_cleanup(multiHandle);
  multiHandle = nullptr;
}

void DownloadManager::SetCdnHosts(const std::vector<std::string>& hosts) {
  cdnHosts = fixedCdnHosts.empty() ? hosts : fixedCdnHosts;
}

void DownloadManager::ConfigureRangedHandle(CURL* handle) {
  ApplyTransportDefaults(handle);
  curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteFileCallback);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // No total time-out: a paused or capped 32 MiB part may take long. The slow-try rule
  // (IsTryTooSlow) ends a try that hardly moves instead; libcurl's own low-speed check
  // cannot leave out the time a transfer spent paused.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 120L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 20L);
}

void DownloadManager::FillHandlePool() {
  for (int i = 0; i < 5; ++i) {
    CURL* handle = curl_easy_init();
    if (!handle) continue;
    ConfigureRangedHandle(handle);
    handlePool.push_back(handle);
  }
}

void DownloadManager::ReleaseSyncHandle(CURL* handle) {
  for (auto it = syncHandles.begin(); it != syncHandles.end(); ++it) {
    if (it->first != handle) continue;
    auto release = it->second;
    syncHandles.erase(it);
    release(handle);
    return;
  }
}

DownloadTask* DownloadManager::AddTask(int partIndex, const std::string& url,
                                       const std::string& path, const std::string& md5, int begin,
                                       int end, int fileSize, FileDoneCallback doneCallback,
                                       TransferProgressCallback progressCallback, int userId,
                                       int tryIndex, int hostIndex) {
  auto task = std::make_unique<DownloadTask>();
  task->url = url;
  task->path = path;
  task->md5 = md5;
  task->tryIndex = tryIndex;
  task->hostIndex = hostIndex;
  task->userId = userId;
  task->lastFlushTick = platform::TickCount32();
  task->partIndex = partIndex;
  task->position = begin;
  task->end = end;
  task->fileSize = fileSize;
  task->doneCallback = std::move(doneCallback);
  task->progressCallback = std::move(progressCallback);
  DownloadTask* raw = task.get();
  pendingTasks.push_back(std::move(task));
  return raw;
}

void DownloadManager::TrackPart(const DownloadTask& task) {
  partMap[task.path].push_back(PartEntry{task.partIndex, task.position, task.end});
}

int DownloadManager::UntrackPart(const DownloadTask& task) {
  auto it = partMap.find(task.path);
  if (it == partMap.end()) return 0;
  std::vector<PartEntry>& parts = it->second;
  auto entry = std::find_if(parts.begin(), parts.end(),
                            [&](const PartEntry& e) { return e.index == task.partIndex; });
  if (entry != parts.end()) parts.erase(entry);
  const int left = static_cast<int>(parts.size());
  // A file with no part out is forgotten: the map holds the files under way, not all of them.
  if (left == 0) partMap.erase(it);
  return left;
}

bool DownloadManager::IsRunningTask(const DownloadTask* task) {
  if (!task) return false;
  return std::any_of(runningTasks.begin(), runningTasks.end(),
                     [task](const std::unique_ptr<DownloadTask>& t) { return t.get() == task; });
}

bool DownloadManager::StartTask(DownloadTask& task, std::string& error) {
  error.clear();
  try {
    std::string folder, name;
    if (SplitPath(task.path, folder, name) && !IsDirectory(folder)) CreateDirectories(folder);

    ReleaseTaskResources(task);

    task.file = ::open(task.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (task.file < 0) {
      error = "open:(" + task.path + ") failed,errno:" + std::to_string(platform::LastWin32Error());
      return false;
    }
    // Blocks reserved at once make a large part's many writes cheaper (a part that fits in
    // one buffer is written once anyway); where the file system cannot reserve them the
    // writes go on all the same.
    const int64_t missing = static_cast<int64_t>(task.end) - task.position + 1;
    if (missing > kWriteBufferSize) {
      ::fallocate(task.file, FALLOC_FL_KEEP_SIZE, task.position, static_cast<off_t>(missing));
    }
    if (writeBuffers.empty()) {
      task.writeBuffer.reset(new char[kWriteBufferSize]);
    } else {
      task.writeBuffer = std::move(writeBuffers.back());
      writeBuffers.pop_back();
    }

    if (handlePool.empty()) FillHandlePool();
    if (handlePool.empty()) {
      error = "no transfer handle";
      ReleaseTaskResources(task);
      return false;
    }
    task.handle = handlePool.front();
    handlePool.erase(handlePool.begin());

    if (task.hosts.empty()) task.hosts = HostOrderForNewPart();
    std::string url = JoinUrl(task.hosts.at(static_cast<size_t>(task.hostIndex)), task.url);
    if (useWebExtraParam) url += "?t=" + std::to_string(tickNow);
    const std::string range = std::to_string(task.position) + "-" + std::to_string(task.end);

    // The once-a-second resume entry counts from the try's start: a part that waited in the
    // queue for longer must not rewrite its resume file at its first block.
    task.lastFlushTick = tickNow;
    task.replyChecked = false;
    task.refusal.clear();
    task.slowWindowStartUs = 0;
    task.pausedDuringTry = false;
    task.errorBuffer[0] = '\0';
    SetRequestUrl(task.handle, url);
    curl_easy_setopt(task.handle, CURLOPT_WRITEDATA, &task);
    curl_easy_setopt(task.handle, CURLOPT_XFERINFODATA, &task);
    curl_easy_setopt(task.handle, CURLOPT_PRIVATE, &task);
    curl_easy_setopt(task.handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(task.handle, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(task.handle, CURLOPT_RANGE, range.c_str());
    curl_easy_setopt(task.handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs));
    // A block is taken from the cap's budget whole: under a cap, blocks stay small, so that
    // none overdraws the budget by much (over TLS a block is one record of 16 KiB anyway).
    curl_easy_setopt(task.handle, CURLOPT_BUFFERSIZE,
                     receiveCap.limit > 0 ? kCappedBufferSize : kBufferSize);
    task.rateHeld = false;
    curl_easy_setopt(task.handle, CURLOPT_ERRORBUFFER, task.errorBuffer);

    if (curl_multi_add_handle(multiHandle, task.handle) != CURLM_OK) {
      error = "add handle failed";
      ReleaseTaskResources(task);
      return false;
    }
    return true;
  } catch (const std::exception& e) {
    ReleaseTaskResources(task);
    error = e.what();
    AppendTrace("start task failed:" + task.url + ":" + error + "\n");
    return false;
  }
}

void DownloadManager::ReleaseTaskResources(DownloadTask& task) {
  if (task.buffered > 0) {
    task.position -= static_cast<int>(task.buffered);
    downloadedBytes = std::max<int64_t>(0, downloadedBytes - task.buffered);
    task.buffered = 0;
  }
  if (task.writeBuffer) writeBuffers.push_back(std::move(task.writeBuffer));
  if (task.file >= 0) {
    ::close(task.file);
    task.file = -1;
  }
  if (task.handle) {
    curl_multi_remove_handle(multiHandle, task.handle);
    curl_easy_setopt(task.handle, CURLOPT_ERRORBUFFER, nullptr);
    handlePool.push_back(task.handle);
    task.handle = nullptr;
  }
}

void DownloadManager::FinishTask(std::unique_ptr<DownloadTask> task, int code,
                                 const std::string& message, bool notify) {
  ReleaseTaskResources(*task);
  // A failed file is fetched anew by its next DownloadFile; its hashing is of no use.
  if (code < 0) hashers.erase(task->path);
  if (notify && task->doneCallback) task->doneCallback(task->userId, code, task->url, message);
  if (code == 0 && message.empty()) RemoveFile(task->path + ".cfg");
}

namespace {

// A server drops a connection that a pause left idle (nginx after its send time-out); the
// transfer then ends with one of these once it reads again.
bool IsConnectionLost(CURLcode result) {
  return result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR || result == CURLE_SEND_ERROR ||
         result == CURLE_GOT_NOTHING;
}

}  // namespace

bool DownloadManager::AdvanceTry(DownloadTask& task) const {
  task.tryIndex += 1;
  if (task.tryIndex >= triesPerHost) {
    task.tryIndex = 0;
    task.hostIndex += 1;
  }
  const size_t hostCount = task.hosts.empty() ? activeHosts.size() : task.hosts.size();
  return task.hostIndex < static_cast<int>(hostCount);
}

std::vector<std::string> DownloadManager::HostOrderForNewPart() {
  const int64_t now = platform::MonotonicMicros() / 1000;
  std::erase_if(hostFailures, [this, now](const auto& entry) {
    return now - entry.second >= hostFailureMemoryMs;
  });
  std::vector<std::string> order = activeHosts;
  std::stable_partition(order.begin(), order.end(),
                        [this](const std::string& host) { return !hostFailures.count(host); });
  return order;
}

void DownloadManager::NoteHostOutcome(const DownloadTask& task, CURLcode result, long status) {
  if (task.hostIndex < 0 || static_cast<size_t>(task.hostIndex) >= task.hosts.size()) return;
  // No reply at all (refused, a connect or TLS time-out, nothing after the request), or the
  // slow-try rule, the only other reason the progress handler aborts a running transfer.
  NoteHostOutcome(task.hosts[static_cast<size_t>(task.hostIndex)],
                  (status == 0 && result != CURLE_OK) || result == CURLE_ABORTED_BY_CALLBACK,
                  result == CURLE_OK && (status == 200 || status == 206));
}

void DownloadManager::NoteHostOutcome(const std::string& host, bool failed, bool answered) {
  if (failed) {
    hostFailures[host] = platform::MonotonicMicros() / 1000;
  } else if (answered) {
    hostFailures.erase(host);
  }
}

bool IsTryTooSlow(DownloadTask& task, int64_t windowMs) {
  const int64_t now = platform::MonotonicMicros();
  if (task.slowWindowStartUs == 0) {
    task.slowWindowStartUs = now;
    task.slowWindowPosition = task.position;
    return false;
  }
  const int64_t elapsed = now - task.slowWindowStartUs;
  if (elapsed < windowMs * 1000) return false;
  const int64_t received = static_cast<int64_t>(task.position) - task.slowWindowPosition;
  if (received * 1000000 < DownloadManager::kSlowBytesPerSecond * elapsed) return true;
  task.slowWindowStartUs = now;
  task.slowWindowPosition = task.position;
  return false;
}

bool ReceiveLoad::Add(int64_t stepped, int64_t waited, bool holding) {
  steppedUs += stepped;
  waitedUs += waited;
  heldThroughout = heldThroughout && holding;
  if (steppedUs < windowUs) return false;
  saturated = waitedUs * 10 < steppedUs;
  const bool heldAndWaited = heldThroughout && !saturated;
  steppedUs = 0;
  waitedUs = 0;
  heldThroughout = true;
  return heldAndWaited;
}

bool DownloadManager::HoldForHashing(const DownloadTask& task, int64_t below) const {
  if (hashers.empty() || frontierHoldsOff || !receiveLoad.saturated) return false;
  auto it = hashers.find(task.path);
  if (it == hashers.end()) return false;
  const FileHasher& hasher = *it->second;
  const size_t frontier = hasher.FrontierPart();
  if (static_cast<size_t>(task.partIndex) == frontier || hasher.Backlog() >= below) return false;
  for (const auto& other : runningTasks) {
    if (other->path == task.path && static_cast<size_t>(other->partIndex) == frontier) {
      return !other->rateHeld && other->replyChecked && !other->discardBody;
    }
  }
  return false;
}

DownloadManager::Holds DownloadManager::ReleaseHolds() {
  Holds holds;
  const size_t count = runningTasks.size();
  // A transfer let go on takes its waiting block from the budget at once; the others may find
  // it empty again. Each pass begins with another transfer, so none waits for good.
  const size_t first = count == 0 ? 0 : releaseTurn++ % count;
  for (size_t k = 0; k < count; ++k) {
    DownloadTask* task = runningTasks[(first + k) % count].get();
    if (!task->handle) continue;
    if (task->frontierHeld) {
      if (HoldForHashing(*task, kReleaseAt)) {
        holds.hashing = true;
        continue;
      }
      task->frontierHeld = false;
      curl_easy_pause(task->handle, CURLPAUSE_CONT);
      continue;
    }
    if (!task->rateHeld) continue;
    if (!receiveCap.HasBudget(platform::MonotonicMicros())) {
      holds.cap = true;
      continue;
    }
    task->rateHeld = false;
    curl_easy_pause(task->handle, CURLPAUSE_CONT);
  }
  return holds;
}

void DownloadManager::Step() {
  if (!running || (pendingTasks.empty() && runningTasks.empty() && checkingTasks.empty())) return;
  const int64_t deadline = platform::MonotonicMicros() + kStepBudgetUs;
  for (;;) {
    const int64_t passStart = platform::MonotonicMicros();
    tickNow = platform::TickCount32();
    const Holds holds = paused ? Holds{} : ReleaseHolds();
    int stillRunning = 0;
    curl_multi_perform(multiHandle, &stillRunning);
    if (!running) return;
    CollectFinished();
    if (!running) return;
    CollectChecks();
    if (!running) return;
    StartPending();
    if (!running || paused || (runningTasks.empty() && checkingTasks.empty())) return;
    const int64_t worked = platform::MonotonicMicros();
    const int64_t left = deadline - worked;
    if (left <= 0) {
      if (receiveLoad.Add(worked - passStart, 0, holds.hashing)) frontierHoldsOff = true;
      return;
    }
    // A hold ends on a condition that no socket signals, so it is looked at again soon.
    const int64_t waitMs = holds.cap || holds.hashing ? 1 : std::max<int64_t>(1, left / 1000);
    if (checkPool) checkPool->SetWaiting(true);
    const bool checkEnded =
        std::any_of(checkingTasks.begin(), checkingTasks.end(),
                    [](const CheckingTask& entry) { return entry.check->done.load(); });
    if (!checkEnded) curl_multi_poll(multiHandle, nullptr, 0, static_cast<int>(waitMs), nullptr);
    if (checkPool) checkPool->SetWaiting(false);
    const int64_t end = platform::MonotonicMicros();
    if (receiveLoad.Add(end - passStart, end - worked, holds.hashing)) frontierHoldsOff = true;
  }
}

void DownloadManager::CollectFinished() {
  int left = 0;
  while (running) {
    CURLMsg* message = curl_multi_info_read(multiHandle, &left);
    if (!message) break;
    if (message->msg == CURLMSG_DONE) OnTransferDone(message);
  }
}

void DownloadManager::StartPending() {
  while (running && !paused && !pendingTasks.empty() && runningTasks.size() < kMaxRunning) {
    std::unique_ptr<DownloadTask> task = std::move(pendingTasks.front());
    pendingTasks.pop_front();
    std::string error;
    if (StartTask(*task, error)) {
      runningTasks.push_back(std::move(task));
      continue;
    }
    if (AdvanceTry(*task)) {
      pendingTasks.push_back(std::move(task));
    } else {
      const bool notify = running;
      FinishTask(std::move(task), DownloadResult::StartFailed, error, notify);
    }
  }
}

void DownloadManager::OnTransferDone(CURLMsg* message) {
  CURL* handle = message->easy_handle;
  const CURLcode result = message->data.result;
  std::unique_ptr<DownloadTask> task;
  auto it = std::find_if(
      runningTasks.begin(), runningTasks.end(),
      [handle](const std::unique_ptr<DownloadTask>& t) { return t->handle == handle; });
  if (it != runningTasks.end()) {
    task = std::move(*it);
    runningTasks.erase(it);
  }
  if (!task) {
    AppendTrace("handle task but not found:" + std::to_string(reinterpret_cast<uintptr_t>(handle)) +
                "\n");
    curl_multi_remove_handle(multiHandle, handle);
    return;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // The last bytes of a file that is checked against an MD5 are written by the check, off
  // this thread; any other buffered bytes are written now.
  auto parts = partMap.find(task->path);
  const bool writeInCheck = task->position > task->end && !task->md5.empty() &&
                            task->buffered > 0 && parts != partMap.end() &&
                            parts->second.size() == 1;
  const bool written = writeInCheck || FlushTaskBuffer(*task);
  // The error buffer belongs to the task; read it before the handle goes back.
  std::string errorText = !task->refusal.empty() ? task->refusal : std::string(task->errorBuffer);
  // Kept for the check: the file, the buffer and its bytes.
  int keptFile = -1;
  std::unique_ptr<char[]> keptBuffer;
  int64_t keptBytes = 0;
  if (writeInCheck) {
    keptFile = task->file;
    task->file = -1;
    keptBuffer = std::move(task->writeBuffer);
    keptBytes = task->buffered;
    task->buffered = 0;
  }
  ReleaseTaskResources(*task);
  if (writeInCheck) {
    task->file = keptFile;
    task->writeBuffer = std::move(keptBuffer);
    task->buffered = keptBytes;
  }

  const bool failed = !written || result != CURLE_OK || (status != 200 && status != 206);
  // Reopened from the part's position on the same try: the pause, not the host, lost it.
  if (failed && task->position <= task->end && task->pausedDuringTry && IsConnectionLost(result)) {
    pendingTasks.push_back(std::move(task));
    return;
  }
  NoteHostOutcome(*task, result, status);
  if (failed && task->position <= task->end) {
    if (AdvanceTry(*task)) {
      pendingTasks.push_back(std::move(task));
      return;
    }
    std::string text = std::to_string(static_cast<int>(result)) + "," + std::to_string(status);
    if (!errorText.empty()) text += "," + errorText;
    AppendTrace(task->url + ":" + text + "\n");
    const bool notify = running;
    FinishTask(std::move(task), DownloadResult::TransferFailed, text, notify);
    return;
  }

  // Without an MD5 there is no whole-file check, so a part that ended short must not pass
  // as complete.
  if (task->md5.empty() && task->position > task->end) {
    const bool notify = running;
    FinishTask(std::move(task), DownloadResult::Ok, "", notify);
    return;
  }
  switch (CheckTask(*task)) {
    case 2:
      StartCheck(std::move(task), status);
      break;
    case 0:
      FinishTask(std::move(task), DownloadResult::Ok, "waiting", false);
      break;
    default: {
      if (AdvanceTry(*task)) {
        pendingTasks.push_back(std::move(task));
        break;
      }
      const std::string text =
          "incomplete:" + std::to_string(task->position) + "-" + std::to_string(task->end);
      const bool notify = running;
      FinishTask(std::move(task), DownloadResult::NoHost, text, notify);
      break;
    }
  }
}

int DownloadManager::CheckTask(DownloadTask& task) {
  if (task.position <= task.end) {
    AppendTrace(task.url + ":" + std::to_string(task.position) + "<=" + std::to_string(task.end) +
                "\n");
    return -1;
  }
  if (UntrackPart(task) > 0) return 0;
  return 2;
}

void DownloadManager::StartCheck(std::unique_ptr<DownloadTask> task, long status) {
  auto check = std::make_shared<FileCheck>();
  check->path = task->path;
  check->md5 = task->md5;
  auto hasher = hashers.find(task->path);
  if (hasher != hashers.end()) {
    check->hasher = std::move(hasher->second);
    hashers.erase(hasher);
  }
  if (task->file >= 0) {
    check->file = task->file;
    task->file = -1;
    check->buffer = std::move(task->writeBuffer);
    check->bytes = task->buffered;
    check->offset = task->position - task->buffered;
    check->partIndex = task->partIndex;
    task->buffered = 0;
  }
  if (!checkPool) checkPool = std::make_unique<FileCheckPool>(kCheckThreads, multiHandle);
  if (checkPool->Submit(check)) {
    checkingTasks.push_back(CheckingTask{std::move(task), std::move(check), status});
    return;
  }
  // No thread for it: checked here, as the step's own work.
  FileCheckPool::Check(*check);
  check->done = true;
  checkingTasks.push_back(CheckingTask{std::move(task), std::move(check), status});
}

void DownloadManager::FinishCheck(std::unique_ptr<DownloadTask> task, FileCheck& check,
                                  long status) {
  if (check.buffer) writeBuffers.push_back(std::move(check.buffer));
  if (check.writeError != 0) {
    // As when the write fails in the write handler: the part lacks the bytes again, and the
    // try ends as a write error.
    const int error = check.writeError;
    AppendTrace("recv write failed:" + task->url + ":" + std::to_string(check.bytes) +
                ":begin:" + std::to_string(check.offset) + ":end:" + std::to_string(task->end) +
                ":errno:" + std::to_string(error) + "\n");
    task->position = static_cast<int>(check.offset);
    downloadedBytes = std::max<int64_t>(0, downloadedBytes - check.bytes);
    TrackPart(*task);
    if (AdvanceTry(*task)) {
      pendingTasks.push_back(std::move(task));
      return;
    }
    const std::string text = std::to_string(static_cast<int>(CURLE_WRITE_ERROR)) + "," +
                             std::to_string(status) +
                             ",write failed,errno:" + std::to_string(error);
    AppendTrace(task->url + ":" + text + "\n");
    const bool notify = running;
    FinishTask(std::move(task), DownloadResult::TransferFailed, text, notify);
    return;
  }
  if (check.matched) {
    const bool notify = running;
    FinishTask(std::move(task), DownloadResult::Ok, "", notify);
    return;
  }
  AppendTrace(task->url + ":" + task->md5 + "!=" + check.hex + "\n");
  RetryAfterMd5Failure(std::move(task));
}

void DownloadManager::CollectChecks() {
  for (size_t i = 0; running && i < checkingTasks.size();) {
    if (!checkingTasks[i].check->done) {
      ++i;
      continue;
    }
    CheckingTask entry = std::move(checkingTasks[i]);
    checkingTasks.erase(checkingTasks.begin() + static_cast<std::ptrdiff_t>(i));
    FinishCheck(std::move(entry.task), *entry.check, entry.status);
  }
}

void DownloadManager::CancelAll(DownloadMode newMode) {
  std::vector<std::unique_ptr<DownloadTask>> tasks = std::move(runningTasks);
  runningTasks.clear();
  for (auto& task : tasks) {
    UntrackPart(*task);
    FinishTask(std::move(task), DownloadResult::Ok, "cancel", false);
  }
  std::deque<std::unique_ptr<DownloadTask>> pending = std::move(pendingTasks);
  pendingTasks.clear();
  for (auto& task : pending) {
    UntrackPart(*task);
    FinishTask(std::move(task), DownloadResult::Ok, "cancel", false);
  }
  std::vector<CheckingTask> checking = std::move(checkingTasks);
  checkingTasks.clear();
  for (CheckingTask& entry : checking) {
    FileCheckPool::GiveUp(*entry.check);
    FinishTask(std::move(entry.task), DownloadResult::Ok, "cancel", false);
  }
  partMap.clear();
  hashers.clear();
  paused = false;
  totalBytes = 0;
  downloadedBytes = 0;
  speedSamples.clear();
  // The first figures of the next download are due at once, also in a machine's first second.
  const uint32_t now = platform::TickCount32();
  lastBytesMessageTick = platform::TicksBefore(now, 1000);
  lastSpeedTick = platform::TicksBefore(now, 1000);
  ResetSpeedStats();
  mode = newMode;
  receiveCap.SetLimit(SpeedLimitOf(mode));
}

}  // namespace ktn
