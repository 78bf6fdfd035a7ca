// The launcher's one HTTP engine on libcurl: background ranged file downloads on one multi
// handle (resumable, verified by MD5, with host failover), blocking requests for gate
// replies, maps and probes, the telemetry transport, speed limits, pause and resume, and the
// transfer statistics.
//
// It knows nothing of the launcher around it: Init takes its settings, and what it has to
// tell goes out through its events.
//
// Threads: everything runs on the one thread that steps it (the engine's ThreadId::Misc), so
// nothing in it needs a lock. Only `running` (cleared by Main at shut-down) and `paused` (read
// by the windows) are touched from another thread.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace ktn {

class FileHasher;
class FileCheckPool;
struct FileCheck;

enum class DownloadMode : int { Normal = 0, PreDownload = 1 };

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
// data is valid during the call only (null when nothing arrived).
using RequestDoneCallback = std::function<void(int userId, int code, std::string request,
                                               const char* data, int size, std::string message)>;
using ProbeDoneCallback = std::function<void(int userId, int code, std::string request, bool exists,
                                             std::string message)>;

// Parts are cut at this size; offsets and sizes are signed 32-bit, so files stay below 2 GiB.
inline constexpr int kPartSize = 33554432;

// The largest documents DownloadMemory takes: a version map or patch list grows with the
// game (some 80 bytes a file, so 32 MiB holds 400,000 files); a "get/urls" gate reply names
// hosts and switches and may carry the game's map as an escaped text; a "pre_download" gate
// reply names hosts only.
inline constexpr size_t kMapReplyLimit = size_t{32} << 20;
inline constexpr size_t kGateReplyLimit = size_t{40} << 20;
inline constexpr size_t kPreDownloadGateReplyLimit = size_t{64} << 10;

// One outstanding part of a file: begin is the next byte still to fetch, end inclusive.
struct PartEntry {
  int index = 0;
  int begin = 0;
  int end = 0;
};

// One ranged request for one part of one file.
struct DownloadTask {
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
  // (DownloadManager::HoldForHashing).
  bool frontierHeld = false;
  // The current window of the slow-try rule: since slowWindowStartUs (0: none yet) the part
  // has moved on from slowWindowPosition. Time paused or held (by the cap or for the
  // hashing) starts a new one.
  int64_t slowWindowStartUs = 0;
  int slowWindowPosition = 0;
  // The player paused the current try: a connection it lost meanwhile costs no try.
  bool pausedDuringTry = false;
  // The part is its file's only one, and the file's resume file is written just before its
  // first bytes (DownloadManager::FlushTaskBuffer).
  bool resumeFileDue = false;
  // Received bytes not yet in the file, the last `buffered` bytes before position: the page
  // cache costs far more per write than the copy, so bytes go to the file in large writes,
  // always before a resume entry or the hasher counts them. The buffer is lent by the
  // manager while the part runs.
  std::unique_ptr<char[]> writeBuffer;
  int64_t buffered = 0;
  // The hosts in the order of this part's tries (hostIndex counts in it), fixed when the part
  // first starts; empty until then.
  std::vector<std::string> hosts;
};

// The settings of the transfers, handed over by Init.
struct TransferOptions {
  // The gate (directory) hosts.
  std::vector<std::string> directoryHosts;
  // When not empty, these replace the content hosts that SetCdnHosts is given.
  std::vector<std::string> fixedCdnHosts;
  // The telemetry endpoints; an empty one is not sent to.
  std::string trackingUrl;
  std::string callbackUrl;
  // The trace file, emptied by Init; "" writes no trace.
  std::string tracePath;
  // The speed limits of DownloadMode::Normal and DownloadMode::PreDownload in bytes per
  // second, each for all transfers together; 0 is none.
  int64_t speedLimits[2] = {0, 0};
  // The durations of the transfers' rules; tests shorten them.
  // A connection (TCP and TLS) of a ranged part or of a request over the host lists must be up
  // within this.
  int64_t connectTimeoutMs = 10000;
  // A ranged try that receives less than DownloadManager::kSlowBytesPerSecond over this long
  // ends as a failed try.
  int64_t slowWindowMs = 60000;
  // A host that failed to connect or to answer goes behind the working hosts for this long.
  int64_t hostFailureMemoryMs = 60000;
};

