#include "Launcher/engine/transfer/ranged_transfers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <new>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/transfer/curl_transport.h"
#include "Launcher/engine/transfer/file_check_pool.h"
#include "Launcher/engine/transfer/file_hasher.h"
#include "Launcher/engine/transfer/host_policy.h"
#include "Launcher/engine/transfer/resume_info.h"
#include "Launcher/engine/transfer/transfer_statistics.h"
#include "Launcher/engine/transfer/url_join.h"
#include "Platform/base/clock.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"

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

RangedTransfers::RangedTransfers(HostPolicy& hosts, TransferStatistics& statistics,
                                 const std::atomic<bool>& running)
    : hosts_(hosts), statistics_(statistics), running_(running) {}

RangedTransfers::~RangedTransfers() {
  CancelAll();
  checkPool_.reset();
  for (CURL* handle : handlePool_) curl_easy_cleanup(handle);
  handlePool_.clear();
  if (multiHandle_) curl_multi_cleanup(multiHandle_);
}

void RangedTransfers::Init(int64_t connectTimeoutMs, int64_t slowWindowMs, int64_t loadWindowUs,
                           const std::string& tracePath) {
  connectTimeoutMs_ = connectTimeoutMs;
  slowWindowMs_ = slowWindowMs;
  tracePath_ = tracePath;
  if (!multiHandle_) {
    multiHandle_ = curl_multi_init();
    curl_multi_setopt(multiHandle_, CURLMOPT_PIPELINING, CURLPIPE_MULTIPLEX);
  }
  paused_ = false;
  triesPerHost_ = 3;
  tickNow_ = 0;
  receiveLoad_ = ReceiveLoad();
  receiveLoad_.windowUs = loadWindowUs;
  frontierHoldsOff_ = false;
  frontierHoldCount_ = 0;
  if (handlePool_.empty()) FillHandlePool();
  if (tracePath_.empty()) return;
  const int fd = ::open(tracePath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd >= 0) ::close(fd);
}

void RangedTransfers::Shutdown() {
  for (CURL* handle : handlePool_) curl_easy_cleanup(handle);
  handlePool_.clear();
  // The pool wakes the multi handle: it goes first.
  checkPool_.reset();
  // Freed here rather than by the destructor, which runs after the entry's
  // curl_global_cleanup; Init makes a new one.
  if (multiHandle_) curl_multi_cleanup(multiHandle_);
  multiHandle_ = nullptr;
}

void RangedTransfers::SetCapLimit(int64_t bytesPerSecond) {
  receiveCap_.SetLimit(bytesPerSecond);
}

void RangedTransfers::AppendTrace(const std::string& line) const {
  if (tracePath_.empty()) return;
  const int fd = ::open(tracePath_.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (fd < 0) return;
  platform::WriteFully(fd, line.data(), static_cast<int64_t>(line.size()));
  ::close(fd);
}

void RangedTransfers::Pause() {
  paused_ = true;
  for (const auto& task : runningTasks_) {
    task->pausedDuringTry = true;
    if (task->handle) curl_easy_pause(task->handle, CURLPAUSE_ALL);
  }
}

void RangedTransfers::Resume() {
  paused_ = false;
  for (const auto& task : runningTasks_) {
    task->rateHeld = false;
    task->frontierHeld = false;
    task->slowWindowStartUs = 0;
    if (task->handle) curl_easy_pause(task->handle, CURLPAUSE_CONT);
  }
}

int ProgressCallback(void* userData, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* task = static_cast<DownloadTask*>(userData);
  if (!task) return 0;
  RangedTransfers& core = *task->owner;
  // Ends the transfer promptly once the engine stops.
  if (!core.running_) return 1;
  if (!task->handle || !core.IsRunningTask(task)) return 0;
  if (core.paused_ || task->rateHeld || task->frontierHeld) {
    task->slowWindowStartUs = 0;
  } else if (IsTryTooSlow(*task, core.slowWindowMs_)) {
    task->refusal = "under " + std::to_string(RangedTransfers::kSlowBytesPerSecond) +
                    " bytes/s for " + std::to_string(core.slowWindowMs_) + " ms";
    return 1;
  }
  if (!task->progressCallback) return 0;
  curl_off_t speed = 0;
  if (curl_easy_getinfo(task->handle, CURLINFO_SPEED_DOWNLOAD_T, &speed) != CURLE_OK) return 0;
  core.statistics_.NoteProgressPath(task->path);
  task->progressCallback(task->userId, static_cast<double>(speed));
  return 0;
}

void RangedTransfers::ConfigureRangedHandle(CURL* handle) {
  ApplyTransportDefaults(handle);
  curl_easy_setopt(handle, CURLOPT_PIPEWAIT, 1L);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, WriteFileCallback);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, ProgressCallback);
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  // No total time-out: a paused_ or capped 32 MiB part may take long. The slow-try rule
  // (IsTryTooSlow) ends a try that hardly moves instead; libcurl's own low-speed check
  // cannot leave out the time a transfer spent paused_.
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPIDLE, 120L);
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPINTVL, 20L);
}

