/*
 * Performs queued writes in the order submitted, on one thread that the first Submit starts. The
 * condition variable serves both directions: it brings work or a stop to Run, and finished jobs to
 * Wait. mutex_ guards the queue, stop_ and each job's result fields.
 */
#include "Launcher/engine/transfer/file_writer.h"

#include <system_error>

#include "Platform/base/error_codes.h"
#include "Platform/base/fd_io.h"

namespace ktn {

FileWriter::~FileWriter() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool FileWriter::Submit(std::shared_ptr<WriteJob> job) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (!thread_.joinable()) {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      return false;
    }
  }
  queued_.push_back(std::move(job));
  changed_.notify_all();
  return true;
}

void FileWriter::Wait(const WriteJob& job) {
  std::unique_lock<std::mutex> lock(mutex_);
  changed_.wait(lock, [&job] { return job.done; });
}

void FileWriter::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return stop_ || !queued_.empty(); });
    // Tests the queue, not stop_, so jobs queued before the destructor are still written.
    if (queued_.empty()) return;
    std::shared_ptr<WriteJob> job = std::move(queued_.front());
    queued_.pop_front();
    // Released during the write so that Submit doesn't block on the disk.
    lock.unlock();
    const bool written =
        platform::WriteFully(job->file, job->data, job->bytes, job->offset) == job->bytes;
    const int error = written ? 0 : platform::LastWin32Error();
    lock.lock();
    job->failed = !written;
    job->error = error;
    job->done = true;
    changed_.notify_all();
  }
}

}  // namespace ktn
