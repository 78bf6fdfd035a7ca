// The launcher's one HTTP engine: background file downloads (FileTransfers: its own
// RangedTransfers unless others are set), blocking requests for gate replies, maps and probes
// over a Transport, the telemetry reports (ReportQueue), speed limits, pause and resume, and
// the transfer statistics (TransferStatistics). Which hosts a request or a transfer goes to
// is the host policy's (HostPolicy): callers name the group, the gate or the content hosts.
//
// It knows nothing of the launcher around it: Init takes its settings, and what it has to
// tell goes out through its events.
//
// Threads: everything runs on the one thread that steps it (the engine's ThreadId::Misc), so
// nothing in it needs a lock. Only Stop (from Main at shut-down) and IsPaused (read by the
// windows) are for other threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/engine/transfer/curl_transport.h"
#include "Launcher/engine/transfer/file_transfers.h"
#include "Launcher/engine/transfer/host_policy.h"
#include "Launcher/engine/transfer/ranged_transfers.h"
#include "Launcher/engine/transfer/report_queue.h"
#include "Launcher/engine/transfer/transfer_events.h"
#include "Launcher/engine/transfer/transfer_statistics.h"
#include "Launcher/engine/transfer/transport.h"

namespace ktn {

enum class DownloadMode : int { Normal = 0, PreDownload = 1 };

// data is valid during the call only (null when nothing arrived).
using RequestDoneCallback = std::function<void(int userId, int code, std::string request,
                                               const char* data, int size, std::string message)>;
using ProbeDoneCallback = std::function<void(int userId, int code, std::string request, bool exists,
                                             std::string message)>;

// The largest documents a request takes: a version map or patch list grows with the game
// (some 80 bytes a file, so 32 MiB holds 400,000 files); a "get/urls" gate reply names hosts
// and switches and may carry the game's map as an escaped text; a "pre_download" gate reply
// names hosts only.
inline constexpr size_t kMapReplyLimit = size_t{32} << 20;
inline constexpr size_t kGateReplyLimit = size_t{40} << 20;
inline constexpr size_t kPreDownloadGateReplyLimit = size_t{64} << 10;

// The settings of the transfers, handed over by Init.
struct TransferOptions {
  // The gate (directory) hosts.
  std::vector<std::string> directoryHosts;
  // When not empty, these replace the content hosts that a gate reply names.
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
  // A ranged try that receives less than RangedTransfers::kSlowBytesPerSecond over this long
  // ends as a failed try.
  int64_t slowWindowMs = 60000;
  // A host that failed to connect or to answer goes behind the working hosts for this long.
  int64_t hostFailureMemoryMs = 60000;
  // The windows of stepping time over which the receiving's load is judged (ReceiveLoad).
  int64_t loadWindowUs = 100000;
};

// The speed limit in bytes per second for a setting in kilobytes per second.
int64_t SpeedLimitOfSetting(int32_t kilobytesPerSecond);

class DownloadManager {
 public:
  DownloadManager();
  ~DownloadManager();
  DownloadManager(const DownloadManager&) = delete;
  DownloadManager& operator=(const DownloadManager&) = delete;

  // The transport of the blocking requests and reports; nullptr is libcurl's. The transport
  // must outlive its use.
  void SetTransport(Transport* transport);
  // The file transfers, set before Init; nullptr is the manager's own ranged transfers.
  // Others are built on TransferParts() and must outlive their use (the manager's end does
  // not reach them).
  void SetFileTransfers(FileTransfers* transfers);
  FileTransferParts TransferParts() { return {hosts_, statistics_, running_}; }

  // Engine start: endpoints, hosts and limits from options, multi handle, pool, an empty
  // trace file.
  void Init(const TransferOptions& options);
  // Engine stop: no more transfers, tasks cancelled, queued telemetry dropped, every handle
  // released. The multi handle stays until the instance goes.
  void Shutdown();
  // Any thread: the running requests and transfers end soon, and no new ones start.
  void Stop() { running_ = false; }
  bool IsRunning() const { return running_; }
  // Cleared by Stop and Shutdown; long local work (the file hashing) reads it to end early.
  const std::atomic<bool>& RunningFlag() const { return running_; }

  // The hosts. The gate hosts come from the settings; the content hosts from the gate's
  // replies (unless the settings fix them).
  void SetGateHosts(const std::vector<std::string>& hosts) { hosts_.SetGateHosts(hosts); }
  void SetContentHosts(const std::vector<std::string>& named) { hosts_.SetContentHosts(named); }
  const std::vector<std::string>& GateHosts() const { return hosts_.GateHosts(); }
  const std::vector<std::string>& ContentHosts() const { return hosts_.ContentHosts(); }
  // The hosts that the queued parts of file transfers start on.
  const std::vector<std::string>& TransferHosts() const { return hosts_.TransferHosts(); }
  // How many tries each host gets before the next one (3 unless a test sets it).
  void SetTriesPerHost(int tries);
  // Ranged requests carry "?t=<tick>" so that no cache on the way serves an old copy; the
  // gate's reply decides.
  void SetCacheBusting(bool on) { files_->SetCacheBusting(on); }
  bool CacheBusting() const { return files_->CacheBusting(); }

  // Queues a file download from the content hosts, cut into parts; the result arrives
  // through doneCallback, possibly before this returns. Parts that have not started yet
  // take the content hosts of the latest call.
  void FetchFromContent(const std::string& url, const std::string& path, const std::string& md5,
                        int size, FileDoneCallback doneCallback,
                        TransferProgressCallback progressCallback, int userId);