void RangedTransfers::FillHandlePool() {
  for (int i = 0; i < 5; ++i) {
    CURL* handle = curl_easy_init();
    if (!handle) continue;
    ConfigureRangedHandle(handle);
    handlePool_.push_back(handle);
  }
}

DownloadTask* RangedTransfers::AddTask(int partIndex, const std::string& url,
                                       const std::string& path, const std::string& md5, int begin,
                                       int end, int fileSize, FileDoneCallback doneCallback,
                                       TransferProgressCallback progressCallback, int userId,
                                       int tryIndex, int hostIndex) {
  auto task = std::make_unique<DownloadTask>();
  task->owner = this;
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
  pendingTasks_.push_back(std::move(task));
  return raw;
}

void RangedTransfers::TrackPart(const DownloadTask& task) {
  partMap_[task.path].push_back(PartEntry{task.partIndex, task.position, task.end});
}

int RangedTransfers::UntrackPart(const DownloadTask& task) {
  auto it = partMap_.find(task.path);
  if (it == partMap_.end()) return 0;
  std::vector<PartEntry>& parts = it->second;
  auto entry = std::find_if(parts.begin(), parts.end(),
                            [&](const PartEntry& e) { return e.index == task.partIndex; });
  if (entry != parts.end()) parts.erase(entry);
  const int left = static_cast<int>(parts.size());
  // A file with no part out is forgotten: the map holds the files under way, not all of them.
  if (left == 0) partMap_.erase(it);
  return left;
}

bool RangedTransfers::IsRunningTask(const DownloadTask* task) const {
  if (!task) return false;
  return std::any_of(runningTasks_.begin(), runningTasks_.end(),
                     [task](const std::unique_ptr<DownloadTask>& t) { return t.get() == task; });
}

