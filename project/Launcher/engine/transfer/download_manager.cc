/*
 * Sets up, steers and stops the launcher's downloads by passing calls on to the file transfers,
 * the report queue and the statistics. Init hands out the settings, Step then drives the
 * transfers, and Shutdown cancels them before it shuts the transport down. The current mode picks
 * one of two stored speed limits, and that limit is the cap given to the transfers.
 */
#include "Launcher/engine/transfer/download_manager.h"

namespace ktn {

int64_t SpeedLimitOfSetting(int32_t kilobytesPerSecond) {
  // Widened before the multiplication: 3,000,000 KB/s gives 3,072,000,000, which no longer fits in
  // 32 bits.
  return static_cast<int64_t>(kilobytesPerSecond) * 1024;
}

DownloadManager::DownloadManager() = default;

DownloadManager::~DownloadManager() {
  running_ = false;
  // Transfers set from outside belong to their owner, who may have ended them already.
  transfers_.CancelAll();
}

void DownloadManager::SetTransport(Transport* transport) {
  // Null falls back to the member transport, so transport_ can be used without a null check.
  transport_ = transport ? transport : &curlTransport_;
  reports_.SetTransport(*transport_);
}

void DownloadManager::SetFileTransfers(FileTransfers* transfers) {
  // Init, the cap and the tries reach only the transfers set at that moment; ones set later would
  // start without them.
  files_ = transfers ? transfers : &transfers_;
}

void DownloadManager::Init(const TransferOptions& options) {
  hosts_.Configure(options.directoryHosts, options.fixedCdnHosts, options.hostFailureMemoryMs);
  reports_.Configure(options.trackingUrl, options.callbackUrl);
  speedLimits_[0] = options.speedLimits[0];
  speedLimits_[1] = options.speedLimits[1];
  connectTimeoutMs_ = options.connectTimeoutMs;
  statistics_.ClearBytes();
  running_ = true;
  triesPerHost_ = 3;
  mode_ = DownloadMode::Normal;
  files_->Init(options.connectTimeoutMs, options.slowWindowMs, options.loadWindowUs,
               options.tracePath);
  // Needs mode_ and speedLimits_ set above, since the cap is looked up from both.
  files_->SetCapLimit(SpeedLimitOf(mode_));
}

void DownloadManager::Shutdown() {
  running_ = false;
  CancelAll(DownloadMode::Normal);
  // After CancelAll, which clears it: the windows keep showing a stopped download.
  files_->SetPausedFlag(true);
  reports_.Clear();
  transport_->Shutdown();
  files_->Shutdown();
}

void DownloadManager::SetTriesPerHost(int tries) {
  triesPerHost_ = tries;
  files_->SetTriesPerHost(tries);
}

void DownloadManager::FetchFromContent(const std::string& url, const std::string& path,
                                       const std::string& md5, int size,
                                       FileDoneCallback doneCallback,
                                       TransferProgressCallback progressCallback, int userId) {
  hosts_.SetTransferHosts(hosts_.ContentHosts());
  files_->DownloadFile(url, path, md5, size, std::move(doneCallback), std::move(progressCallback),
                       userId, 0, 0);
}

void DownloadManager::Step() {
  files_->Step();
}

void DownloadManager::CancelAll(DownloadMode newMode) {
  files_->CancelAll();
  // Set before the lookup below, which would otherwise apply the old mode's limit.
  mode_ = newMode;
  files_->SetCapLimit(SpeedLimitOf(mode_));
}

void DownloadManager::SetSpeedLimit(DownloadMode which, int64_t bytesPerSecond) {
  speedLimits_[static_cast<int>(which)] = bytesPerSecond;
  // The other mode's limit is only stored; CancelAll applies it when it switches to that mode.
  if (which != mode_) return;
  files_->SetCapLimit(bytesPerSecond);
  statistics_.ClearSamples();
}

void DownloadManager::PauseAll() {
  files_->Pause();
  // Calling an empty std::function throws, so an event nobody has set is skipped.
  if (events_.pauseChanged) events_.pauseChanged(true);
  statistics_.ReportProgressStats("pause");
  statistics_.ReportDownloadStats("15", "click_launch_pause_game", true);
}

void DownloadManager::ResumeAll() {
  files_->Resume();
  statistics_.ResetSpeedStats();
  if (events_.launcherDetailEvent) events_.launcherDetailEvent("16", "", "", "");
  if (events_.activityCallback) {
    events_.activityCallback("click_launch_continue_download_game", "", "", "");
  }
  if (events_.pauseChanged) events_.pauseChanged(false);
}

void DownloadManager::AddReceivedBytes(int64_t count) {
  // The pause state and the tick come from the transfers in use, so the statistics follow their
  // clock.
  statistics_.AddReceivedBytes(count, files_->IsPaused(), files_->TickNow());
}

void DownloadManager::AddSpeedSample(double speed) {
  statistics_.AddSpeedSample(speed, files_->IsPaused(), files_->TickNow(), files_->RunningCount(),
                             files_->CapLimit());
}

}  // namespace ktn