// The download figures kept across runs: the bytes counted at the last update, the last
// average speed and the seconds spent downloading.
struct DownloadRecord {
  uint64_t bytes = 0;
  uint64_t speed = 0;
  uint64_t seconds = 0;
};

// What the transfers tell the program around them, on the transfers' thread; an unset entry
// is not told (an unset readRecord reads an empty record).
struct TransferEvents {
  // The batch's byte counts, at most once a second and when the batch is complete.
  std::function<void(int64_t total, int64_t downloaded)> bytesChanged;
  // The estimated seconds left and bytes per second, once a second while not paused.
  std::function<void(int64_t secondsLeft, int64_t speed)> speedChanged;
  std::function<void(bool paused)> pauseChanged;
  std::function<DownloadRecord()> readRecord;
  std::function<void(const DownloadRecord&)> writeRecord;
  // The telemetry events of the statistics.
  std::function<void(std::string printInfo, std::string speed, std::string size,
                     std::string actionType, std::string step, bool atOnce)>
      launcherEvent;
  std::function<void(std::string actionId, std::string speed, std::string size,
                     std::string seconds)>
      launcherDetailEvent;
  std::function<void(std::string eventName, std::string value1, std::string value2,
                     std::string value3)>
      activityCallback;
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

// The speed limit in bytes per second for a setting in kilobytes per second.
int64_t SpeedLimitOfSetting(int32_t kilobytesPerSecond);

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

class DownloadManager {
 public:
  DownloadManager();
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // Engine start: endpoints, hosts and limits from options, multi handle, pool, an empty
  // trace file.
  void Init(const TransferOptions& options);
  // Engine stop: no more transfers, tasks cancelled, queued telemetry dropped, every handle
  // released. The multi handle stays until the instance goes.
  void Shutdown();

  void SetCdnHosts(const std::vector<std::string>& hosts);

  // Queues a file download cut into parts; the result arrives through doneCallback,
  // possibly before this returns.
  void DownloadFile(const std::string& url, const std::string& path, const std::string& md5,
                    int size, FileDoneCallback doneCallback,
                    TransferProgressCallback progressCallback, int userId, int tryIndex,
                    int hostIndex);

  // Blocking requests: each calls back (when it does) before it returns.
  bool ProbeRange(const std::string& path, const std::string& body, ProbeDoneCallback callback,
                  int userId);
  bool FetchUrl(const std::string& url, const std::string& body, RequestDoneCallback callback,
                int userId);
  // A reply larger than maxBytes is refused as a failed try, never held whole. The body is
  // handed over as it came: the caller parses it, once.
  bool DownloadMemory(const std::string& path, const std::string& body,
                      RequestDoneCallback callback, int userId, size_t maxBytes = kMapReplyLimit);

  // Telemetry: send now or queue per endpoint; FlushReports sends one queued body.
  void Report(const std::string& body, const std::string& url, bool now);
  void FlushReports();
  void PostReport(const std::string& body, const std::string& url);

  // Drives the background transfers; one call takes a bounded time.
  void Step();
  void CancelAll(DownloadMode newMode);

  // Speed limits, pause and resume, statistics. A new limit of the current mode applies to
  // the running transfers at once; the limit holds for all of them together.
  void SetSpeedLimit(DownloadMode which, int64_t bytesPerSecond);
  void PauseAll();
  void ResumeAll();
  void AddSpeedSample(double speed);
  void ResetSpeedStats();
  void ReportProgressStats(const std::string& reason);
  void ReportDownloadStats(const std::string& actionId, const std::string& actionName,
                           bool onlyWhenMoving);
  void AppendTrace(const std::string& line);
  int64_t SpeedLimitOf(DownloadMode which) const { return speedLimits[static_cast<int>(which)]; }