platform::Result RangedTransfers::StartTask(DownloadTask& task) {
  try {
    // The files of one folder come one after another: the folder is looked for once, and
    // again only when it has gone meanwhile.
    std::string folder, name;
    const bool inFolder = SplitPath(task.path, folder, name);
    if (inFolder && folder != seenFolder_) {
      if (!IsDirectory(folder)) CreateDirectories(folder);
      seenFolder_ = folder;
    }

    ReleaseTaskResources(task);

    task.file = ::open(task.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (task.file < 0 && errno == ENOENT && inFolder) {
      CreateDirectories(folder);
      task.file = ::open(task.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    }
    if (task.file < 0) {
      const int error = platform::LastWin32Error();
      return platform::Result::Failure(
          error, "open:(" + task.path + ") failed,errno:" + std::to_string(error));
    }
    // Blocks reserved at once make a large part's many writes cheaper (a part that fits in
    // one buffer is written once anyway); where the file system cannot reserve them the
    // writes go on all the same.
    const int64_t missing = static_cast<int64_t>(task.end) - task.position + 1;
    if (missing > kWriteBufferSize) {
      ::fallocate(task.file, FALLOC_FL_KEEP_SIZE, task.position, static_cast<off_t>(missing));
    }
    if (writeBuffers_.empty()) {
      task.writeBuffer.reset(new char[kWriteBufferSize]);
    } else {
      task.writeBuffer = std::move(writeBuffers_.back());
      writeBuffers_.pop_back();
    }

    if (handlePool_.empty()) FillHandlePool();
    if (handlePool_.empty()) {
      ReleaseTaskResources(task);
      return platform::Result::Failure(platform::kErrorNotEnoughMemory, "no transfer handle");
    }
    task.handle = handlePool_.front();
    handlePool_.erase(handlePool_.begin());

    if (task.hosts.empty()) task.hosts = hosts_.Order(hosts_.TransferHosts());
    std::string url = JoinUrl(task.hosts.at(static_cast<size_t>(task.hostIndex)), task.url);
    if (useWebExtraParam_) url += "?t=" + std::to_string(tickNow_);
    const std::string range = std::to_string(task.position) + "-" + std::to_string(task.end);

    // The once-a-second resume entry counts from the try's start: a part that waited in the
    // queue for longer must not rewrite its resume file at its first block.
    task.lastFlushTick = tickNow_;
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
    curl_easy_setopt(task.handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(connectTimeoutMs_));
    // A block is taken from the cap's budget whole: under a cap, blocks stay small, so that
    // none overdraws the budget by much (over TLS a block is one record of 16 KiB anyway).
    curl_easy_setopt(task.handle, CURLOPT_BUFFERSIZE,
                     receiveCap_.limit > 0 ? kCappedBufferSize : kBufferSize);
    task.rateHeld = false;
    curl_easy_setopt(task.handle, CURLOPT_ERRORBUFFER, task.errorBuffer);

    // The handle is the pool's own and not yet added: only a lack of memory refuses it.
    if (curl_multi_add_handle(multiHandle_, task.handle) != CURLM_OK) {
      ReleaseTaskResources(task);
      return platform::Result::Failure(platform::kErrorNotEnoughMemory, "add handle failed");
    }
    return platform::Result::Success();
  } catch (const std::exception& e) {
    ReleaseTaskResources(task);
    const std::string error = e.what();
    AppendTrace("start task failed:" + task.url + ":" + error + "\n");
    // Short of memory, or a host index outside the task's hosts.
    const bool memory = dynamic_cast<const std::bad_alloc*>(&e) != nullptr;
    return platform::Result::Failure(
        memory ? platform::kErrorNotEnoughMemory : platform::kErrorInvalidParameter, error);
  }
}

void RangedTransfers::KeepWriteBuffer(std::unique_ptr<char[]> buffer) {
  // Many small files may wait for their checks with a buffer each; once checked, only the
  // running transfers' worth stays for reuse.
  if (buffer && writeBuffers_.size() < kKeptWriteBuffers)
    writeBuffers_.push_back(std::move(buffer));
}

void RangedTransfers::ReleaseTaskResources(DownloadTask& task) {
  if (task.buffered > 0) {
    task.position -= static_cast<int>(task.buffered);
    statistics_.AddDownloaded(-task.buffered);
    task.buffered = 0;
  }
  KeepWriteBuffer(std::move(task.writeBuffer));
  if (task.file >= 0) {
    ::close(task.file);
    task.file = -1;
  }
  if (task.handle) {
    curl_multi_remove_handle(multiHandle_, task.handle);
    curl_easy_setopt(task.handle, CURLOPT_ERRORBUFFER, nullptr);
    handlePool_.push_back(task.handle);
    task.handle = nullptr;
  }
}

void RangedTransfers::FinishTask(std::unique_ptr<DownloadTask> task, int code,
                                 const std::string& message, bool notify) {
  ReleaseTaskResources(*task);
  // A failed file is fetched anew by its next DownloadFile; its hashing is of no use.
  if (code < 0) hashers_.erase(task->path);
  if (notify && task->doneCallback) task->doneCallback(task->userId, code, task->url, message);
  // A single part whose resume file was still due never wrote one, and QueueFile left none.
  if (code == 0 && message.empty() && !task->resumeFileDue) RemoveFile(task->path + ".cfg");
}

namespace {

// A server drops a connection that a pause left idle (nginx after its send time-out); the
// transfer then ends with one of these once it reads again.
bool IsConnectionLost(CURLcode result) {
  return result == CURLE_PARTIAL_FILE || result == CURLE_RECV_ERROR || result == CURLE_SEND_ERROR ||
         result == CURLE_GOT_NOTHING;
}

}  // namespace

bool RangedTransfers::AdvanceTry(DownloadTask& task) const {
  const size_t hostCount = task.hosts.empty() ? hosts_.TransferHosts().size() : task.hosts.size();
  return AdvanceToNextTry(task.tryIndex, task.hostIndex, triesPerHost_, hostCount);
}

void RangedTransfers::NoteHostOutcome(const DownloadTask& task, CURLcode result, long status) {
  if (task.hostIndex < 0 || static_cast<size_t>(task.hostIndex) >= task.hosts.size()) return;
  // No reply at all (refused, a connect or TLS time-out, nothing after the request), or the
  // slow-try rule, the only other reason the progress handler aborts a running transfer.
  hosts_.NoteOutcome(task.hosts[static_cast<size_t>(task.hostIndex)],
                     (status == 0 && result != CURLE_OK) || result == CURLE_ABORTED_BY_CALLBACK,
                     result == CURLE_OK && (status == 200 || status == 206));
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
  if (received * 1000000 < RangedTransfers::kSlowBytesPerSecond * elapsed) return true;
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

bool RangedTransfers::HoldForHashing(const DownloadTask& task, int64_t below) const {
  if (hashers_.empty() || frontierHoldsOff_ || !receiveLoad_.saturated) return false;
  auto it = hashers_.find(task.path);
  if (it == hashers_.end()) return false;
  const FileHasher& hasher = *it->second;
  const size_t frontier = hasher.FrontierPart();
  if (static_cast<size_t>(task.partIndex) == frontier || hasher.Backlog() >= below) return false;
  for (const auto& other : runningTasks_) {
    if (other->path == task.path && static_cast<size_t>(other->partIndex) == frontier) {
      return !other->rateHeld && other->replyChecked && !other->discardBody;
    }
  }
  return false;
}

RangedTransfers::Holds RangedTransfers::ReleaseHolds() {
  Holds holds;
  const size_t count = runningTasks_.size();
  // A transfer let go on takes its waiting block from the budget at once; the others may find
  // it empty again. Each pass begins with another transfer, so none waits for good.
  const size_t first = count == 0 ? 0 : releaseTurn_++ % count;
  for (size_t k = 0; k < count; ++k) {
    DownloadTask* task = runningTasks_[(first + k) % count].get();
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
    if (!receiveCap_.HasBudget(platform::MonotonicMicros())) {
      holds.cap = true;
      continue;
    }
    task->rateHeld = false;
    curl_easy_pause(task->handle, CURLPAUSE_CONT);
  }
  return holds;
}

void RangedTransfers::Step() {
  if (!running_ || (pendingTasks_.empty() && runningTasks_.empty() && checkingTasks_.empty()))
    return;
  const int64_t deadline = platform::MonotonicMicros() + kStepBudgetUs;
  for (;;) {
    const int64_t passStart = platform::MonotonicMicros();
    tickNow_ = platform::TickCount32();
    const Holds holds = paused_ ? Holds{} : ReleaseHolds();
    int stillRunning = 0;
    curl_multi_perform(multiHandle_, &stillRunning);
    if (!running_) return;
    CollectFinished();
    if (!running_) return;
    CollectChecks();
    if (!running_) return;
    StartPending();
    if (!running_ || paused_ || (runningTasks_.empty() && checkingTasks_.empty())) return;
    const int64_t worked = platform::MonotonicMicros();
    const int64_t left = deadline - worked;
    if (left <= 0) {
      if (receiveLoad_.Add(worked - passStart, 0, holds.hashing)) frontierHoldsOff_ = true;
      return;
    }
    // A hold ends on a condition that no socket signals, so it is looked at again soon.
    const int64_t waitMs = holds.cap || holds.hashing ? 1 : std::max<int64_t>(1, left / 1000);
    if (checkPool_) checkPool_->SetWaiting(true);
    const bool checkEnded =
        std::any_of(checkingTasks_.begin(), checkingTasks_.end(),
                    [](const CheckingTask& entry) { return entry.check->done.load(); });
    if (!checkEnded) curl_multi_poll(multiHandle_, nullptr, 0, static_cast<int>(waitMs), nullptr);
    if (checkPool_) checkPool_->SetWaiting(false);
    const int64_t end = platform::MonotonicMicros();
    if (receiveLoad_.Add(end - passStart, end - worked, holds.hashing)) frontierHoldsOff_ = true;
  }
}

void RangedTransfers::CollectFinished() {
  int left = 0;
  while (running_) {
    CURLMsg* message = curl_multi_info_read(multiHandle_, &left);
    if (!message) break;
    if (message->msg == CURLMSG_DONE) OnTransferDone(message);
  }
}

void RangedTransfers::StartPending() {
  while (running_ && !paused_ && !pendingTasks_.empty() && runningTasks_.size() < kMaxRunning) {
    std::unique_ptr<DownloadTask> task = std::move(pendingTasks_.front());
    pendingTasks_.pop_front();
    const platform::Result started = StartTask(*task);
    if (started.Ok()) {
      runningTasks_.push_back(std::move(task));
      continue;
    }
    if (AdvanceTry(*task)) {
      pendingTasks_.push_back(std::move(task));
    } else {
      const bool notify = running_;
      FinishTask(std::move(task), DownloadResult::StartFailed, started.message, notify);
    }
  }
}

void RangedTransfers::OnTransferDone(CURLMsg* message) {
  CURL* handle = message->easy_handle;
  const CURLcode result = message->data.result;
  std::unique_ptr<DownloadTask> task;
  auto it = std::find_if(
      runningTasks_.begin(), runningTasks_.end(),
      [handle](const std::unique_ptr<DownloadTask>& t) { return t->handle == handle; });
  if (it != runningTasks_.end()) {
    task = std::move(*it);
    runningTasks_.erase(it);
  }
  if (!task) {
    AppendTrace("handle task but not found:" + std::to_string(reinterpret_cast<uintptr_t>(handle)) +
                "\n");
    curl_multi_remove_handle(multiHandle_, handle);
    return;
  }
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  // The last bytes of a file that is checked against an MD5 are written by the check, off
  // this thread; any other buffered bytes are written now.
  auto parts = partMap_.find(task->path);
  const bool writeInCheck = task->position > task->end && !task->md5.empty() &&
                            task->buffered > 0 && parts != partMap_.end() &&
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
    pendingTasks_.push_back(std::move(task));
    return;
  }
  NoteHostOutcome(*task, result, status);
  if (failed && task->position <= task->end) {
    if (AdvanceTry(*task)) {
      pendingTasks_.push_back(std::move(task));
      return;
    }
    std::string text = std::to_string(static_cast<int>(result)) + "," + std::to_string(status);
    if (!errorText.empty()) text += "," + errorText;
    AppendTrace(task->url + ":" + text + "\n");
    const bool notify = running_;
    FinishTask(std::move(task), DownloadResult::TransferFailed, text, notify);
    return;
  }

  // Without an MD5 there is no whole-file check, so a part that ended short must not pass
  // as complete.
  if (task->md5.empty() && task->position > task->end) {
    // Left as a checked download is (FileCheckPool::Check).
    LeaveAsChecked(task->path);
    const bool notify = running_;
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
        pendingTasks_.push_back(std::move(task));
        break;
      }
      const std::string text =
          "incomplete:" + std::to_string(task->position) + "-" + std::to_string(task->end);
      const bool notify = running_;
      FinishTask(std::move(task), DownloadResult::NoHost, text, notify);
      break;
    }
  }
}