  // Blocking requests: each calls back (when it does) before it returns; false when the
  // group has no host. Each host of the group in the host policy's order gets its tries
  // until one answers with 200. A reply larger than maxBytes is refused as a failed try,
  // never held whole. The body is handed over as it came: the caller parses it, once.
  bool Request(HostGroup group, const std::string& path, const std::string& body,
               RequestDoneCallback callback, int userId, size_t maxBytes = kMapReplyLimit);
  bool RequestFromGate(const std::string& path, RequestDoneCallback callback, int userId,
                       size_t maxBytes) {
    return Request(HostGroup::Gate, path, "", std::move(callback), userId, maxBytes);
  }
  bool RequestFromContent(const std::string& path, RequestDoneCallback callback, int userId,
                          size_t maxBytes = kMapReplyLimit) {
    return Request(HostGroup::Content, path, "", std::move(callback), userId, maxBytes);
  }
  // From the content hosts that named makes (the fixed ones where the settings fix them),
  // leaving the manager's own content hosts as they are.
  bool RequestFromNamedContent(const std::vector<std::string>& named, const std::string& path,
                               RequestDoneCallback callback, int userId,
                               size_t maxBytes = kMapReplyLimit);
  // Whether path exists on the group's hosts (a one-byte range asked for).
  bool Probe(HostGroup group, const std::string& path, const std::string& body,
             ProbeDoneCallback callback, int userId);
  bool ProbeContent(const std::string& path, ProbeDoneCallback callback, int userId) {
    return Probe(HostGroup::Content, path, "", std::move(callback), userId);
  }
  // One try at an absolute URL.
  bool FetchUrl(const std::string& url, const std::string& body, RequestDoneCallback callback,
                int userId);

  // Telemetry: send now or queue per endpoint; FlushReports sends one queued body.
  void Report(const std::string& body, const std::string& url, bool now) {
    reports_.Report(body, url, now);
  }
  void FlushReports() { reports_.Flush(); }
  void PostReport(const std::string& body, const std::string& url) { reports_.Post(body, url); }
  // The endpoints, as Init set them.
  void SetReportEndpoints(const std::string& trackingUrl, const std::string& callbackUrl) {
    reports_.Configure(trackingUrl, callbackUrl);
  }
  const std::string& TrackingUrl() const { return reports_.TrackingUrl(); }
  const std::string& CallbackUrl() const { return reports_.CallbackUrl(); }
  const ReportQueue& Reports() const { return reports_; }
  // Drops the queued reports.
  void ClearReports() { reports_.Clear(); }

  // Drives the background transfers; one call takes a bounded time.
  void Step();
  // Every transfer cancelled without its callback, the statistics cleared, the pause ended;
  // newMode's speed limit applies from now.
  void CancelAll(DownloadMode newMode);
  // No transfer queued or running and no report waiting.
  bool IsIdle() const { return !files_->HasTasks() && reports_.Empty(); }

  // Speed limits, pause and resume, statistics. A new limit of the current mode applies to
  // the running transfers at once; the limit holds for all of them together.
  void SetSpeedLimit(DownloadMode which, int64_t bytesPerSecond);
  int64_t SpeedLimitOf(DownloadMode which) const { return speedLimits_[static_cast<int>(which)]; }
  void PauseAll();
  void ResumeAll();
  // Any thread.
  bool IsPaused() const { return files_->IsPaused(); }
  // The paused flag alone, as the windows read it, without pausing a transfer or telling
  // anyone (a shut-down leaves it set).
  void SetPausedFlag(bool paused) { files_->SetPausedFlag(paused); }
  // A batch of total bytes starts now (its figures count from here).
  void StartBatch(int64_t total) { statistics_.StartBatch(total); }
  int64_t TotalBytes() const { return statistics_.TotalBytes(); }
  int64_t DownloadedBytes() const { return statistics_.DownloadedBytes(); }
  void AddSpeedSample(double speed);
  void ResetSpeedStats() { statistics_.ResetSpeedStats(); }
  void ReportProgressStats(const std::string& reason) { statistics_.ReportProgressStats(reason); }
  void ReportDownloadStats(const std::string& actionId, const std::string& actionName,
                           bool onlyWhenMoving) {
    statistics_.ReportDownloadStats(actionId, actionName, onlyWhenMoving);
  }
  const TransferStatistics& Statistics() const { return statistics_; }
  // Counts bytes already on disk as received (and as the record's bytes).
  void AddReceivedBytes(int64_t count);
  void AppendTrace(const std::string& line) { files_->AppendTrace(line); }

  // What the transfers tell; set before they start.
  TransferEvents& Events() { return events_; }
  // The manager's own ranged transfers, whether or not they are the ones in use.
  const RangedTransfers& Transfers() const { return transfers_; }

 private:
  // One document try on host; the reply's outcome goes to the host policy.
  TransportReply Try(const std::string& host, const std::string& url, const std::string& body,
                     size_t maxBytes, const std::string& range);
  bool RequestOver(const std::vector<std::string>& hosts, const std::string& path,
                   const std::string& body, RequestDoneCallback callback, int userId,
                   size_t maxBytes);

  std::atomic<bool> running_{false};
  CurlTransport curlTransport_;
  Transport* transport_ = &curlTransport_;
  HostPolicy hosts_;
  TransferEvents events_;
  TransferStatistics statistics_{events_};
  ReportQueue reports_{*transport_, running_};
  RangedTransfers transfers_{hosts_, statistics_, running_};
  FileTransfers* files_ = &transfers_;
  DownloadMode mode_ = DownloadMode::Normal;
  int64_t speedLimits_[2] = {0, 0};
  int64_t connectTimeoutMs_ = 10000;
  int triesPerHost_ = 3;
};

}  // namespace ktn
