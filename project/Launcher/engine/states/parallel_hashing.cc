#include "Launcher/engine/states/parallel_hashing.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>

#include "Launcher/core/md5.h"
#include "Platform/base/fd_io.h"

namespace ktn {

namespace {

constexpr int kMaxHashingThreads = 8;

}  // namespace

FileHash HashRegularFile(const std::string& path, bool followLink,
                         const std::atomic<bool>* keepGoing) {
  FileHash hash;
  const int fd = platform::OpenRegularFileForReading(path, followLink);
  if (fd < 0) return hash;
  hash.hashed = ComputeStreamMd5(fd, hash.md5, hash.size, keepGoing);
  return hash;
}

int HashingThreadCount(size_t files) {
  // hardware_concurrency may return 0, which counts as one core. On 16 cores 3 files get 3 threads
  // and 100 files get 8.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<int>(
      std::min<size_t>({files, static_cast<size_t>(cores), kMaxHashingThreads}));
}

void HashFilesInOrder(const std::vector<std::string>& paths,
                      const std::function<void(size_t index, FileHash& hash)>& take,
                      const std::atomic<bool>* keepGoing) {
  const size_t count = paths.size();
  std::vector<FileHash> hashes(count);
  // Set once a file's hash is stored. The workers take no lock for a file the taker does not
  // sleep on: a lock per file made the workers and the taker sleep and wake each other, which
  // took more of each file's time the longer the check ran.
  const auto ready = std::make_unique<std::atomic<bool>[]>(count);
  std::mutex mutex;
  std::condition_variable readyChanged;
  std::atomic<size_t> next{0};
  // The file the taker sleeps on (count: none): only its hash wakes the taker, not every one.
  std::atomic<size_t> awaited{count};
  auto work = [&] {
    for (size_t i = next++; i < count; i = next++) {
      hashes[i] = HashRegularFile(paths[i], false, keepGoing);
      ready[i].store(true);
      // The taker sets awaited before it looks at ready under the lock, so either it sees this
      // hash or this sees it waiting and wakes it once it sleeps.
      if (awaited.load() == i) {
        std::lock_guard<std::mutex> lock(mutex);
        readyChanged.notify_all();
      }
    }
  };
  std::vector<std::thread> workers;
  // The workers are joined however this function is left.
  struct Joiner {
    std::vector<std::thread>& threads;
    ~Joiner() {
      for (std::thread& thread : threads) thread.join();
    }
  } joiner{workers};
  for (int n = HashingThreadCount(count); n > 0; --n) {
    try {
      workers.emplace_back(work);
    } catch (const std::exception&) {
      break;
    }
  }

  for (size_t i = 0; i < count; ++i) {
    FileHash hash;
    if (workers.empty()) {
      hash = HashRegularFile(paths[i], false, keepGoing);
    } else {
      if (!ready[i].load()) {
        std::unique_lock<std::mutex> lock(mutex);
        awaited.store(i);
        readyChanged.wait(lock, [&] { return ready[i].load(); });
        awaited.store(count);
      }
      hash = std::move(hashes[i]);
    }
    take(i, hash);
  }
}

}  // namespace ktn
