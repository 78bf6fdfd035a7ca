#include "Launcher/engine/transfer/file_hasher.h"

#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "Platform/base/fd_io.h"

namespace ktn {

namespace {

// The worker thread wakes the hasher once per this much new data, not per block.
constexpr int64_t kNotifyStep = 1 << 20;
constexpr size_t kReadSize = 4 << 20;

}  // namespace

FileHasher::FileHasher(const std::string& path, std::vector<int64_t> partEnds,
                       std::vector<int64_t> done)
    : path_(path), partEnds_(std::move(partEnds)), partDone_(std::move(done)) {
  AdvanceFrontier();
  try {
    thread_ = std::thread([this] { Run(); });
  } catch (const std::system_error&) {
    // No thread to spare: Finish then reports that nothing was hashed, and the caller
    // hashes the finished file itself.
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = true;
    done_ = true;
  }
}

FileHasher::~FileHasher() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void FileHasher::PartProgress(int index, int64_t position) {
  if (index < 0 || static_cast<size_t>(index) >= partEnds_.size()) return;
  const int64_t start = index == 0 ? 0 : partEnds_[static_cast<size_t>(index) - 1];
  partDone_[static_cast<size_t>(index)] =
      std::clamp<int64_t>(position - start, 0, partEnds_[index] - start);
  if (static_cast<size_t>(index) == frontierPart_) AdvanceFrontier();
}

void FileHasher::AdvanceFrontier() {
  auto length = [this](size_t i) { return partEnds_[i] - (i == 0 ? 0 : partEnds_[i - 1]); };
  while (frontierPart_ < partEnds_.size() && partDone_[frontierPart_] >= length(frontierPart_)) {
    ++frontierPart_;
  }
  const int64_t ready =
      frontierPart_ < partEnds_.size()
          ? (frontierPart_ == 0 ? 0 : partEnds_[frontierPart_ - 1]) + partDone_[frontierPart_]
          : partEnds_.back();
  ready_ = ready;
  bool wake = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (ready >= readyEnd_ + kNotifyStep || (ready > readyEnd_ && ready == partEnds_.back())) {
      readyEnd_ = ready;
      wake = true;
    }
  }
  if (wake) changed_.notify_all();
}

void FileHasher::Abort() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
}

bool FileHasher::Finish(std::string& hex) {
  std::unique_lock<std::mutex> lock(mutex_);
  readyEnd_ = partEnds_.back();
  changed_.notify_all();
  changed_.wait(lock, [this] { return done_; });
  hex = hex_;
  return !failed_;
}

void FileHasher::Run() {
  const int64_t total = partEnds_.back();
  // Opened once the first bytes are final: the file may not exist before its first part
  // starts.
  int fd = -1;
  Md5 md5;
  int64_t hashed = 0;
  bool failed = false;
  std::vector<char> buffer(kReadSize);
  while (!failed && hashed < total) {
    int64_t ready = 0;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || readyEnd_ > hashed; });
      if (stop_) {
        failed = true;
        break;
      }
      ready = readyEnd_;
    }
    if (fd < 0) fd = platform::OpenRegularFileForReading(path_);
    if (fd < 0) {
      failed = true;
      break;
    }
    // Parts already on disk when the download resumes can be gigabytes: a stop is heard
    // between two reads, not only between two waits.
    while (hashed < ready) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (stop_) {
          failed = true;
          break;
        }
      }
      const int64_t want = std::min<int64_t>(ready - hashed, kReadSize);
      const int64_t got = platform::ReadFully(fd, buffer.data(), want, hashed);
      if (got <= 0) {
        failed = true;
        break;
      }
      md5.Update(buffer.data(), static_cast<size_t>(got));
      hashed += got;
      hashed_.store(hashed, std::memory_order_relaxed);
    }
  }
  if (fd >= 0) ::close(fd);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    failed_ = failed;
    if (!failed) hex_ = md5.HexDigest();
    done_ = true;
  }
  changed_.notify_all();
}

}  // namespace ktn