int RangedTransfers::CheckTask(DownloadTask& task) {
  if (task.position <= task.end) {
    AppendTrace(task.url + ":" + std::to_string(task.position) + "<=" + std::to_string(task.end) +
                "\n");
    return -1;
  }
  if (UntrackPart(task) > 0) return 0;
  return 2;
}

void RangedTransfers::StartCheck(std::unique_ptr<DownloadTask> task, long status) {
  auto check = std::make_shared<FileCheck>();
  check->path = task->path;
  check->md5 = task->md5;
  auto hasher = hashers_.find(task->path);
  if (hasher != hashers_.end()) {
    check->hasher = std::move(hasher->second);
    hashers_.erase(hasher);
  }
  if (task->file >= 0) {
    check->file = task->file;
    task->file = -1;
    check->buffer = std::move(task->writeBuffer);
    check->bytes = task->buffered;
    check->offset = task->position - task->buffered;
    check->partIndex = task->partIndex;
    check->wholeInBuffer = check->offset == 0 && check->bytes == task->fileSize;
    task->buffered = 0;
  }
  if (!checkPool_) checkPool_ = std::make_unique<FileCheckPool>(kCheckThreads, multiHandle_);
  if (checkPool_->Submit(check)) {
    checkingTasks_.push_back(CheckingTask{std::move(task), std::move(check), status});
    return;
  }
  // No thread for it: checked here, as the step's own work.
  FileCheckPool::Check(*check);
  check->done = true;
  checkingTasks_.push_back(CheckingTask{std::move(task), std::move(check), status});
}

