// Writes the full write buffers of running parts on a thread of its own, so the worker thread
// goes on receiving while the page cache takes the bytes. Each part has at most one write in
// flight, and the worker thread waits for it (DownloadManager::CompleteWrite) before anything
// counts its bytes as written: the part's resume entry, the hasher's progress, the part's end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

namespace ktn {

struct WriteJob {
  int file = -1;
  const char* data = nullptr;
  int64_t bytes = 0;
  int64_t offset = 0;
  // Set by the writer under its lock; error is the Win32 error number of a failed write.
  bool done = false;
  bool failed = false;
  int error = 0;
};

class FileWriter {
 public:
  FileWriter() = default;
  // Writes what is queued, then joins the thread.
  ~FileWriter();
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // False when no thread could be started: the caller writes the bytes itself.
  bool Submit(std::shared_ptr<WriteJob> job);
  // Waits until the job is done.
  void Wait(const WriteJob& job);

 private:
  void Run();

  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::deque<std::shared_ptr<WriteJob>> queued_;
  std::thread thread_;
};

}  // namespace ktn
