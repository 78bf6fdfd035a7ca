// The ranged file transfers on one libcurl multi handle: files cut into parts of kPartSize,
// resumable through their resume files, written through buffers, hashed while they arrive and
// checked against their MD5 on a pool of threads, with tries over the hosts a part starts
// with, one receive cap for all transfers, pause and resume.
//
// Threads: everything runs on the one thread that steps it, except the whole-file checks of
// its pool; paused is also read by others.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/engine/transfer/file_transfers.h"
#include "Platform/base/result.h"

namespace ktn {

class FileHasher;
class FileCheckPool;
class HostPolicy;
class RangedTransfers;
class TransferStatistics;
struct FileCheck;

// The codes a FileDoneCallback (and the blocking callbacks) receive.
namespace DownloadResult {
enum Value : int {
  Ok = 0,
  NoHost = -1,       // no active host; or a part incomplete after the last try
  StartFailed = -2,  // the local file could not be opened; a blocking request failed
  TransferFailed = -3,
  Md5Mismatch = -4,
};
}  // namespace DownloadResult

// userId is the only context: the states pass their type id.
using FileDoneCallback =
    std::function<void(int userId, int code, std::string url, std::string message)>;
using TransferProgressCallback = std::function<void(int userId, double speed)>;

// Parts are cut at this size; offsets and sizes are signed 32-bit, so files stay below 2 GiB.
inline constexpr int kPartSize = 33554432;

// One outstanding part of a file: begin is the next byte still to fetch, end inclusive.
struct PartEntry {
  int index = 0;
  int begin = 0;
  int end = 0;
};

// One ranged request for one part of one file.
struct DownloadTask {
  // The transfers it belongs to: libcurl's handlers reach them through it.
  RangedTransfers* owner = nullptr;
  std::string url;  // relative to each host base URL
  std::string path;
  std::string md5;
  CURL* handle = nullptr;
  int file = -1;
  int tryIndex = 0;
  int hostIndex = 0;
  int userId = 0;
  uint32_t lastFlushTick = 0;
  int partIndex = 0;
  int position = 0;
  int end = 0;
  int fileSize = 0;
  char errorBuffer[CURL_ERROR_SIZE] = {};
  FileDoneCallback doneCallback;
  TransferProgressCallback progressCallback;
  // Set when the write handler checked the reply of the current try.
  bool replyChecked = false;
  // The current try's reply is an error page: its body is read and dropped.
  bool discardBody = false;
  int64_t discarded = 0;
  // Why the write handler ended the current try early ("" when it did not).
  std::string refusal;
  // Paused while the receive cap of all transfers has no budget left (ReceiveCap).
  bool rateHeld = false;
  // Held so that the part its file's hashing waits for gets the receiving thread
  // (RangedTransfers::HoldForHashing).
  bool frontierHeld = false;
  // The current window of the slow-try rule: since slowWindowStartUs (0: none yet) the part
  // has moved on from slowWindowPosition. Time paused or held (by the cap or for the
  // hashing) starts a new one.
  int64_t slowWindowStartUs = 0;
  int slowWindowPosition = 0;
  // The player paused the current try: a connection it lost meanwhile costs no try.
  bool pausedDuringTry = false;
  // The part is its file's only one, and the file's resume file is written just before its
  // first bytes (RangedTransfers::FlushTaskBuffer).
  bool resumeFileDue = false;
  // Received bytes not yet in the file, the last `buffered` bytes before position: the page
  // cache costs far more per write than the copy, so bytes go to the file in large writes,
  // always before a resume entry or the hasher counts them. The buffer is lent by the
  // transfers while the part runs.
  std::unique_ptr<char[]> writeBuffer;
  int64_t buffered = 0;
  // The hosts in the order of this part's tries (hostIndex counts in it), fixed when the part
  // first starts; empty until then.
  std::vector<std::string> hosts;
};

// How busy receiving keeps the thread that steps the transfers, judged over windows of
// stepping time: saturated when less than a tenth of a window went to waiting for sockets.
struct ReceiveLoad {
  int64_t windowUs = 100000;
  int64_t steppedUs = 0;
  int64_t waitedUs = 0;
  bool heldThroughout = true;
  // The last whole window's verdict; before the first, holding is tried.
  bool saturated = true;
  // Counts one pass of the step loop: stepped microseconds in all, waited of them in the
  // socket wait, holding when a transfer was held for the hashing meanwhile. True when the
  // pass ends a window with a hold on all through in which the thread still waited.
  bool Add(int64_t stepped, int64_t waited, bool holding);
};

// The receive cap of all ranged transfers together: a token bucket that every delivered block
// draws from. A transfer whose block finds no budget is paused until the bucket has refilled.
struct ReceiveCap {
  int64_t limit = 0;  // bytes per second; 0 is none
  double budget = 0;
  int64_t stampUs = 0;  // 0: the bucket starts full at its next use
  void SetLimit(int64_t bytesPerSecond);
  // False when the block must wait (it is offered again after the wait).
  bool Take(int64_t bytes, int64_t nowUs);
  // True when a transfer that waits may try again.
  bool HasBudget(int64_t nowUs) const;
};

class RangedTransfers : public FileTransfers {
 public:
  RangedTransfers(HostPolicy& hosts, TransferStatistics& statistics,
                  const std::atomic<bool>& running);
  ~RangedTransfers() override;
  RangedTransfers(const RangedTransfers&) = delete;
  RangedTransfers& operator=(const RangedTransfers&) = delete;