void RangedTransfers::FinishCheck(std::unique_ptr<DownloadTask> task, FileCheck& check,
                                  long status) {
  KeepWriteBuffer(std::move(check.buffer));
  if (check.writeError != 0) {
    // As when the write fails in the write handler: the part lacks the bytes again, and the
    // try ends as a write error.
    const int error = check.writeError;
    AppendTrace("recv write failed:" + task->url + ":" + std::to_string(check.bytes) +
                ":begin:" + std::to_string(check.offset) + ":end:" + std::to_string(task->end) +
                ":errno:" + std::to_string(error) + "\n");
    task->position = static_cast<int>(check.offset);
    statistics_.AddDownloaded(-check.bytes);
    TrackPart(*task);
    if (AdvanceTry(*task)) {
      pendingTasks_.push_back(std::move(task));
      return;
    }
    const std::string text = std::to_string(static_cast<int>(CURLE_WRITE_ERROR)) + "," +
                             std::to_string(status) +
                             ",write failed,errno:" + std::to_string(error);
    AppendTrace(task->url + ":" + text + "\n");
    const bool notify = running_;
    FinishTask(std::move(task), DownloadResult::TransferFailed, text, notify);
    return;
  }
  if (check.matched) {
    const bool notify = running_;
    FinishTask(std::move(task), DownloadResult::Ok, "", notify);
    return;
  }
  AppendTrace(task->url + ":" + task->md5 + "!=" + check.hex + "\n");
  RetryAfterMd5Failure(std::move(task));
}

