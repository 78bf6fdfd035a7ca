// The download manager's bookkeeping without a network: URL joins, resume files, how files
// are cut into parts, the cases that need no transfer, the speed statistics and the judging
// of the receiving thread's load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Launcher/core/file_ops.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/transfer/resume_info.h"
#include "Launcher/engine/transfer/url_join.h"
#include "support/temp_dir.h"
#include "transfer/download_harness.h"

using namespace ktn;

namespace testing_support {
namespace {

TEST(JoinUrlTest, JoinsAndEncodesThePathOnly) {
  const struct {
    const char* base;
    const char* relative;
    const char* url;
    const char* withQuery;
  } cases[] = {
      {"", "a", "a", "a"},
      {"https://h/", "a/b.txt", "https://h/a/b.txt", "https://h/a/b.txt"},
      {"https://h/base", "a", "https://h/base/a", "https://h/base/a"},
      {"https://h/", "dir with space/a#b%c.bin", "https://h/dir%20with%20space/a%23b%25c.bin",
       "https://h/dir%20with%20space/a%23b%25c.bin"},
      {"https://h/", "a?b/c?d.bin", "https://h/a%3Fb/c%3Fd.bin", "https://h/a?b/c?d.bin"},
      {"https://h/", "get/urls?key=K_1&udid=x y", "https://h/get/urls%3Fkey%3DK_1%26udid%3Dx%20y",
       "https://h/get/urls?key=K_1&udid=x y"},
      {"https://h/", "\xed\x95\x9c.txt", "https://h/%ED%95%9C.txt", "https://h/%ED%95%9C.txt"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(JoinUrl(c.base, c.relative), c.url) << c.relative;
    EXPECT_EQ(JoinUrlWithQuery(c.base, c.relative), c.withQuery) << c.relative;
  }
  EXPECT_EQ(JoinRequestText("get/urls?k=1", ""), "get/urls?k=1/");
}

class ResumeInfoTest : public ::testing::Test {
 protected:
  std::string Path() const { return dir_.Sub("f.bin"); }
  TempDir dir_;
};

TEST_F(ResumeInfoTest, SavedPartsLoadBack) {
  constexpr int kSize = 2 * kPartSize + 1000;
  WriteFile(Path(), "partial");
  ASSERT_EQ(truncate(Path().c_str(), kSize), 0);
  SaveResumeInfo(Path(), "m",
                 {PartEntry{0, 5, kPartSize - 1}, PartEntry{1, 2 * kPartSize, 2 * kPartSize - 1},
                  PartEntry{2, 2 * kPartSize + 10, kSize - 1}});
  std::vector<PartEntry> parts;
  ASSERT_TRUE(LoadResumeInfo(Path(), "m", kSize, parts));
  ASSERT_EQ(parts.size(), 2u);  // the complete part 1 is skipped
  EXPECT_EQ(parts[0].index, 0);
  EXPECT_EQ(parts[0].begin, 5);
  EXPECT_EQ(parts[1].index, 2);
  EXPECT_EQ(parts[1].end, kSize - 1);
  EXPECT_TRUE(CheckResumeMd5(Path(), "m"));
  EXPECT_FALSE(CheckResumeMd5(Path(), "other"));
  EXPECT_NE(ReadFile(Path() + ".cfg").find("\t"), std::string::npos);
}

TEST_F(ResumeInfoTest, UnusableResumeFilesAreDeleted) {
  const struct {
    const char* label;
    const char* cfg;
    bool partialKept;
    bool cfgKept;  // only when it is not JSON
  } cases[] = {
      {"other md5", R"({"md5":"x","infoList":[{"index":0,"begin":0,"end":9}]})", false, false},
      // Every part arrived: the file stays for its whole-file MD5 check.
      {"no open part", R"({"md5":"m","infoList":[{"index":0,"begin":10,"end":9}]})", true, false},
      {"end past the file", R"({"md5":"m","infoList":[{"index":0,"begin":0,"end":20}]})", false,
       false},
      {"negative begin", R"({"md5":"m","infoList":[{"index":0,"begin":-5,"end":9}]})", false,
       false},
      {"text for a number", R"({"md5":"m","infoList":[{"index":0,"begin":"0","end":9}]})", false,
       false},
      {"list not an array", R"({"md5":"m","infoList":{}})", false, false},
      {"index past the file's parts", R"({"md5":"m","infoList":[{"index":1,"begin":0,"end":9}]})",
       false, false},
      {"part listed twice",
       R"({"md5":"m","infoList":[{"index":0,"begin":0,"end":9},{"index":0,"begin":5,"end":9}]})",
       false, false},
      {"not json", "{\"md5\":", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(Path(), "partial file of 20 b");
    WriteFile(Path() + ".cfg", c.cfg);
    std::vector<PartEntry> parts;
    EXPECT_FALSE(LoadResumeInfo(Path(), "m", 20, parts));
    EXPECT_TRUE(parts.empty());
    EXPECT_EQ(IsRegularFile(Path()), c.partialKept);
    EXPECT_EQ(IsRegularFile(Path() + ".cfg"), c.cfgKept);
  }
  // Without the partial file the listed progress is worth nothing.
  RemoveFile(Path());
  WriteFile(Path() + ".cfg", R"({"md5":"m","infoList":[{"index":0,"begin":3,"end":9}]})");
  std::vector<PartEntry> parts;
  EXPECT_FALSE(LoadResumeInfo(Path(), "m", 20, parts));
  EXPECT_FALSE(IsRegularFile(Path() + ".cfg"));
}

// The parts of a resume file must lie within their own part of the file, each listed once,
// so that no byte is fetched or counted twice: a file of 20,000 parts that each span the whole
// file starts over, as does one whose part reaches into the next.
TEST_F(ResumeInfoTest, PartsOutsideTheirOwnRangeOrRepeatedStartOver) {
  constexpr int kSize = 2 * kPartSize + 1000;
  const std::string whole = R"({"index":0,"begin":0,"end":)" + std::to_string(kSize - 1) + "}";
  std::string repeated = R"({"md5":"m","infoList":[)";
  for (int i = 0; i < 20000; ++i) repeated += (i ? "," : "") + whole;
  repeated += "]}";
  const std::string intoTheNext =
      R"({"md5":"m","infoList":[{"index":0,"begin":5,"end":)" + std::to_string(kPartSize) + "}]}";
  const std::string beforeItsOwn = R"({"md5":"m","infoList":[{"index":1,"begin":)" +
                                   std::to_string(kPartSize - 1) + R"(,"end":)" +
                                   std::to_string(2 * kPartSize - 1) + "}]}";
  for (const std::string& cfg : {repeated, intoTheNext, beforeItsOwn}) {
    SCOPED_TRACE(cfg.substr(0, 80));
    WriteFile(Path(), "partial");
    ASSERT_EQ(truncate(Path().c_str(), kSize), 0);
    WriteFile(Path() + ".cfg", cfg);
    std::vector<PartEntry> parts;
    EXPECT_FALSE(LoadResumeInfo(Path(), "m", kSize, parts));
    EXPECT_TRUE(parts.empty());
    EXPECT_FALSE(IsRegularFile(Path()));
    EXPECT_FALSE(IsRegularFile(Path() + ".cfg"));
  }
}

// Resume entries are written without forcing the data to disk, so after a power loss they may
// run past the partial file's real length: what lies past it is fetched again, also of parts
// the resume file counts as received or no longer lists.
TEST_F(ResumeInfoTest, PartsAreCheckedAgainstThePartialFilesRealLength) {
  constexpr int kSize = 2 * kPartSize + 1000;
  const int kEnd0 = kPartSize - 1, kEnd1 = 2 * kPartSize - 1, kEnd2 = kSize - 1;
  const struct {
    const char* label;
    int64_t length;
    std::vector<PartEntry> listed;
    std::vector<PartEntry> loaded;  // empty: nothing left, the file kept for its check
  } cases[] = {
      {"the whole length: as listed",
       kSize,
       {{0, 100, kEnd0}, {1, kPartSize + 200, kEnd1}},
       {{0, 100, kEnd0}, {1, kPartSize + 200, kEnd1}}},
      {"cut inside part 1, past its listed progress",
       kPartSize + 50,
       {{0, 100, kEnd0}, {1, kPartSize + 200, kEnd1}},
       {{0, 100, kEnd0}, {1, kPartSize + 50, kEnd1}, {2, 2 * kPartSize, kEnd2}}},
      {"cut inside part 0, part 2 listed as received",
       300,
       {{1, kPartSize + 200, kEnd1}, {2, kEnd2 + 1, kEnd2}},
       {{0, 300, kEnd0}, {1, kPartSize, kEnd1}, {2, 2 * kPartSize, kEnd2}}},
      {"every part received and the file whole", kSize, {{2, kEnd2 + 1, kEnd2}}, {}},
      {"every part received but the file short", kSize - 10, {}, {{2, kEnd2 - 9, kEnd2}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    WriteFile(Path(), "");
    ASSERT_EQ(truncate(Path().c_str(), c.length), 0);
    SaveResumeInfo(Path(), "m", c.listed);
    std::vector<PartEntry> parts;
    EXPECT_EQ(LoadResumeInfo(Path(), "m", kSize, parts), !c.loaded.empty());
    std::vector<std::vector<int>> got, want;
    for (const PartEntry& p : parts) got.push_back({p.index, p.begin, p.end});
    for (const PartEntry& p : c.loaded) want.push_back({p.index, p.begin, p.end});
    EXPECT_EQ(got, want);
    EXPECT_TRUE(IsRegularFile(Path()));
  }
}

class DownloadFileQueueTest : public ::testing::Test {
 protected:
  void SetUp() override {
    StartClockJustBooted();
    m_.SetContentHosts({"https://h/"});
  }
  std::vector<std::pair<int, int>> Pending() const {
    std::vector<std::pair<int, int>> ranges;
    for (const auto& t : m_.Transfers().PendingTasks()) ranges.emplace_back(t->position, t->end);
    return ranges;
  }
  TempDir dir_;
  ResultLog results_;
  // Its queued parts call into results_, so it goes first.
  DownloadManager m_;
};

TEST_F(DownloadFileQueueTest, FilesAreCutIntoPartsOf32MiB) {
  const struct {
    int size;
    std::vector<std::pair<int, int>> parts;
  } cases[] = {
      {1, {{0, 0}}},
      {kPartSize, {{0, kPartSize - 1}}},
      {kPartSize + 1, {{0, kPartSize - 1}, {kPartSize, kPartSize}}},
      {2 * kPartSize, {{0, kPartSize - 1}, {kPartSize, 2 * kPartSize - 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    m_.CancelAll(DownloadMode::Normal);
    m_.FetchFromContent("f", dir_.Sub("f"), "0123456789abcdef0123456789abcdef", c.size,
                        results_.Callback(), nullptr, 1);
    EXPECT_EQ(Pending(), c.parts);
    EXPECT_EQ(m_.Transfers().Parts().at(dir_.Sub("f")).size(), c.parts.size());
    // The resume file of several parts lists every part before anything is fetched; a
    // single part's is written with its first bytes.
    if (c.parts.size() == 1) {
      EXPECT_FALSE(IsRegularFile(dir_.Sub("f.cfg")));
    } else {
      std::vector<PartEntry> saved;
      WriteFile(dir_.Sub("f"), "");
      ASSERT_TRUE(LoadResumeInfo(dir_.Sub("f"), "0123456789abcdef0123456789abcdef", c.size, saved));
      std::vector<std::pair<int, int>> savedRanges;
      for (const PartEntry& p : saved) savedRanges.emplace_back(p.begin, p.end);
      EXPECT_EQ(savedRanges, c.parts);
    }
    RemoveFile(dir_.Sub("f"));
    RemoveFile(dir_.Sub("f.cfg"));
  }
  EXPECT_TRUE(results_.Results().empty());
}

TEST_F(DownloadFileQueueTest, CasesThatNeedNoTransferCallBackAtOnce) {
  const std::string content = "complete content";
  WriteFile(dir_.Sub("done.bin"), content);
  m_.FetchFromContent("done.bin", dir_.Sub("done.bin"), Md5Of(content),
                      static_cast<int>(content.size()), results_.Callback(), nullptr, 1);
  WriteFile(dir_.Sub("old/empty.bin"), "left over");
  m_.FetchFromContent("empty.bin", dir_.Sub("old/empty.bin"), "", 0, results_.Callback(), nullptr,
                      2);
  m_.FetchFromContent("new.bin", dir_.Sub("new/dir/new.bin"), "", 0, results_.Callback(), nullptr,
                      3);
  m_.SetContentHosts({});
  m_.FetchFromContent("x", dir_.Sub("x"), "", 10, results_.Callback(), nullptr, 4);

  const auto r = results_.Results();
  ASSERT_EQ(r.size(), 4u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r[i].code, 0);
  EXPECT_EQ(r[3].code, -1);
  EXPECT_EQ(r[3].message, "DownloadFile URL is empty");
  EXPECT_TRUE(m_.Transfers().PendingTasks().empty());
  EXPECT_EQ(m_.DownloadedBytes(), static_cast<int64_t>(content.size()));
  EXPECT_EQ(GetFileSize(dir_.Sub("old/empty.bin")), 0);
  EXPECT_EQ(GetFileSize(dir_.Sub("new/dir/new.bin")), 0);
}

TEST_F(DownloadFileQueueTest, FreshDownloadCutsALongerOldFileAndAnotherMd5StartsOver) {
  WriteFile(dir_.Sub("f.bin"), std::string(5000, 'o'));
  m_.FetchFromContent("f.bin", dir_.Sub("f.bin"), "0123456789abcdef0123456789abcdef", 1000,
                      results_.Callback(), nullptr, 1);
  EXPECT_EQ(GetFileSize(dir_.Sub("f.bin")), 1000);

  // A resume file for another MD5: the partial file goes and the whole file is queued.
  m_.CancelAll(DownloadMode::Normal);
  SaveResumeInfo(dir_.Sub("f.bin"), "ffffffffffffffffffffffffffffffff", {PartEntry{0, 500, 999}});
  m_.FetchFromContent("f.bin", dir_.Sub("f.bin"), "0123456789abcdef0123456789abcdef", 1000,
                      results_.Callback(), nullptr, 1);
  EXPECT_EQ(Pending(), (std::vector<std::pair<int, int>>{{0, 999}}));
  EXPECT_FALSE(IsRegularFile(dir_.Sub("f.bin")));

  // The same MD5 resumes from the saved position and counts what is on disk.
  m_.CancelAll(DownloadMode::Normal);
  WriteFile(dir_.Sub("f.bin"), std::string(500, 'p'));
  SaveResumeInfo(dir_.Sub("f.bin"), "0123456789abcdef0123456789abcdef", {PartEntry{0, 500, 999}});
  m_.FetchFromContent("f.bin", dir_.Sub("f.bin"), "0123456789abcdef0123456789abcdef", 1000,
                      results_.Callback(), nullptr, 1);
  EXPECT_EQ(Pending(), (std::vector<std::pair<int, int>>{{500, 999}}));
  EXPECT_EQ(m_.DownloadedBytes(), 500);
}

TEST_F(DownloadFileQueueTest, StepWithNothingQueuedReturnsAtOnce) {
  m_.Init(TransferOptions());
  m_.Step();
  EXPECT_TRUE(m_.Transfers().PendingTasks().empty());
  m_.Shutdown();
}

TEST(SpeedStatsTest, EstimateIsTheAverageTimesTheRunningTransfers) {
  TransferEvents events;
  TransferStatistics s(events);
  s.ResetSpeedStats();
  // Three running transfers, no cap.
  auto sample = [&s](double speed, uint32_t tick) { s.AddSpeedSample(speed, false, tick, 3, 0); };
  sample(100000, 5000);
  sample(200000, 5000);
  sample(300000, 6000);
  EXPECT_EQ(s.CurrentSpeed(), 600000);
  EXPECT_EQ(s.HighestSpeed(), 600000);
  EXPECT_EQ(s.LowestSpeed(), 100000000000);  // fewer than 31 samples never count as lowest

  for (int i = 0; i < 40; ++i) sample(1000, 6000);
  sample(1000, 7000);
  EXPECT_LT(s.LowestSpeed(), 100000000000);
  EXPECT_EQ(s.SpeedSamples().size(), 44u);
}

// Each row is one pass of the step loop: microseconds stepped, of them waited, and whether a
// transfer was held for the hashing; windows here are 100 us.
TEST(ReceiveLoadTest, WindowsJudgeTheThreadAndTellWhenHoldingDidNotPay) {
  struct Pass {
    int64_t stepped, waited;
    bool holding;
    bool told;       // Add's answer
    bool saturated;  // the verdict after the pass
  };
  const std::vector<Pass> passes = {
      {60, 0, false, false, true},     // before any whole window, holding is tried
      {40, 5, false, false, true},     // 5 of 100 waited
      {100, 10, false, false, false},  // a tenth waited: not saturated
      {50, 0, true, false, false},
      {60, 30, true, true, false},  // held all through and still waited
      {50, 0, true, false, false},
      {50, 50, false, false, false},  // held only part of the window: not told
      {120, 11, true, false, true},
  };
  ReceiveLoad load;
  load.windowUs = 100;
  for (size_t i = 0; i < passes.size(); ++i) {
    const Pass& p = passes[i];
    EXPECT_EQ(load.Add(p.stepped, p.waited, p.holding), p.told) << "pass " << i;
    EXPECT_EQ(load.saturated, p.saturated) << "pass " << i;
  }
}

}  // namespace
}  // namespace testing_support