  // The durations of the rules, the trace file (emptied; "" writes none), the multi handle
  // and the handle pool.
  void Init(int64_t connectTimeoutMs, int64_t slowWindowMs, int64_t loadWindowUs,
            const std::string& tracePath) override;
  // Every handle released; the multi handle goes too (Init makes a new one).
  void Shutdown() override;

  // Queues a file download cut into parts over the host policy's transfer hosts; the result
  // arrives through doneCallback, possibly before this returns.
  void DownloadFile(const std::string& url, const std::string& path, const std::string& md5,
                    int size, FileDoneCallback doneCallback,
                    TransferProgressCallback progressCallback, int userId, int tryIndex,
                    int hostIndex) override;
  // Drives the transfers; one call takes a bounded time.
  void Step() override;
  // Every task cancelled without its callback, pause ended.
  void CancelAll() override;
  void Pause() override;
  void Resume() override;
  bool IsPaused() const override { return paused_; }
  // Sets the paused flag alone, as a shut-down leaves it.
  void SetPausedFlag(bool paused) override { paused_ = paused; }
  void SetCapLimit(int64_t bytesPerSecond) override;
  int64_t CapLimit() const override { return receiveCap_.limit; }
  void SetTriesPerHost(int tries) override { triesPerHost_ = tries; }
  // Ranged requests carry "?t=<tick>" so that no cache on the way serves an old copy.
  void SetCacheBusting(bool on) override { useWebExtraParam_ = on; }
  bool CacheBusting() const override { return useWebExtraParam_; }
  void AppendTrace(const std::string& line) const override;

  bool HasTasks() const override { return !pendingTasks_.empty() || !runningTasks_.empty(); }
  size_t RunningCount() const override { return runningTasks_.size(); }
  const std::vector<std::unique_ptr<DownloadTask>>& RunningTasks() const { return runningTasks_; }
  const std::deque<std::unique_ptr<DownloadTask>>& PendingTasks() const { return pendingTasks_; }
  const std::map<std::string, std::vector<PartEntry>>& Parts() const { return partMap_; }
  uint32_t TickNow() const override { return tickNow_; }
  size_t PooledHandles() const { return handlePool_.size(); }
  const ReceiveLoad& Load() const { return receiveLoad_; }
  // How often a transfer was held for the hashing.
  int64_t FrontierHoldCount() const { return frontierHoldCount_; }