void RangedTransfers::CollectChecks() {
  for (size_t i = 0; running_ && i < checkingTasks_.size();) {
    if (!checkingTasks_[i].check->done) {
      ++i;
      continue;
    }
    CheckingTask entry = std::move(checkingTasks_[i]);
    checkingTasks_.erase(checkingTasks_.begin() + static_cast<std::ptrdiff_t>(i));
    FinishCheck(std::move(entry.task), *entry.check, entry.status);
  }
}

void RangedTransfers::CancelAll() {
  std::vector<std::unique_ptr<DownloadTask>> tasks = std::move(runningTasks_);
  runningTasks_.clear();
  for (auto& task : tasks) {
    UntrackPart(*task);
    FinishTask(std::move(task), DownloadResult::Ok, "cancel", false);
  }
  std::deque<std::unique_ptr<DownloadTask>> pending = std::move(pendingTasks_);
  pendingTasks_.clear();
  for (auto& task : pending) {
    UntrackPart(*task);
    FinishTask(std::move(task), DownloadResult::Ok, "cancel", false);
  }
  std::vector<CheckingTask> checking = std::move(checkingTasks_);
  checkingTasks_.clear();
  for (CheckingTask& entry : checking) {
    FileCheckPool::GiveUp(*entry.check);
    FinishTask(std::move(entry.task), DownloadResult::Ok, "cancel", false);
  }
  partMap_.clear();
  hashers_.clear();
  paused_ = false;
  statistics_.Clear();
}

namespace {

// Old bytes past the new size could only ever fail the MD5 check: drop them first.
void CutToSize(const std::string& path, int size) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > size) {
    if (::truncate(path.c_str(), size) != 0) RemoveFile(path);
  }
}

// What the write handler does with a reply's body.
enum class ReplyUse { Write, Discard, Refuse };

// Error pages are read and dropped, up to this much, so the try ends with the server's
// status; a longer one ends the try.
constexpr int64_t kMaxDiscardBytes = 64 << 10;

// The reply must deliver the bytes from the part's position: 206 starting there, or 200 for
// a request from byte 0. Anything else would write bytes at the wrong offset.
ReplyUse CheckReply(DownloadTask& task) {
  long status = 0;
  curl_easy_getinfo(task.handle, CURLINFO_RESPONSE_CODE, &status);
  if (status == 200) {
    if (task.position == 0) return ReplyUse::Write;
    task.refusal = "range ignored by server";
    return ReplyUse::Refuse;
  }
  if (status != 206) return ReplyUse::Discard;
  curl_header* header = nullptr;
  if (curl_easy_header(task.handle, "Content-Range", 0, CURLH_HEADER, -1, &header) != CURLHE_OK ||
      !header) {
    task.refusal = "206 without Content-Range";
    return ReplyUse::Refuse;
  }
  long long first = -1;
  if (std::sscanf(header->value, "bytes %lld-", &first) != 1 || first != task.position) {
    task.refusal = std::string("Content-Range mismatch: ") + header->value;
    return ReplyUse::Refuse;
  }
  return ReplyUse::Write;
}

}  // namespace

void RangedTransfers::StartHasher(const std::string& path, int size,
                                  const std::vector<PartEntry>& parts) {
  // Only files of several parts gain from it, and a few threads at a time are enough.
  constexpr size_t kMaxHashers = 2;
  if (size <= kPartSize || hashers_.size() >= kMaxHashers) return;
  const size_t count =
      static_cast<size_t>((static_cast<int64_t>(size) + kPartSize - 1) / kPartSize);
  std::vector<int64_t> ends(count), done(count);
  for (size_t i = 0; i < count; ++i) {
    ends[i] = std::min<int64_t>(static_cast<int64_t>(i + 1) * kPartSize, size);
    done[i] = ends[i] - static_cast<int64_t>(i) * kPartSize;
  }
  for (const PartEntry& part : parts) {
    // Parts that do not sit where their index puts them leave the check to the end.
    const int64_t start = static_cast<int64_t>(part.index) * kPartSize;
    if (part.index < 0 || static_cast<size_t>(part.index) >= count || part.begin < start ||
        part.end + 1 != ends[static_cast<size_t>(part.index)]) {
      return;
    }
    done[static_cast<size_t>(part.index)] = part.begin - start;
  }
  frontierHoldsOff_ = false;
  hashers_[path] = std::make_unique<FileHasher>(path, std::move(ends), std::move(done));
}

void RangedTransfers::PostBytesMessage() {
  statistics_.PostBytesMessage(paused_, tickNow_);
}

void RangedTransfers::AddReceivedBytes(int64_t count) {
  statistics_.AddReceivedBytes(count, paused_, tickNow_);
}

void RangedTransfers::DownloadFile(const std::string& url, const std::string& path,
                                   const std::string& md5, int size, FileDoneCallback doneCallback,
                                   TransferProgressCallback progressCallback, int userId,
                                   int tryIndex, int hostIndex) {
  QueueFile(url, path, md5, size, std::move(doneCallback), std::move(progressCallback), userId,
            tryIndex, hostIndex, {});
}

