/*
 * Settles each file asked for on the spot or queues it, then fetches queued files from the store
 * on Step, one try at a time. A try ends in Finish, which reports the outcome, or puts the file at
 * the back of the queue once Advance has picked its next try and host. The missing byte ranges
 * travel with the file, so a later try asks only for what earlier ones did not write. CancelAll
 * raises cancels_, and Step and Fetch compare it after callbacks to drop work that was called off
 * meanwhile.
 */
#include "support/memory_file_transfers.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <limits>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/transfer/host_policy.h"
#include "Launcher/engine/transfer/resume_info.h"
#include "Launcher/engine/transfer/transfer_statistics.h"
#include "Launcher/engine/transfer/url_join.h"
#include "Platform/base/clock.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"

namespace testing_support {

using ktn::DownloadResult::Md5Mismatch;
using ktn::DownloadResult::NoHost;
using ktn::DownloadResult::Ok;
using ktn::DownloadResult::StartFailed;
using ktn::DownloadResult::TransferFailed;

namespace {

// Old bytes past the new size could only ever fail the MD5 check.
void CutToSize(const std::string& path, int size) {
  struct stat st;
  // A missing or shorter file is left as it is. One that cannot be cut is removed, so that its old
  // tail does not survive.
  if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > size) {
    if (::truncate(path.c_str(), size) != 0) ktn::RemoveFile(path);
  }
}

// The result of creating the folder is not looked at: both callers open the path right afterwards,
// and a missing folder shows there.
void CreateFolderOf(const std::string& path) {
  std::string folder, name;
  if (ktn::SplitPath(path, folder, name) && !ktn::IsDirectory(folder)) {
    ktn::CreateDirectories(folder);
  }
}

}  // namespace

// The store, the host policy, the statistics and the running flag are held by reference, so they
// must outlive this object, and a change of the flag is seen at once.
MemoryFileTransfers::MemoryFileTransfers(MemoryTransport& store,
                                         const ktn::FileTransferParts& parts)
    : store_(store),
      hosts_(parts.hosts),
      statistics_(parts.statistics),
      engineRunning_(parts.running) {}

std::vector<MemoryFetch> MemoryFileTransfers::Fetches(const std::string& url) const {
  std::lock_guard<std::mutex> guard(logMutex_);
  if (url.empty()) return fetches_;
  std::vector<MemoryFetch> out;
  for (const MemoryFetch& fetch : fetches_) {
    // A url without '?' is compared whole, since find then gives npos. The url passed in must
    // itself carry no query, or nothing matches.
    if (fetch.url.substr(0, fetch.url.find('?')) == url) out.push_back(fetch);
  }
  return out;
}

void MemoryFileTransfers::ClearFetches() {
  std::lock_guard<std::mutex> guard(logMutex_);
  fetches_.clear();
}

// The time-outs and the trace path are ignored. The queue, the cap and the cache busting keep
// their state.
void MemoryFileTransfers::Init(int64_t, int64_t, int64_t, const std::string&) {
  paused_ = false;
  triesPerHost_ = 3;
  tickNow_ = 0;
}

void MemoryFileTransfers::DownloadFile(const std::string& url, const std::string& path,
                                       const std::string& md5, int size,
                                       ktn::FileDoneCallback doneCallback,
                                       ktn::TransferProgressCallback progressCallback, int userId,
                                       int tryIndex, int hostIndex) {
  if (hosts_.TransferHosts().empty()) {
    if (doneCallback) doneCallback(userId, NoHost, url, "DownloadFile URL is empty");
    return;
  }
  // Both callbacks are moved into the file here; from now on only file.doneCallback may be called.
  // The empty host list marks a file that has not had its first try.
  File file{.url = url,
            .path = path,
            .md5 = md5,
            .size = size,
            .doneCallback = std::move(doneCallback),
            .progressCallback = std::move(progressCallback),
            .userId = userId,
            .tryIndex = tryIndex,
            .hostIndex = hostIndex,
            .hosts = {},
            .missing = {}};
  // Nothing to fetch: the file is created or emptied and reported done within this call, so Step
  // never sees it.
  if (size <= 0) {
    CreateFolderOf(path);
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0) {
      const bool emptied = ::ftruncate(fd, 0) == 0;
      ::close(fd);
      if (!emptied) ktn::RemoveFile(path);
    }
    if (file.doneCallback) file.doneCallback(userId, Ok, url, "");
    return;
  }
  if (!md5.empty()) {
    std::vector<ktn::PartEntry> parts;
    if (ktn::LoadResumeInfo(path, md5, size, parts)) {
      CutToSize(path, size);
      int64_t missing = 0;
      // Both ends are inclusive, hence the + 1. With size 100 and the parts 20-39 and 90-99, 30
      // bytes are missing and 70 are counted as received.
      for (const ktn::PartEntry& part : parts) missing += int64_t{part.end} - part.begin + 1;
      statistics_.AddReceivedBytes(size - missing, paused_, tickNow_);
      file.missing = std::move(parts);
      queue_.push_back(std::move(file));
      return;
    }
    std::string hex;
    int64_t hashed = 0;
    // No resume file fits, but the file on disk may already be the wanted one: then its whole size
    // is counted and it is done without a fetch.
    if (ktn::ComputeFileMd5(path, md5, hex, hashed)) {
      ktn::LeaveAsChecked(path);
      statistics_.AddReceivedBytes(size, paused_, tickNow_);
      if (file.doneCallback) file.doneCallback(userId, Ok, url, "");
      return;
    }
  }
  CutToSize(path, size);
  file.missing = {ktn::PartEntry{0, 0, size - 1}};
  queue_.push_back(std::move(file));
}

