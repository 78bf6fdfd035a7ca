// The whole-file MD5 checks of finished downloads, on a few threads of their own, so the
// worker thread goes on receiving while a file is hashed: for many small files the hashing
// would otherwise take as long as the transfers. The worker thread submits a check and looks
// at its outcome in a later step; the pool wakes the multi handle when one is ready.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/engine/transfer/file_hasher.h"

namespace ktn {

// One check: the file's MD5 (from the hasher when the file was hashed while it arrived, from
// the buffer when it holds the whole file, else read whole from path) compared with md5. A
// file that matches and is a program (an ELF image or a "#!" script) gets its run bits before
// the check is done, so whoever places it need not read its first bytes again.
struct FileCheck {
  std::string path;
  std::string md5;
  std::unique_ptr<FileHasher> hasher;
  // The last part's last bytes, still to be written at offset before the hash (file -1:
  // none); the check closes file. A failed write ends the check with writeError set.
  int file = -1;
  std::unique_ptr<char[]> buffer;
  int64_t bytes = 0;
  int64_t offset = 0;
  int partIndex = 0;
  // The buffer holds the whole file (its bytes are the file from offset 0 to its end).
  bool wholeInBuffer = false;
  int writeError = 0;
  // Cleared when nobody waits for the outcome any more: the hashing stops early.
  std::atomic<bool> keepGoing{true};
  // Set by the pool when the outcome below is final.
  std::atomic<bool> done{false};
  bool matched = false;
  std::string hex;

  FileCheck() = default;
  FileCheck(const FileCheck&) = delete;
  FileCheck& operator=(const FileCheck&) = delete;
  // A check given up before it ran still holds its file.
  ~FileCheck();
};

class FileCheckPool {
 public:
  // wake is the multi handle the worker thread waits on (null: nobody is woken).
  FileCheckPool(size_t threads, CURLM* wake);
  // Gives up the checks not yet done and joins the threads.
  ~FileCheckPool();
  FileCheckPool(const FileCheckPool&) = delete;
  FileCheckPool& operator=(const FileCheckPool&) = delete;

  // False when no thread could be started for it: the caller then checks the file itself.
  bool Submit(std::shared_ptr<FileCheck> check);
  // Stops a check that is no longer wanted (it may still end as done, its outcome unused).
  static void GiveUp(FileCheck& check);
  // Does the check's work on the calling thread.
  static void Check(FileCheck& check);
  // Set by the worker thread just before it waits on the multi handle, cleared after: only
  // then does a check that ends wake it. Once it has set this, the worker looks at its checks
  // again before it waits, so none that ended just before is left unseen.
  void SetWaiting(bool waiting) { waiting_ = waiting; }

 private:
  void Run();

  const size_t maxThreads_;
  CURLM* wake_;
  std::mutex mutex_;
  std::condition_variable changed_;
  bool stop_ = false;
  std::atomic<bool> waiting_{false};
  // A thread that has finished a check looks for the next one for a moment before it sleeps:
  // while files keep arriving, handing one over then costs no wake-up. queuedCount_ mirrors
  // queued_.size() for the looking thread; spinning_ counts the threads looking (both change
  // under mutex_).
  static constexpr int64_t kLookAgainUs = 200;
  std::atomic<size_t> queuedCount_{0};
  size_t spinning_ = 0;
  size_t idle_ = 0;
  std::deque<std::shared_ptr<FileCheck>> queued_;
  std::vector<std::shared_ptr<FileCheck>> running_;
  std::vector<std::thread> threads_;
};

}  // namespace ktn