void RangedTransfers::QueueFile(const std::string& url, const std::string& path,
                                const std::string& md5, int size, FileDoneCallback doneCallback,
                                TransferProgressCallback progressCallback, int userId, int tryIndex,
                                int hostIndex, const std::vector<std::string>& hosts) {
  if (hosts_.TransferHosts().empty()) {
    if (doneCallback)
      doneCallback(userId, DownloadResult::NoHost, url, "DownloadFile URL is empty");
    return;
  }
  auto queuePart = [&](int index, int begin, int end) {
    DownloadTask* task = AddTask(index, url, path, md5, begin, end, size, doneCallback,
                                 progressCallback, userId, tryIndex, hostIndex);
    task->hosts = hosts;
    TrackPart(*task);
    return task;
  };

  if (size > 0) {
    partMap_.erase(path);
    hashers_.erase(path);
    if (md5.empty()) {
      CutToSize(path, size);
      queuePart(0, 0, size - 1);
      return;
    }
    std::vector<PartEntry> parts;
    // Of a file that is not there nothing resumes or is found whole, and a resume file left
    // without it goes (as LoadResumeInfo drops it): one look instead of three.
    struct stat st;
    const bool absent = ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
    if (absent) {
      ::unlink((path + ".cfg").c_str());
    } else if (LoadResumeInfo(path, md5, size, parts)) {
      CutToSize(path, size);
      int64_t missing = 0;
      for (const PartEntry& part : parts) {
        queuePart(part.index, part.begin, part.end);
        missing += static_cast<int64_t>(part.end) - part.begin + 1;
      }
      AddReceivedBytes(size - missing);
      StartHasher(path, size, parts);
      return;
    }
    std::string hex;
    int64_t hashedBytes = 0;
    if (!absent && ComputeFileMd5(path, md5, hex, hashedBytes)) {
      // Found whole: it is left as a checked download is (FileCheckPool::Check).
      LeaveAsChecked(path);
      AddReceivedBytes(size);
      if (doneCallback) doneCallback(userId, DownloadResult::Ok, url, "");
      return;
    }
    if (size > kPartSize) {
      const int count = size / kPartSize;
      for (int i = 0; i < count; ++i) queuePart(i, i * kPartSize, i * kPartSize + kPartSize - 1);
      if (size % kPartSize != 0) queuePart(count, count * kPartSize, size - 1);
      StartHasher(path, size, partMap_[path]);
      // Written before any byte lands: a file found without its resume file counts as
      // complete (and is then only trusted after its MD5 check).
      SaveResumeInfo(path, md5, partMap_[path]);
      if (!absent) CutToSize(path, size);
    } else {
      // A single part's resume file is written just before its first bytes land
      // (FlushTaskBuffer): one listing the whole file would resume exactly as a fresh
      // download does. A file that arrives in one buffer is written whole by its check and
      // never needs one, which saves a create, a rename and a delete per small file.
      queuePart(0, 0, size - 1)->resumeFileDue = true;
      if (!absent) CutToSize(path, size);
    }
    return;
  }

  std::string folder, name;
  if (SplitPath(path, folder, name) && !IsDirectory(folder)) CreateDirectories(folder);
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
  if (fd >= 0) {
    if (::ftruncate(fd, 0) != 0) {
      ::close(fd);
      RemoveFile(path);
    } else {
      ::close(fd);
    }
  }
  if (doneCallback) doneCallback(userId, DownloadResult::Ok, url, "");
}

void RangedTransfers::RetryAfterMd5Failure(std::unique_ptr<DownloadTask> task) {
  if (AdvanceTry(*task)) {
    RemoveFile(task->path);
    RemoveFile(task->path + ".cfg");
    // The refetch goes on in the order of hosts this part has been using.
    QueueFile(task->url, task->path, task->md5, task->fileSize, task->doneCallback,
              task->progressCallback, task->userId, task->tryIndex, task->hostIndex, task->hosts);
    statistics_.AddDownloaded(-task->fileSize);
    PostBytesMessage();
    FinishTask(std::move(task), DownloadResult::Ok, "replace", false);
    return;
  }
  const bool notify = running_;
  FinishTask(std::move(task), DownloadResult::Md5Mismatch, "check md5 error", notify);
}