void MemoryFileTransfers::Step() {
  if (!engineRunning_ || paused_ || queue_.empty()) return;
  tickNow_ = platform::TickCount32();
  // The files queued by this step's callbacks, and the tries queued again, wait for the next.
  const uint64_t cancels = cancels_;
  // Callbacks may stop, pause or cancel, so all three are asked again before each file. Comparing
  // the counter, not just the queue's emptiness, also covers a callback that cancels and then
  // queues a new file.
  for (size_t left = queue_.size(); left > 0 && engineRunning_ && !paused_ && cancels == cancels_;
       --left) {
    running_ = std::min(left, ktn::RangedTransfers::kMaxRunning);
    // Taken off the queue before the try, because the callbacks in it may add to the queue or
    // clear it.
    File file = std::move(queue_.front());
    queue_.pop_front();
    Fetch(std::move(file));
  }
  running_ = 0;
}

// The dropped files get no done callback. A file in the middle of Fetch is no longer in the queue
// and learns of the cancel from the counter.
void MemoryFileTransfers::CancelAll() {
  queue_.clear();
  ++cancels_;
  paused_ = false;
  statistics_.Clear();
}

bool MemoryFileTransfers::Advance(File& file) const {
  const size_t hostCount = file.hosts.empty() ? hosts_.TransferHosts().size() : file.hosts.size();
  return ktn::AdvanceToNextTry(file.tryIndex, file.hostIndex, triesPerHost_, hostCount);
}

// The callback runs before the resume file goes. A stopped engine silences the callback, yet a
// finished file still loses its resume file; after a failure that file is kept.
void MemoryFileTransfers::Finish(File& file, int code, const std::string& message) {
  if (engineRunning_ && file.doneCallback) file.doneCallback(file.userId, code, file.url, message);
  if (code == Ok && message.empty()) ktn::RemoveFile(file.path + ".cfg");
}

