// Hashes a file on a thread of its own while its parts are still arriving, so the
// whole-file MD5 check of a large download costs little more than its last bytes: the
// worker thread reports how far the file is final from its start (every part before the
// frontier complete, the frontier part up to its position), and the hasher reads and hashes
// up to there.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/md5.h"

namespace ktn {

class FileHasher {
 public:
  // partEnds: the exclusive end offset of each part, in part order (part i starts where
  // part i - 1 ends); done: the bytes of each part already final (from its start).
  FileHasher(const std::string& path, std::vector<int64_t> partEnds, std::vector<int64_t> done);
  ~FileHasher();
  FileHasher(const FileHasher&) = delete;
  FileHasher& operator=(const FileHasher&) = delete;

  // The bytes of part index are final up to position (exclusive). Worker thread only.
  void PartProgress(int index, int64_t position);
  // The part the hashing waits for next (the number of parts once all are final) and how
  // many final bytes wait to be hashed. Worker thread only.
  size_t FrontierPart() const { return frontierPart_; }
  int64_t Backlog() const { return ready_ - hashed_.load(std::memory_order_relaxed); }
  // Waits until the whole file is hashed; false when it could not be read or no thread could
  // be started for it (hex empty).
  bool Finish(std::string& hex);
  // Stops the hashing early (Finish then returns false); any thread.
  void Abort();

 private:
  void Run();
  void AdvanceFrontier();

  std::string path_;
  std::vector<int64_t> partEnds_;
  std::vector<int64_t> partDone_;  // worker thread only
  size_t frontierPart_ = 0;        // worker thread only
  int64_t ready_ = 0;              // worker thread only
  std::atomic<int64_t> hashed_{0};

  std::mutex mutex_;
  std::condition_variable changed_;
  int64_t readyEnd_ = 0;
  bool stop_ = false;
  bool done_ = false;
  bool failed_ = false;
  std::string hex_;
  std::thread thread_;
};

}  // namespace ktn