size_t WriteFileCallback(char* data, size_t size, size_t count, void* userData) {
  auto* task = static_cast<DownloadTask*>(userData);
  if (!task || !task->owner->running_) return 0;
  RangedTransfers& core = *task->owner;
  if (!core.IsRunningTask(task)) {
    core.AppendTrace("non work task:" + std::to_string(task->file) + ":begin:" +
                     std::to_string(task->position) + ":end:" + std::to_string(task->end) + "\n");
    return 0;
  }
  if (!task->replyChecked) {
    const ReplyUse use = CheckReply(*task);
    if (use == ReplyUse::Refuse) return 0;
    task->discardBody = use == ReplyUse::Discard;
    task->discarded = 0;
    task->replyChecked = true;
  }
  if (task->discardBody) {
    const int64_t offered = static_cast<int64_t>(size) * static_cast<int64_t>(count);
    task->discarded += offered;
    return task->discarded > kMaxDiscardBytes ? 0 : static_cast<size_t>(offered);
  }
  int64_t n = static_cast<int64_t>(size) * static_cast<int64_t>(count);
  if (!core.paused_ && core.HoldForHashing(*task, RangedTransfers::kHoldBelow)) {
    task->frontierHeld = true;
    task->slowWindowStartUs = 0;
    ++core.frontierHoldCount_;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!core.paused_ && !core.receiveCap_.Take(n, platform::MonotonicMicros())) {
    task->rateHeld = true;
    task->slowWindowStartUs = 0;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (task->position + n > static_cast<int64_t>(task->end) + 1) {
    n = static_cast<int64_t>(task->end) - task->position + 1;
  }
  if (n <= 0) return 0;

  // Each piece counts as received once it is in the buffer; a failed flush takes back what it
  // held, and the pieces after it were never counted.
  for (int64_t taken = 0; taken < n;) {
    if (task->buffered == RangedTransfers::kWriteBufferSize && !core.FlushTaskBuffer(*task)) {
      return 0;
    }
    const int64_t piece = std::min(n - taken, RangedTransfers::kWriteBufferSize - task->buffered);
    std::memcpy(task->writeBuffer.get() + task->buffered, data + taken, static_cast<size_t>(piece));
    task->buffered += piece;
    task->position += static_cast<int>(piece);
    core.statistics_.AddDownloaded(piece);
    taken += piece;
  }
  // The data is not forced to disk before its resume entry: after a power loss an entry
  // that ran ahead of the disk fails the whole-file MD5 check and leads to a refetch, never
  // to a wrong file, while a forced flush every second would hold every part to disk speed.
  if (platform::TicksSince(task->lastFlushTick, core.tickNow_) >= 1000 ||
      task->position > task->end) {
    task->lastFlushTick = core.tickNow_;
    auto it = core.partMap_.find(task->path);
    // The file's last outstanding part is checked against the MD5 as soon as it ends, so a
    // resume entry for it would only be written to be deleted. Its last bytes are written by
    // the check itself, off this thread (StartCheck).
    const bool lastPartDone =
        task->position > task->end && it != core.partMap_.end() && it->second.size() == 1;
    if (!(lastPartDone && !task->md5.empty()) && !core.FlushTaskBuffer(*task)) return 0;
    if (it != core.partMap_.end() && !lastPartDone) {
      for (PartEntry& entry : it->second) {
        if (entry.index != task->partIndex) continue;
        entry.begin = task->position;
        entry.end = task->end;
        SaveResumeInfo(task->path, task->md5, it->second);
        break;
      }
    }
  }
  core.PostBytesMessage();
  return static_cast<size_t>(n);
}

bool RangedTransfers::FlushTaskBuffer(DownloadTask& task) {
  if (task.buffered == 0) return true;
  if (task.resumeFileDue) {
    task.resumeFileDue = false;
    auto parts = partMap_.find(task.path);
    if (parts != partMap_.end()) SaveResumeInfo(task.path, task.md5, parts->second);
  }
  const int64_t n = task.buffered;
  const int64_t at = task.position - n;
  task.buffered = 0;
  // A failed write ends the try: the part is fetched again from its unadvanced position,
  // instead of later blocks landing at the wrong offset.
  if (platform::WriteFully(task.file, task.writeBuffer.get(), n, at) != n) {
    const int error = platform::LastWin32Error();
    AppendTrace("recv write failed:" + task.url + ":" + std::to_string(n) +
                ":begin:" + std::to_string(at) + ":end:" + std::to_string(task.end) +
                ":errno:" + std::to_string(error) + "\n");
    task.refusal = "write failed,errno:" + std::to_string(error);
    task.position = static_cast<int>(at);
    statistics_.AddDownloaded(-n);
    return false;
  }
  if (!hashers_.empty()) {
    auto hasher = hashers_.find(task.path);
    if (hasher != hashers_.end()) hasher->second->PartProgress(task.partIndex, task.position);
  }
  return true;
}

}  // namespace ktn