  // A ranged try that receives less than this over the slow window, while it is neither
  // paused nor held back by the speed cap, ends as a failed try.
  static constexpr int64_t kSlowBytesPerSecond = 1024;
  // At most this many ranged transfers run at once.
  static constexpr size_t kMaxRunning = 5;
  // The size of a part's write buffer.
  static constexpr int64_t kWriteBufferSize = 256 << 10;
  // Write buffers kept for reuse while no part holds them.
  static constexpr size_t kKeptWriteBuffers = kMaxRunning + 1;

 private:
  friend size_t WriteFileCallback(char* data, size_t size, size_t count, void* task);
  friend int ProgressCallback(void* task, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                              curl_off_t ulNow);

  // DownloadFile for parts that keep the host order of an earlier try (empty: their own).
  void QueueFile(const std::string& url, const std::string& path, const std::string& md5, int size,
                 FileDoneCallback doneCallback, TransferProgressCallback progressCallback,
                 int userId, int tryIndex, int hostIndex, const std::vector<std::string>& hosts);
  DownloadTask* AddTask(int partIndex, const std::string& url, const std::string& path,
                        const std::string& md5, int begin, int end, int fileSize,
                        FileDoneCallback doneCallback, TransferProgressCallback progressCallback,
                        int userId, int tryIndex, int hostIndex);
  void TrackPart(const DownloadTask& task);
  int UntrackPart(const DownloadTask& task);
  bool IsRunningTask(const DownloadTask* task) const;
  // Opens the part's file and hands its request to libcurl. A failure names what could not be
  // had: the file (the system's error, in the "errno:" text the engine reads), a handle or
  // memory (kErrorNotEnoughMemory), or the task's host (kErrorInvalidParameter).
  platform::Result StartTask(DownloadTask& task);
  // Closes the task's file and returns its handle and buffer to the pools; the task lives on.
  // Bytes still buffered were never written, so the part lacks them again.
  void ReleaseTaskResources(DownloadTask& task);
  void KeepWriteBuffer(std::unique_ptr<char[]> buffer);
  // Writes the task's buffered bytes. On failure the part loses them (its position goes
  // back), the failure is traced and becomes the try's refusal, and false is returned.
  bool FlushTaskBuffer(DownloadTask& task);
  // ReleaseTaskResources, the callback when notify is set and the task has one, the resume
  // file deleted on code 0 with an empty message, and the task freed.
  void FinishTask(std::unique_ptr<DownloadTask> task, int code, const std::string& message,
                  bool notify);
  void OnTransferDone(CURLMsg* message);
  // -1: the part is incomplete; 0: other parts of the file are outstanding; 2: the file's
  // last part is in and its whole-file MD5 check is due (StartCheck).
  int CheckTask(DownloadTask& task);
  // Hands the whole-file MD5 check of the task's file to the check pool (or runs it at once
  // when the pool has no thread); its outcome reaches FinishCheck in a later step.
  // The task's buffered last bytes (when its write was left to the check) go with it.
  void StartCheck(std::unique_ptr<DownloadTask> task, long status);
  // The check's outcome: the file done with code 0, its retry after the MD5 failure, or,
  // when the check could not write the last bytes, the try's failure as if the write had
  // failed here.
  void FinishCheck(std::unique_ptr<DownloadTask> task, FileCheck& check, long status);
  // Finishes the tasks whose check is done.
  void CollectChecks();
  void RetryAfterMd5Failure(std::unique_ptr<DownloadTask> task);
  void FillHandlePool();
  // Counts bytes already on disk as received (and as the record's bytes).
  void AddReceivedBytes(int64_t count);
  void PostBytesMessage();
  // Remembers whether the host of the task's current try answered.
  void NoteHostOutcome(const DownloadTask& task, CURLcode result, long status);
  // Moves a part to its next try (after triesPerHost tries on one host, the next host);
  // true while a host is left for it.
  bool AdvanceTry(DownloadTask& task) const;
  void ConfigureRangedHandle(CURL* handle);
  // Starts hashing a multi-part file while it arrives; parts holds its outstanding parts.
  void StartHasher(const std::string& path, int size, const std::vector<PartEntry>& parts);
  // A multi-part file is hashed in order while it arrives, so the hashing waits for the part
  // at its frontier. While it does and receiving keeps this thread busy, the file's other
  // transfers are held: the frontier part then gets the whole thread, instead of a fifth of
  // it, and the check ends close to the last byte rather than after a backlog of later parts.
  // True when the transfer must wait: its file's hashing has less than below bytes to go,
  // the frontier part is running and receiving, and the thread was saturated.
  bool HoldForHashing(const DownloadTask& task, int64_t below) const;
  // Lets transfers held for their receive budget or for the hashing go on when they may, and
  // tells which kinds of hold are still on.
  struct Holds {
    bool cap = false;
    bool hashing = false;
  };
  Holds ReleaseHolds();
  void CollectFinished();
  void StartPending();

