// Ranged resumable file downloads: cutting a file into parts, the resume file, the write
// handler of the ranged transfers and the retry after a failed whole-file MD5 check.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/transfer/file_hasher.h"
#include "Launcher/engine/transfer/resume_info.h"
#include "Platform/base/clock.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"

namespace ktn {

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

void DownloadManager::StartHasher(const std::string& path, int size,
                                  const std::vector<PartEntry>& parts) {
  // Only files of several parts gain from it, and a few threads at a time are enough.
  constexpr size_t kMaxHashers = 2;
  if (size <= kPartSize || hashers.size() >= kMaxHashers) return;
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
  frontierHoldsOff = false;
  hashers[path] = std::make_unique<FileHasher>(path, std::move(ends), std::move(done));
}

void DownloadManager::PostBytesMessage() {
  if (paused) return;
  if (platform::TicksSince(lastBytesMessageTick, tickNow) >= 1000 ||
      downloadedBytes >= totalBytes) {
    lastBytesMessageTick = tickNow;
    if (events.bytesChanged) events.bytesChanged(totalBytes, downloadedBytes);
  }
}

void DownloadManager::AddReceivedBytes(int64_t count) {
  downloadedBytes = std::max<int64_t>(0, downloadedBytes + count);
  DownloadRecord record = ReadRecord();
  record.bytes = static_cast<uint64_t>(downloadedBytes);
  if (events.writeRecord) events.writeRecord(record);
  PostBytesMessage();
}

void DownloadManager::DownloadFile(const std::string& url, const std::string& path,
                                   const std::string& md5, int size, FileDoneCallback doneCallback,
                                   TransferProgressCallback progressCallback, int userId,
                                   int tryIndex, int hostIndex) {
  QueueFile(url, path, md5, size, std::move(doneCallback), std::move(progressCallback), userId,
            tryIndex, hostIndex, {});
}

void DownloadManager::QueueFile(const std::string& url, const std::string& path,
                                const std::string& md5, int size, FileDoneCallback doneCallback,
                                TransferProgressCallback progressCallback, int userId, int tryIndex,
                                int hostIndex, const std::vector<std::string>& hosts) {
  if (activeHosts.empty()) {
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
    partMap.erase(path);
    hashers.erase(path);
    if (md5.empty()) {
      CutToSize(path, size);
      queuePart(0, 0, size - 1);
      return;
    }
    std::vector<PartEntry> parts;
    if (LoadResumeInfo(path, md5, size, parts)) {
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
    if (ComputeFileMd5(path, md5, hex, hashedBytes)) {
      AddReceivedBytes(size);
      if (doneCallback) doneCallback(userId, DownloadResult::Ok, url, "");
      return;
    }
    if (size > kPartSize) {
      const int count = size / kPartSize;
      for (int i = 0; i < count; ++i) queuePart(i, i * kPartSize, i * kPartSize + kPartSize - 1);
      if (size % kPartSize != 0) queuePart(count, count * kPartSize, size - 1);
      StartHasher(path, size, partMap[path]);
      // Written before any byte lands: a file found without its resume file counts as
      // complete (and is then only trusted after its MD5 check).
      SaveResumeInfo(path, md5, partMap[path]);
      CutToSize(path, size);
    } else {
      // A single part's resume file is written just before its first bytes land
      // (FlushTaskBuffer): one listing the whole file would resume exactly as a fresh
      // download does. A file that arrives in one buffer is written whole by its check and
      // never needs one, which saves a create, a rename and a delete per small file.
      queuePart(0, 0, size - 1)->resumeFileDue = true;
      CutToSize(path, size);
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

void DownloadManager::RetryAfterMd5Failure(std::unique_ptr<DownloadTask> task) {
  if (AdvanceTry(*task)) {
    RemoveFile(task->path);
    RemoveFile(task->path + ".cfg");
    // The refetch goes on in the order of hosts this part has been using.
    QueueFile(task->url, task->path, task->md5, task->fileSize, task->doneCallback,
              task->progressCallback, task->userId, task->tryIndex, task->hostIndex, task->hosts);
    downloadedBytes = std::max<int64_t>(0, downloadedBytes - task->fileSize);
    PostBytesMessage();
    FinishTask(std::move(task), DownloadResult::Ok, "replace", false);
    return;
  }
  const bool notify = running;
  FinishTask(std::move(task), DownloadResult::Md5Mismatch, "check md5 error", notify);
}

size_t WriteFileCallback(char* data, size_t size, size_t count, void* userData) {
  DownloadManager& manager = GetDownloadManager();
  auto* task = static_cast<DownloadTask*>(userData);
  if (!manager.running || !task) return 0;
  if (!manager.IsRunningTask(task)) {
    manager.AppendTrace("non work task:" + std::to_string(task->file) +
                        ":begin:" + std::to_string(task->position) +
                        ":end:" + std::to_string(task->end) + "\n");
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
  if (!manager.paused && manager.HoldForHashing(*task, DownloadManager::kHoldBelow)) {
    task->frontierHeld = true;
    task->slowWindowStartUs = 0;
    ++manager.frontierHoldCount;
    return CURL_WRITEFUNC_PAUSE;
  }
  if (!manager.paused && !manager.receiveCap.Take(n, platform::MonotonicMicros())) {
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
    if (task->buffered == DownloadManager::kWriteBufferSize && !manager.FlushTaskBuffer(*task)) {
      return 0;
    }
    const int64_t piece = std::min(n - taken, DownloadManager::kWriteBufferSize - task->buffered);
    std::memcpy(task->writeBuffer.get() + task->buffered, data + taken, static_cast<size_t>(piece));
    task->buffered += piece;
    task->position += static_cast<int>(piece);
    manager.downloadedBytes = std::max<int64_t>(0, manager.downloadedBytes + piece);
    taken += piece;
  }
  // The data is not forced to disk before its resume entry: after a power loss an entry
  // that ran ahead of the disk fails the whole-file MD5 check and leads to a refetch, never
  // to a wrong file, while a forced flush every second would hold every part to disk speed.
  if (platform::TicksSince(task->lastFlushTick, manager.tickNow) >= 1000 ||
      task->position > task->end) {
    task->lastFlushTick = manager.tickNow;
    auto it = manager.partMap.find(task->path);
    // The file's last outstanding part is checked against the MD5 as soon as it ends, so a
    // resume entry for it would only be written to be deleted. Its last bytes are written by
    // the check itself, off this thread (StartCheck).
    const bool lastPartDone =
        task->position > task->end && it != manager.partMap.end() && it->second.size() == 1;
    if (!(lastPartDone && !task->md5.empty()) && !manager.FlushTaskBuffer(*task)) return 0;
    if (it != manager.partMap.end() && !lastPartDone) {
      for (PartEntry& entry : it->second) {
        if (entry.index != task->partIndex) continue;
        entry.begin = task->position;
        entry.end = task->end;
        SaveResumeInfo(task->path, task->md5, it->second);
        break;
      }
    }
  }
  manager.PostBytesMessage();
  return static_cast<size_t>(n);
}

bool DownloadManager::FlushTaskBuffer(DownloadTask& task) {
  if (task.buffered == 0) return true;
  if (task.resumeFileDue) {
    task.resumeFileDue = false;
    auto parts = partMap.find(task.path);
    if (parts != partMap.end()) SaveResumeInfo(task.path, task.md5, parts->second);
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
    downloadedBytes = std::max<int64_t>(0, downloadedBytes - n);
    return false;
  }
  if (!hashers.empty()) {
    auto hasher = hashers.find(task.path);
    if (hasher != hashers.end()) hasher->second->PartProgress(task.partIndex, task.position);
  }
  return true;
}

}  // namespace ktn
