// Hashing many files at once: the local check and the download step's look into the game
// folder read whole folders of large files, so the files are hashed on a few threads while
// the caller takes the results one by one, in its own order, to post its progress.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace ktn {

struct FileHash {
  bool hashed = false;
  std::string md5;
  int64_t size = 0;
};

// The md5 and size of a regular file; anything else, or a read error, gives hashed false.
// A symbolic link is followed only when followLink is set. Once keepGoing (if given) is
// found cleared the read stops and hashed is false: a stop never waits for a large file.
FileHash HashRegularFile(const std::string& path, bool followLink,
                         const std::atomic<bool>* keepGoing = nullptr);

// The number of threads that hash a queue of that many files.
int HashingThreadCount(size_t files);

// Hashes every path (links not followed) on up to HashingThreadCount threads and calls
// take(index, hash) on the calling thread for each path in the order of paths, as soon as
// that one is hashed. Without threads the calling thread hashes them itself. keepGoing is
// handed to every HashRegularFile.
void HashFilesInOrder(const std::vector<std::string>& paths,
                      const std::function<void(size_t index, FileHash& hash)>& take,
                      const std::atomic<bool>* keepGoing = nullptr);

}  // namespace ktn