  static constexpr int64_t kHoldBelow = 8 << 20;
  // Held transfers go on once the backlog reaches this (or any condition fails).
  static constexpr int64_t kReleaseAt = 16 << 20;
  // At most this many whole-file checks run at once.
  static constexpr size_t kCheckThreads = 4;
  // libcurl's receive buffer of a ranged transfer, without and with a speed limit.
  static constexpr long kBufferSize = 500000;
  static constexpr long kCappedBufferSize = 16384;

  HostPolicy& hosts_;
  TransferStatistics& statistics_;
  const std::atomic<bool>& running_;
  std::atomic<bool> paused_{false};
  CURLM* multiHandle_ = nullptr;
  int triesPerHost_ = 3;
  std::deque<std::unique_ptr<DownloadTask>> pendingTasks_;
  std::vector<std::unique_ptr<DownloadTask>> runningTasks_;
  std::vector<CURL*> handlePool_;
  std::map<std::string, std::vector<PartEntry>> partMap_;
  uint32_t tickNow_ = 0;
  std::string tracePath_;
  // The current mode's limit, shared by the running transfers.
  ReceiveCap receiveCap_;
  // Where ReleaseHolds starts to let capped transfers go on, so each gets its turn first.
  size_t releaseTurn_ = 0;
  bool useWebExtraParam_ = false;
  // Multi-part files hashed while they arrive, by local path.
  std::map<std::string, std::unique_ptr<FileHasher>> hashers_;
  // Write buffers of parts that are not running.
  std::vector<std::unique_ptr<char[]>> writeBuffers_;
  // Files whose last part is in, with their whole-file check on the pool.
  struct CheckingTask {
    std::unique_ptr<DownloadTask> task;
    std::shared_ptr<FileCheck> check;
    long status = 0;  // the HTTP status of the try that brought the last bytes
  };
  std::vector<CheckingTask> checkingTasks_;
  std::unique_ptr<FileCheckPool> checkPool_;
  ReceiveLoad receiveLoad_;
  // Set when the thread waited for sockets while transfers were held (one connection cannot
  // keep it busy, so holding costs speed); cleared when the next multi-part file starts.
  bool frontierHoldsOff_ = false;
  int64_t frontierHoldCount_ = 0;
  // The folder the last started part's file is in, as it was found or made then.
  std::string seenFolder_;
  // The durations of the rules (TransferOptions).
  int64_t connectTimeoutMs_ = 10000;
  int64_t slowWindowMs_ = 60000;
};

// The slow-try rule for one progress report of a try that is neither paused nor held: true
// when the part received less than kSlowBytesPerSecond over the last whole window.
bool IsTryTooSlow(DownloadTask& task, int64_t windowMs);

// The handlers libcurl calls inside curl_multi_perform.
size_t WriteFileCallback(char* data, size_t size, size_t count, void* task);
int ProgressCallback(void* task, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                     curl_off_t ulNow);

}  // namespace ktn