  // Task plumbing.
  DownloadTask* AddTask(int partIndex, const std::string& url, const std::string& path,
                        const std::string& md5, int begin, int end, int fileSize,
                        FileDoneCallback doneCallback, TransferProgressCallback progressCallback,
                        int userId, int tryIndex, int hostIndex);
  void TrackPart(const DownloadTask& task);
  int UntrackPart(const DownloadTask& task);
  bool IsRunningTask(const DownloadTask* task);
  bool StartTask(DownloadTask& task, std::string& error);
  // Closes the task's file and returns its handle and buffer to the pools; the task lives on.
  // Bytes still buffered were never written, so the part lacks them again.
  void ReleaseTaskResources(DownloadTask& task);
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
  void ReleaseSyncHandle(CURL* handle);
  // events.readRecord, or an empty record without it.
  DownloadRecord ReadRecord() const;
  // Counts bytes already on disk as received (and as the record's bytes).
  void AddReceivedBytes(int64_t count);
  // Tells bytesChanged at most once a second and when the total is reached.
  void PostBytesMessage();

  CURLM* multiHandle = nullptr;
  std::atomic<bool> running{false};
  std::atomic<bool> paused{false};
  int triesPerHost = 3;
  DownloadMode mode = DownloadMode::Normal;
  std::vector<std::string> directoryHosts;
  std::vector<std::string> fixedCdnHosts;
  std::vector<std::string> cdnHosts;
  std::vector<std::string> activeHosts;
  std::deque<std::unique_ptr<DownloadTask>> pendingTasks;
  std::vector<std::unique_ptr<DownloadTask>> runningTasks;
  std::vector<std::pair<CURL*, void (*)(CURL*)>> syncHandles;
  std::vector<CURL*> handlePool;
  std::map<std::string, std::vector<PartEntry>> partMap;
  int64_t totalBytes = 0;
  int64_t downloadedBytes = 0;
  int64_t currentSpeed = 0;
  int64_t lowestSpeed = 100000000000;
  int64_t highestSpeed = 0;
  int64_t bytesAtLastSample = 0;
  std::string lowestSpeedLocation;
  std::string lastProgressPath;
  uint32_t lastBytesMessageTick = 0;
  std::deque<double> speedSamples;
  uint32_t lastSpeedTick = 0;
  uint32_t tickNow = 0;
  uint32_t startTick = 0;
  std::string tracePath;
  std::string trackingUrl;
  std::string callbackUrl;
  std::string reportResponse;
  std::map<std::string, std::deque<std::string>> reportQueues;
  int64_t speedLimits[2] = {0, 0};
  // The current mode's limit, shared by the running transfers.
  ReceiveCap receiveCap;
  // Where ReleaseHolds starts to let capped transfers go on, so each gets its turn first.
  size_t releaseTurn = 0;
  // Ranged requests carry "?t=<tick>" so that no cache on the way serves an old copy; set by
  // the gate's reply.
  bool useWebExtraParam = false;
  TransferEvents events;
  // Multi-part files hashed while they arrive, by local path.
  std::map<std::string, std::unique_ptr<FileHasher>> hashers;
  // Write buffers of parts that are not running.
  std::vector<std::unique_ptr<char[]>> writeBuffers;
  // Files whose last part is in, with their whole-file check on the pool.
  struct CheckingTask {
    std::unique_ptr<DownloadTask> task;
    std::shared_ptr<FileCheck> check;
    long status = 0;  // the HTTP status of the try that brought the last bytes
  };
  std::vector<CheckingTask> checkingTasks;
  std::unique_ptr<FileCheckPool> checkPool;
  // A multi-part file is hashed in order while it arrives, so the hashing waits for the part
  // at its frontier. While it does and receiving keeps this thread busy, the file's other
  // transfers are held: the frontier part then gets the whole thread, instead of a fifth of
  // it, and the check ends close to the last byte rather than after a backlog of later parts.
  // True when the transfer must wait: its file's hashing has less than below bytes to go,
  // the frontier part is running and receiving, and the thread was saturated.
  bool HoldForHashing(const DownloadTask& task, int64_t below) const;
  static constexpr int64_t kHoldBelow = 8 << 20;
  // Held transfers go on once the backlog reaches this (or any condition fails).
  static constexpr int64_t kReleaseAt = 16 << 20;
  ReceiveLoad receiveLoad;
  // Set when the thread waited for sockets while transfers were held (one connection cannot
  // keep it busy, so holding costs speed); cleared when the next multi-part file starts.
  bool frontierHoldsOff = false;
  // How often a transfer was held for the hashing.
  int64_t frontierHoldCount = 0;
  // At most this many whole-file checks run at once.
  static constexpr size_t kCheckThreads = 4;

