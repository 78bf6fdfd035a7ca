#include "Launcher/engine/transfer/file_check_pool.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "Launcher/core/file_copy.h"
#include "Launcher/core/md5.h"
#include "Platform/base/clock.h"
#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"

namespace ktn {

FileCheck::~FileCheck() {
  if (file >= 0) ::close(file);
}

FileCheckPool::FileCheckPool(size_t threads, CURLM* wake)
    : maxThreads_(std::max<size_t>(1, threads)), wake_(wake) {}

FileCheckPool::~FileCheckPool() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
    for (const auto& check : queued_) GiveUp(*check);
    for (const auto& check : running_) GiveUp(*check);
    queued_.clear();
  }
  changed_.notify_all();
  for (std::thread& thread : threads_) thread.join();
}

// Works at any stage: a check not yet started is skipped by Run, a wait in the hasher's Finish
// ends through Abort, and a whole-file read watches keepGoing.
void FileCheckPool::GiveUp(FileCheck& check) {
  check.keepGoing = false;
  if (check.hasher) check.hasher->Abort();
}

namespace {

void Pause() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// The worker thread and the checking threads each hold the lock for a few instructions: one
// that finds it taken tries again for a moment before it sleeps, since a sleeper costs the
// holder a wake-up call on its way out, many thousand times over for a game of small files.
void LockSoon(std::unique_lock<std::mutex>& lock) {
  constexpr int kTries = 200;
  for (int i = 0; i < kTries; ++i) {
    if (lock.try_lock()) return;
    Pause();
  }
  lock.lock();
}

}  // namespace

bool FileCheckPool::Submit(std::shared_ptr<FileCheck> check) {
  std::unique_lock<std::mutex> lock(mutex_, std::defer_lock);
  LockSoon(lock);
  if (idle_ == 0 && threads_.size() < maxThreads_) {
    try {
      threads_.emplace_back([this] { Run(); });
      ++idle_;
    } catch (const std::system_error&) {
      if (threads_.empty()) return false;
    }
  }
  queued_.push_back(std::move(check));
  queuedCount_ = queued_.size();
  // A thread looking for work takes it without being woken.
  if (spinning_ == 0) changed_.notify_one();
  return true;
}

void FileCheckPool::Check(FileCheck& check) {
  check.matched = false;
  if (check.file >= 0) {
    const bool written = platform::WriteFully(check.file, check.buffer.get(), check.bytes,
                                              check.offset) == check.bytes;
    if (!written) check.writeError = platform::LastWin32Error();
    if (written && check.wholeInBuffer && !check.hasher) {
      // The bytes just written are the whole file: hashed from memory, not read back.
      check.hex = Md5OfBytes(check.buffer.get(), static_cast<size_t>(check.bytes));
      check.matched = check.hex == check.md5;
      if (check.matched) {
        if (IsProgramHead(check.buffer.get(), check.bytes)) {
          struct stat st;
          if (::fstat(check.file, &st) == 0) ::fchmod(check.file, RunBitsAdded(st.st_mode));
        }
        StepBackModificationTime(check.file);
      }
      ::close(check.file);
      check.file = -1;
      return;
    }
    ::close(check.file);
    check.file = -1;
    if (!written) return;
    if (check.hasher) check.hasher->PartProgress(check.partIndex, check.offset + check.bytes);
  }
  bool hashed = false;
  if (check.hasher) {
    // The hasher stays with the check until it is freed: GiveUp may still reach it.
    if (check.hasher->Finish(check.hex)) {
      check.matched = check.hex == check.md5;
      hashed = true;
    }
  }
  if (!hashed) {
    // Without a hasher, or when it could not read the file: the file read whole.
    int64_t count = 0;
    const int fd = platform::OpenRegularFileForReading(check.path);
    check.matched = fd >= 0 && ComputeStreamMd5(fd, check.hex, count, &check.keepGoing) &&
                    check.hex == check.md5;
  }
  if (check.matched) LeaveAsChecked(check.path);
}

void FileCheckPool::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  bool checked = false;
  for (;;) {
    if (checked && queued_.empty() && !stop_) {
      ++spinning_;
      lock.unlock();
      // The lock is only tried once there is work, and not waited for: a looking thread
      // that slept on it would cost the submitting thread a wake-up call.
      const int64_t until = platform::MonotonicMicros() + kLookAgainUs;
      bool locked = false;
      while (!locked && platform::MonotonicMicros() < until) {
        if (queuedCount_ != 0) locked = lock.try_lock();
        if (!locked) Pause();
      }
      if (!locked) LockSoon(lock);
      --spinning_;
    }
    changed_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    if (stop_) return;
    std::shared_ptr<FileCheck> check = std::move(queued_.front());
    queued_.pop_front();
    queuedCount_ = queued_.size();
    checked = true;
    --idle_;
    running_.push_back(check);
    lock.unlock();
    if (check->keepGoing) Check(*check);
    LockSoon(lock);
    running_.erase(std::find(running_.begin(), running_.end(), check));
    ++idle_;
    check->done = true;
    // The worker thread may wait in curl_multi_poll: it looks at its checks when woken. One
    // that is not waiting finds the check done in its next pass anyway.
    if (wake_ && !stop_ && waiting_) curl_multi_wakeup(wake_);
  }
}

}  // namespace ktn
