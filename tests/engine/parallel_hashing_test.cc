/*
 * Checks that HashFilesInOrder hands over one result per path in path order, even when a later
 * file is finished long before an earlier one. MakeFiles writes the files and fills a list of
 * expected results parallel to the paths, so the index given to the callback picks the matching
 * entry in both. One test compares the hashes over many rounds, the other starts with the
 * keep-going flag already false.
 */
#include "Launcher/engine/states/parallel_hashing.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "Launcher/core/md5.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

struct Expected {
  bool hashed = false;
  std::string md5;
  int64_t size = 0;
};

// A large file first, so that the taker sleeps on it while the small ones behind it finish,
// then many small ones, a missing path and a folder among them.
std::vector<std::string> MakeFiles(const testing_support::TempDir& dir,
                                   std::vector<Expected>& expected) {
  std::vector<std::string> paths;
  auto add = [&](const std::string& name, const std::string& content) {
    const std::string path = dir.Sub(name);
    testing_support::WriteFile(path, content);
    paths.push_back(path);
    expected.push_back(
        {true, Md5OfBytes(content.data(), content.size()), static_cast<int64_t>(content.size())});
  };
  add("large.bin", std::string(8 << 20, 'x'));
  // Sizes start at 0 bytes, reach 4995 at i = 135 and wrap to 32 at i = 136, so an empty file is
  // among them.
  for (int i = 0; i < 400; ++i) {
    add("small/" + std::to_string(i),
        std::string(static_cast<size_t>(i * 37 % 5000), static_cast<char>(i)));
    // A default Expected means "not hashed". The missing path gets index 102, behind large.bin and
    // small/0 to small/100.
    if (i == 100) {
      paths.push_back(dir.Sub("missing"));
      expected.push_back({});
    }
    if (i == 200) {
      paths.push_back(dir.Sub("small"));
      expected.push_back({});
    }
  }
  return paths;
}

}  // namespace

TEST(ParallelHashingTest, TakesEveryHashInPathOrderWhicheverFinishesFirst) {
  testing_support::TempDir dir;
  std::vector<Expected> expected;
  const std::vector<std::string> paths = MakeFiles(dir, expected);
  ASSERT_GT(HashingThreadCount(paths.size()), 0);
  // Rounds, so that the taker sleeps and is woken at many different files.
  for (int round = 0; round < 20; ++round) {
    size_t taken = 0;
    HashFilesInOrder(paths, [&](size_t index, FileHash& hash) {
      // A failing ASSERT returns from this lambda only and the hashing goes on; the ASSERT after
      // the call is the one that ends the test.
      ASSERT_EQ(index, taken) << "round " << round;
      ++taken;
      const Expected& want = expected[index];
      EXPECT_EQ(hash.hashed, want.hashed) << paths[index];
      if (!want.hashed) return;
      EXPECT_EQ(hash.md5, want.md5) << paths[index];
      EXPECT_EQ(hash.size, want.size) << paths[index];
    });
    ASSERT_EQ(taken, paths.size()) << "round " << round;
  }
}

TEST(ParallelHashingTest, AStoppedHashingStillTakesEveryPath) {
  testing_support::TempDir dir;
  std::vector<Expected> expected;
  const std::vector<std::string> paths = MakeFiles(dir, expected);
  const std::atomic<bool> keepGoing{false};
  size_t taken = 0;
  HashFilesInOrder(
      paths,
      [&](size_t index, FileHash& hash) {
        EXPECT_EQ(index, taken++);
        // Holds for files that exist as well: with the flag false from the start, no path may be
        // reported as hashed.
        EXPECT_FALSE(hash.hashed) << paths[index];
      },
      &keepGoing);
  EXPECT_EQ(taken, paths.size());
}
