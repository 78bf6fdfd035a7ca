/*
 * Drives FileHasher over files whose parts are all marked complete beforehand, so it has the whole
 * content to catch up on. One test destroys the hasher early and bounds how long that may take.
 * The other constructs it where no thread can start, and expects Finish to return false and clear
 * the hash text it was given.
 */
#include "Launcher/engine/transfer/file_hasher.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <future>
#include <memory>
#include <vector>

#include "support/no_new_threads.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

constexpr int64_t kPart = int64_t{32} << 20;

// A file of size bytes cut into parts, each complete already.
struct CompleteParts {
  explicit CompleteParts(int64_t size) {
    // end is the part's limit before clipping, so end - kPart is its start: 7 bytes give one part
    // with end 7 and 7 bytes done.
    for (int64_t end = kPart; end - kPart < size; end += kPart) {
      ends.push_back(std::min(end, size));
      done.push_back(ends.back() - (end - kPart));
    }
  }
  std::vector<int64_t> ends, done;
};

TEST(FileHasherTest, AStopIsHeardWhileTheResumedPartsAreHashed) {
  TempDir dir;
  // 100 GiB already on disk (sparse): hashed through, they would take minutes.
  WriteFile(dir.Sub("file"), "");
  const int64_t size = int64_t{100} << 30;
  if (::truncate(dir.Sub("file").c_str(), size) != 0) GTEST_SKIP() << "no sparse file here";
  CompleteParts parts(size);
  auto hasher = std::make_unique<FileHasher>(dir.Sub("file"), parts.ends, parts.done);
  usleep(100000);
  // Destroyed on another thread so the wait can be timed. After a timeout the test still blocks at
  // its end, because a future from std::async waits for its task.
  auto destroyed = std::async(std::launch::async, [&] { hasher.reset(); });
  EXPECT_EQ(destroyed.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST(FileHasherTest, NoThreadToSpareLeavesTheCheckToTheCaller) {
  TempDir dir;
  WriteFile(dir.Sub("file"), "content");
  CompleteParts parts(7);
  std::unique_ptr<FileHasher> hasher;
  {
    testing_support::NoNewThreads noThreads;
    ASSERT_TRUE(noThreads.ok());
    EXPECT_NO_THROW(hasher = std::make_unique<FileHasher>(dir.Sub("file"), parts.ends, parts.done));
  }
  ASSERT_TRUE(hasher);
  std::string hex = "old";
  EXPECT_FALSE(hasher->Finish(hex));
  EXPECT_EQ(hex, "");
}

}  // namespace