  // The durations of TransferOptions. A ranged try that receives less than
  // kSlowBytesPerSecond over slowWindowMs, while it is neither paused nor held back by the
  // speed cap, ends as a failed try.
  int64_t connectTimeoutMs = 10000;
  int64_t slowWindowMs = 60000;
  int64_t hostFailureMemoryMs = 60000;
  static constexpr int64_t kSlowBytesPerSecond = 1024;
  // At most this many ranged transfers run at once.
  static constexpr size_t kMaxRunning = 5;
  // The size of a part's write buffer.
  static constexpr int64_t kWriteBufferSize = 256 << 10;
  // libcurl's receive buffer of a ranged transfer, without and with a speed limit.
  static constexpr long kBufferSize = 500000;
  static constexpr long kCappedBufferSize = 16384;
  // When each host last failed to connect or to answer (ms of the monotonic clock). For
  // hostFailureMemoryMs after that it goes behind the working hosts in the order of parts
  // that start and of the requests over the host lists.
  std::map<std::string, int64_t> hostFailures;

 private:
  // DownloadFile for parts that keep the host order of an earlier try (empty: their own).
  void QueueFile(const std::string& url, const std::string& path, const std::string& md5, int size,
                 FileDoneCallback doneCallback, TransferProgressCallback progressCallback,
                 int userId, int tryIndex, int hostIndex, const std::vector<std::string>& hosts);
  // activeHosts, the hosts that failed within hostFailureMemoryMs behind the others; each
  // group keeps its order.
  std::vector<std::string> HostOrderForNewPart();
  // Remembers whether the host of the task's current try answered.
  void NoteHostOutcome(const DownloadTask& task, CURLcode result, long status);
  // Remembers a host as failed (nothing came back from it), or forgets its failure once it
  // answered.
  void NoteHostOutcome(const std::string& host, bool failed, bool answered);
  // Moves a part to its next try (after triesPerHost tries on one host, the next host);
  // true while a host is left for it.
  bool AdvanceTry(DownloadTask& task) const;
  void ConfigureRangedHandle(CURL* handle);
  // Starts hashing a multi-part file while it arrives; parts holds its outstanding parts.
  void StartHasher(const std::string& path, int size, const std::vector<PartEntry>& parts);
  // One blocking request on a handle of its own: the write handler gets sink, range (when
  // given) is asked for. started is false when no handle could be made.
  struct BlockingTry {
    bool started = false;
    CURLcode result = CURLE_OK;
    long status = 0;
  };
  BlockingTry PerformBlockingTry(const std::string& url, const std::string& body, long connectMs,
                                 long totalTimeout, curl_write_callback write, void* sink,
                                 const char* range);
  // NoteHostOutcome for a blocking try on host.
  void NoteBlockingOutcome(const std::string& host, CURLcode result, long status);
  // Lets transfers held for their receive budget or for the hashing go on when they may, and
  // tells which kinds of hold are still on.
  struct Holds {
    bool cap = false;
    bool hashing = false;
  };
  Holds ReleaseHolds();
  void CollectFinished();
  void StartPending();
};

DownloadManager& GetDownloadManager();

// The slow-try rule for one progress report of a try that is neither paused nor held: true
// when the part received less than kSlowBytesPerSecond over the last whole window.
bool IsTryTooSlow(DownloadTask& task, int64_t windowMs);

// The handlers libcurl calls inside curl_multi_perform / curl_easy_perform.
size_t WriteFileCallback(char* data, size_t size, size_t count, void* task);
size_t WriteMemoryCallback(char* data, size_t size, size_t count, void* buffer);
int ProgressCallback(void* task, curl_off_t dlTotal, curl_off_t dlNow, curl_off_t ulTotal,
                     curl_off_t ulNow);

// TLS verification on, http and https only (also for redirects), no signals, HTTP/1.1, and
// the trusted authorities of CURL_CA_BUNDLE when that is set (else the system's).
void ApplyTransportDefaults(CURL* handle);
// Sets the request URL; a request that begins over https follows redirects only to https.
void SetRequestUrl(CURL* handle, const std::string& url);

}  // namespace ktn