void MemoryFileTransfers::Fetch(File file) {
  if (file.hosts.empty()) file.hosts = hosts_.Order(hosts_.TransferHosts());
  // The index comes from the caller of DownloadFile at first, so it may lie outside the list, and
  // the list may be empty.
  if (file.hostIndex < 0 || static_cast<size_t>(file.hostIndex) >= file.hosts.size()) {
    Finish(file, StartFailed, "no host left");
    return;
  }
  CreateFolderOf(file.path);
  // Opened without O_TRUNC: the bytes written by earlier tries must stay.
  const int fd = ::open(file.path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    const std::string error =
        "open:(" + file.path + ") failed,errno:" + std::to_string(platform::LastWin32Error());
    if (Advance(file)) {
      queue_.push_back(std::move(file));
    } else {
      Finish(file, StartFailed, error);
    }
    return;
  }
  const std::string host = file.hosts[static_cast<size_t>(file.hostIndex)];
  std::string url = ktn::JoinUrl(host, file.url);
  if (cacheBusting_) url += "?t=" + std::to_string(tickNow_);
  const uint64_t cancels = cancels_;
  CURLcode result = CURLE_OK;
  long status = 0;
  std::string errorText;
  for (ktn::PartEntry& part : file.missing) {
    ktn::TransportRequest request;
    request.url = url;
    request.range = std::to_string(part.begin) + "-" + std::to_string(part.end);
    request.maxBytes = std::numeric_limits<size_t>::max();
    {
      // The log's lock is released before the callbacks run, so one of them may call Fetches
      // without a deadlock.
      std::lock_guard<std::mutex> guard(logMutex_);
      fetches_.push_back(MemoryFetch{url, file.path, request.range});
    }
    // Reply rather than Perform, so a file's fetch shows up in Fetches and not among the
    // transport's exchanges.
    const ktn::TransportReply reply = store_.Reply(request, engineRunning_);
    result = reply.result;
    status = reply.status;
    if (result != CURLE_OK) {
      errorText = curl_easy_strerror(result);
      break;
    }
    // The body of an error reply, a 404 page say, must not reach the file.
    if (status != 200 && status != 206) break;
    // A reply longer than its range would run into the next part: for 20-39, a body of 50 bytes is
    // cut to 20.
    const int64_t n = std::min<int64_t>(static_cast<int64_t>(reply.body.size()),
                                        int64_t{part.end} - part.begin + 1);
    if (platform::WriteFully(fd, reply.body.data(), n, part.begin) != n) {
      result = CURLE_WRITE_ERROR;
      errorText = "write failed,errno:" + std::to_string(platform::LastWin32Error());
      break;
    }
    // The part shrinks from the front: 20-39 becomes 35-39 after 15 bytes, and counts as filled
    // once begin is past end. A failed write leaves it unmoved, so its bytes are asked for again.
    part.begin += static_cast<int>(n);
    statistics_.AddDownloaded(n);
    statistics_.PostBytesMessage(paused_, tickNow_);
    if (file.progressCallback) {
      statistics_.NoteProgressPath(file.path);
      // The bytes of the fetch as its speed, as if it took a second.
      file.progressCallback(file.userId, static_cast<double>(n));
      if (cancels != cancels_) break;
    }
    if (part.begin <= part.end) break;
  }
  ::close(fd);
  // Cancelled by the progress callback: the file is dropped without a report, and the host is not
  // judged.
  if (cancels != cancels_) return;
  // The first flag means the host never answered, the second that it served. A 404 sets neither,
  // nor does a failed write to disk, which is not the host's doing.
  hosts_.NoteOutcome(host, status == 0 && result != CURLE_OK,
                     result == CURLE_OK && (status == 200 || status == 206));
  file.missing.erase(
      std::remove_if(file.missing.begin(), file.missing.end(),
                     [](const ktn::PartEntry& part) { return part.begin > part.end; }),
      file.missing.end());
  if (!file.missing.empty()) {
    const bool failed = result != CURLE_OK || (status != 200 && status != 206);
    const ktn::PartEntry first = file.missing.front();
    if (Advance(file)) {
      queue_.push_back(std::move(file));
      return;
    }
    // A host that answered well but sent too little is reported as incomplete, with the first
    // range still open. Otherwise the text holds the curl code and the status, "0,404" for a
    // missing file.
    if (!failed) {
      Finish(file, NoHost,
             "incomplete:" + std::to_string(first.begin) + "-" + std::to_string(first.end));
      return;
    }
    std::string text = std::to_string(static_cast<int>(result)) + "," + std::to_string(status);
    if (!errorText.empty()) text += "," + errorText;
    Finish(file, TransferFailed, text);
    return;
  }
  std::string hex;
  int64_t hashed = 0;
  if (file.md5.empty() || ktn::ComputeFileMd5(file.path, file.md5, hex, hashed)) {
    ktn::LeaveAsChecked(file.path);
    Finish(file, Ok, "");
    return;
  }
  if (!Advance(file)) {
    Finish(file, Md5Mismatch, "check md5 error");
    return;
  }
  // Fetched anew from its first byte, in the host order it has been using.
  ktn::RemoveFile(file.path);
  // A resume file left behind would describe parts of the file just removed.
  ktn::RemoveFile(file.path + ".cfg");
  // The bytes will be counted again as they come in, so the first count is taken back.
  statistics_.AddDownloaded(-file.size);
  statistics_.PostBytesMessage(paused_, tickNow_);
  file.missing = {ktn::PartEntry{0, 0, file.size - 1}};
  queue_.push_back(std::move(file));
}

}  // namespace testing_support
