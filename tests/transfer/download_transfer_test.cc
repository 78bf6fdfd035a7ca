// Background file downloads against real nginx over TLS on loopback: parts, resume, host
// failover and the result codes, MD5 refetch, parallelism, pause, the speed cap and the
// trace lines.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>

#include "Launcher/core/file_ops.h"
#include "Launcher/engine/transfer/resume_info.h"
#include "Platform/base/clock.h"
#include "support/nginx_server.h"
#include "support/silent_listener.h"
#include "transfer/download_harness.h"

using namespace ktn;

namespace testing_support {
namespace {

constexpr int kThreeParts = 2 * kPartSize + 1000;
constexpr int kMidSize = 16 << 20;

// Holds the process's file-size limit at the given bytes while it lives: writes past it fail
// with EFBIG (the signal the kernel would send is ignored meanwhile).
class FileSizeLimit {
 public:
  explicit FileSizeLimit(int64_t bytes) {
    if (getrlimit(RLIMIT_FSIZE, &saved_) != 0) return;
    armed_ = true;
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    ok_ = setrlimit(RLIMIT_FSIZE, &limit) == 0;
  }
  ~FileSizeLimit() {
    if (!armed_) return;
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  FileSizeLimit(const FileSizeLimit&) = delete;
  FileSizeLimit& operator=(const FileSizeLimit&) = delete;
  bool ok() const { return ok_; }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = SIG_DFL;
  bool armed_ = false;
  bool ok_ = false;
};

class DownloadTransferTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new NginxServer();
    corrupt_ = new TempDir();
    server_->AddHost({"good", "", ""});
    server_->AddHost({"corrupt", corrupt_->path(), ""});
    server_->AddHost({"corrupt2", corrupt_->path(), ""});
    server_->AddHost({"slow", "", "limit_rate 300k;"});
    server_->AddHost({"slow1m", "", "limit_rate 1m;"});
    server_->AddHost({"slow20m", "", "limit_rate 20m;"});
    server_->AddHost({"trickle", "", "limit_rate 500;"});
    // Reads each request and never replies.
    mute_ = new SilentListener();
    server_->AddHost({"mute", "",
                      "location / { proxy_pass http://127.0.0.1:" + std::to_string(mute_->Port()) +
                          "; proxy_read_timeout 600s; }"});
    // Drops a connection whose client stops reading for a second.
    server_->AddHost({"impatient", "", "limit_rate 4m; send_timeout 1s;"});
    server_->AddHost({"noranges", "", "max_ranges 0;"});
    server_->AddHost({"untrusted", "", "", true});
    server_->AddHost({"plain", "", "", false, true});
    server_->AddHost({"to-plain", "", "rewrite ^/(.*)$ @BASE:plain@$1 redirect;"});
    server_->AddHost({"to-good", "", "rewrite ^/(.*)$ @BASE:good@$1 redirect;"});
    big_ = RandomBytes(kThreeParts, 1);
    small_ = RandomBytes(3 << 20, 2);
    WriteFile(server_->ReleaseFolder() + "/files/big.bin", big_);
    WriteFile(server_->ReleaseFolder() + "/files/small.bin", small_);
    WriteFile(server_->ReleaseFolder() + "/files/short.bin", small_.substr(0, 1000));
    WriteFile(server_->ReleaseFolder() + "/files/mid.bin", big_.substr(0, kMidSize));
    WriteFile(server_->ReleaseFolder() + "/odd name/a b#c.bin", small_.substr(0, 4096));
    WriteFile(server_->ReleaseFolder() + "/odd name/d?e.bin", small_.substr(4096, 4096));
    // What a request for "odd name/d?e.bin" reaches when its "?" starts a query.
    WriteFile(server_->ReleaseFolder() + "/odd name/d", small_.substr(0, 4096));
    std::string bad = small_;
    bad[12345] ^= 0x55;
    WriteFile(corrupt_->path() + "/files/small.bin", bad);
    std::string badBig = big_;
    badBig[kPartSize + 77] ^= 0x55;
    WriteFile(corrupt_->path() + "/files/big.bin", badBig);
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    delete corrupt_;
    delete mute_;
  }
  void SetUp() override { server_->ClearAccessLogs(); }

  // Queues one file (user id 1) on hosts, with triesPerHost tries on each.
  static void Queue(TransferHarness& engine, ResultLog& results, std::vector<std::string> hosts,
                    const std::string& url, const std::string& path, const std::string& md5,
                    int size, int triesPerHost = 3) {
    engine.Run([&](DownloadManager& m) {
      m.SetContentHosts(std::move(hosts));
      m.SetTriesPerHost(triesPerHost);
      m.FetchFromContent(url, path, md5, size, results.Callback(), nullptr, 1);
      return 0;
    });
  }

  static std::vector<AccessEntry> Gets(const std::string& host, const std::string& uri) {
    std::vector<AccessEntry> out;
    for (const AccessEntry& e : server_->AccessLog(host))
      if (e.method == "GET" && e.uri == uri) out.push_back(e);
    return out;
  }

  static NginxServer* server_;
  static TempDir* corrupt_;
  static SilentListener* mute_;
  static std::string big_, small_;
};

NginxServer* DownloadTransferTest::server_ = nullptr;
TempDir* DownloadTransferTest::corrupt_ = nullptr;
SilentListener* DownloadTransferTest::mute_ = nullptr;
std::string DownloadTransferTest::big_;
std::string DownloadTransferTest::small_;

// As fetched at full speed, and with the parts behind the hashing's frontier held whenever it
// has caught up: 20 MB/s connections keep the frontier part running while the others arrive,
// and the receiving counts as saturated throughout (its first verdict is kept).
TEST_F(DownloadTransferTest, ThreePartFileArrivesWithOneRangedRequestPerPart) {
  struct Case {
    std::string host;
    bool holding;
  };
  for (const Case& c : {Case{"good", false}, Case{"slow20m", true}}) {
    SCOPED_TRACE(c.host);
    TransferHarness engine([&](DownloadManager&, TransferOptions& options) {
      if (c.holding) options.loadWindowUs = int64_t{3600} * 1000000;
    });
    ResultLog results;
    const std::string path = engine.dir().Sub("update/files/big.bin");
    engine.Run([&](DownloadManager& m) {
      m.SetContentHosts({server_->BaseUrl(c.host)});
      m.CancelAll(DownloadMode::Normal);
      m.FetchFromContent("files/big.bin", path, Md5Of(big_), kThreeParts, results.Callback(),
                         nullptr, 5);
      m.StartBatch(kThreeParts);
      return 0;
    });
    ASSERT_TRUE(results.WaitFor(1));
    const FileResult r = results.Results()[0];
    EXPECT_EQ(r.code, 0) << r.message;
    EXPECT_EQ(r.userId, 5);
    EXPECT_EQ(r.url, "files/big.bin");
    EXPECT_EQ(FileMd5(path), Md5Of(big_));
    EXPECT_FALSE(IsRegularFile(path + ".cfg"));

    std::vector<std::string> ranges;
    for (const AccessEntry& e : Gets(c.host, "/files/big.bin")) ranges.push_back(e.range);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-33554431", "bytes=33554432-67108863",
                                                "bytes=67108864-67109863"}));
    EXPECT_EQ(engine.Run([](DownloadManager& m) { return m.DownloadedBytes(); }), kThreeParts);
    if (c.holding) {
      EXPECT_GT(engine.Run([](DownloadManager& m) { return m.Transfers().FrontierHoldCount(); }),
                0);
    }
    ASSERT_TRUE(engine.events().WaitFor("bytes"));
    const auto events = engine.events().Events();
    auto last = std::find_if(events.rbegin(), events.rend(),
                             [](const TransferEvent& e) { return e.kind == "bytes"; });
    EXPECT_EQ(last->second, kThreeParts);
  }
}

// Over connections of 1 MB/s the thread waits for sockets: holding the other parts would only
// slow the file down, so it stops and they move.
TEST_F(DownloadTransferTest, PartsAreNoLongerHeldWhenTheThreadWaitsForSockets) {
  TransferHarness engine;
  ResultLog results;
  const std::string path = engine.dir().Sub("update/files/big.bin");
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("slow1m")});
    m.FetchFromContent("files/big.bin", path, Md5Of(big_), kThreeParts, results.Callback(), nullptr,
                       1);
    return 0;
  });
  struct Seen {
    int64_t holds = 0;
    bool secondPartMoved = false;  // a part behind the frontier
  };
  Seen seen;
  for (int i = 0; i < 300 && !seen.secondPartMoved; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    seen = engine.Run([](DownloadManager& m) {
      Seen now{m.Transfers().FrontierHoldCount(), false};
      for (const auto& task : m.Transfers().RunningTasks()) {
        if (task->partIndex == 1 && task->position > kPartSize + (1 << 20)) {
          now.secondPartMoved = true;
        }
      }
      return now;
    });
  }
  EXPECT_GT(seen.holds, 0);  // holding was tried first
  EXPECT_TRUE(seen.secondPartMoved);
  EXPECT_FALSE(engine.Run([](DownloadManager& m) { return m.Transfers().Load().saturated; }));
  engine.Run([](DownloadManager& m) {
    m.CancelAll(DownloadMode::Normal);
    return 0;
  });
  EXPECT_TRUE(results.Results().empty());
}

// As an interrupted run leaves it: part 0 done, parts 1 and 2 partly there. After a power
// loss the resume file may list more than reached the disk; what the file lacks is fetched
// all the same, so no hole fails the whole-file check.
TEST_F(DownloadTransferTest, ResumeFetchesOnlyTheMissingRanges) {
  std::string killed = big_.substr(0, kPartSize + 5000);
  killed.resize(kThreeParts, '\0');
  killed.replace(2 * kPartSize, 10, big_.substr(2 * kPartSize, 10));
  const struct {
    const char* label;
    std::string partial;
    int listedBegin1;
    std::vector<std::string> ranges;
  } cases[] = {
      {"killed", killed, kPartSize + 5000, {"bytes=33559432-67108863", "bytes=67108874-67109863"}},
      {"power loss, listed past the file's end",
       big_.substr(0, kPartSize + 5000),
       kPartSize + 9000,
       {"bytes=33559432-67108863", "bytes=67108864-67109863"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server_->ClearAccessLogs();
    TransferHarness engine;
    ResultLog results;
    const std::string path = engine.dir().Sub("update/files/big.bin");
    WriteFile(path, c.partial);
    SaveResumeInfo(path, Md5Of(big_),
                   {PartEntry{1, c.listedBegin1, 2 * kPartSize - 1},
                    PartEntry{2, 2 * kPartSize + 10, kThreeParts - 1}});
    engine.Run([&](DownloadManager& m) {
      m.SetContentHosts({server_->BaseUrl("good")});
      m.FetchFromContent("files/big.bin", path, Md5Of(big_), kThreeParts, results.Callback(),
                         nullptr, 5);
      return 0;
    });
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
    EXPECT_EQ(FileMd5(path), Md5Of(big_));
    EXPECT_EQ(engine.Run([](DownloadManager& m) { return m.DownloadedBytes(); }), kThreeParts);
    std::vector<std::string> ranges;
    for (const AccessEntry& e : Gets("good", "/files/big.bin")) ranges.push_back(e.range);
    std::sort(ranges.begin(), ranges.end());
    EXPECT_EQ(ranges, c.ranges);
  }
}

TEST_F(DownloadTransferTest, ResumeFileIsThereBeforeTheFirstByteAlsoAfterAnMd5Refetch) {
  TransferHarness engine;
  ResultLog results;
  const std::string path = engine.dir().Sub("update/files/small.bin");
  const std::string md5 = Md5Of(small_);
  // The corrupted copy arrives within a second; the refetch runs on the slow host.
  Queue(engine, results, {server_->BaseUrl("corrupt"), server_->BaseUrl("slow1m")},
        "files/small.bin", path, md5, 3 << 20, 1);
  // Looked at between two steps of the worker thread, until the file is done: no byte ever
  // lies in the file without its resume file.
  bool fileWithoutResumeFile = false;
  bool refetchSeen = false;
  while (results.Results().empty()) {
    engine.Run([&](DownloadManager& m) {
      if (!results.Results().empty()) return 0;
      if (GetFileSize(path) > 0 && !CheckResumeMd5(path, md5)) fileWithoutResumeFile = true;
      for (const auto& task : m.Transfers().RunningTasks()) {
        if (task->hostIndex == 1 && GetFileSize(path) > 0) refetchSeen = true;
      }
      return 0;
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_FALSE(fileWithoutResumeFile);
  EXPECT_TRUE(refetchSeen);
  EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
  EXPECT_EQ(FileMd5(path), md5);
  EXPECT_FALSE(IsRegularFile(path + ".cfg"));
  EXPECT_EQ(Gets("corrupt", "/files/small.bin").size(), 1u);
}

TEST_F(DownloadTransferTest, OutcomesAndFailover) {
  const std::string refused = NginxServer::RefusedUrl();
  const std::string good = server_->BaseUrl("good");
  struct Case {
    const char* label;
    std::vector<std::string> hosts;
    std::string url;
    int size;
    bool withMd5;
    int code;
    std::string messagePrefix;
    int tries = 3;
  };
  const Case cases[] = {
      {"refused then good", {refused, good}, "files/small.bin", 3 << 20, true, 0, ""},
      {"every host refuses", {refused, refused}, "files/small.bin", 3 << 20, true, -3, "7,0,"},
      {"missing file", {good}, "files/none.bin", 3 << 20, true, -3, "0,404"},
      {"untrusted certificate",
       {server_->BaseUrl("untrusted")},
       "files/small.bin",
       3 << 20,
       true,
       -3,
       "60,0,"},
      {"server file shorter, one try",
       {good},
       "files/short.bin",
       3 << 20,
       false,
       -1,
       "incomplete:1000-3145727",
       1},
      {"server file shorter, retried from where it stopped",
       {good},
       "files/short.bin",
       3 << 20,
       false,
       -3,
       "0,416"},
      {"no host", {}, "files/small.bin", 3 << 20, true, -1, "DownloadFile URL is empty"},
      {"redirect from https to http refused",
       {server_->BaseUrl("to-plain")},
       "files/small.bin",
       3 << 20,
       true,
       -3,
       "1,302,"},
      {"redirect from https to https followed",
       {server_->BaseUrl("to-good")},
       "files/small.bin",
       3 << 20,
       true,
       0,
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TransferHarness engine;
    ResultLog results;
    const std::string path = engine.dir().Sub("update/" + c.url);
    engine.Run([&](DownloadManager& m) {
      m.SetContentHosts(c.hosts);
      m.SetTriesPerHost(c.tries);
      m.FetchFromContent(c.url, path, c.withMd5 ? Md5Of(small_) : "", c.size, results.Callback(),
                         nullptr, 1);
      return 0;
    });
    ASSERT_TRUE(results.WaitFor(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    ASSERT_EQ(results.Results().size(), 1u);
    const FileResult r = results.Results()[0];
    EXPECT_EQ(r.code, c.code) << r.message;
    EXPECT_EQ(r.message.substr(0, c.messagePrefix.size()), c.messagePrefix) << r.message;
    if (c.code == 0) {
      EXPECT_EQ(FileMd5(path), Md5Of(small_));
    }
    if (c.code == -1 && c.tries == 1) {
      EXPECT_NE(engine.Trace().find(c.url + ":1000<=3145727\n"), std::string::npos);
    }
    if (c.code == -3) {
      EXPECT_NE(engine.Trace().find(c.url + ":" + r.message + "\n"), std::string::npos);
    }
  }
  // The missing file was asked for three times on its one host; the good host once after
  // the refusing one and once through the https redirect; the plain host never.
  EXPECT_EQ(Gets("good", "/files/none.bin").size(), 3u);
  EXPECT_EQ(Gets("good", "/files/small.bin").size(), 2u);
  EXPECT_EQ(Gets("to-plain", "/files/small.bin").size(), 3u);
  EXPECT_TRUE(server_->AccessLog("plain").empty());
}

TEST_F(DownloadTransferTest, HostThatNeverAnswersCostsItsTimeOutsOnceNotPerFile) {
  constexpr int kFiles = 15;
  constexpr int kSize = 64 << 10;
  SilentListener dead;
  const struct {
    const char* label;
    std::string host;
    SilentListener* listener;
    int64_t slowWindowMs;
  } cases[] = {
      // The TLS handshake never ends: the connect time-out, at its real 10 s.
      {"accepts and never answers", dead.BaseUrl(), &dead, 60000},
      // The request is read and never answered: the slow-try rule.
      {"reads the request and never replies", server_->BaseUrl("mute"), mute_, 1000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    server_->ClearAccessLogs();
    const int before = c.listener->Connections();
    TransferHarness engine(
        [&](DownloadManager&, TransferOptions& options) { options.slowWindowMs = c.slowWindowMs; });
    ResultLog results;
    engine.Run([&](DownloadManager& m) {
      m.SetContentHosts({c.host, server_->BaseUrl("good")});
      m.SetTriesPerHost(1);
      for (int i = 0; i < kFiles; ++i) {
        m.FetchFromContent("files/small.bin", engine.dir().Sub("update/f" + std::to_string(i)),
                           Md5Of(small_.substr(0, kSize)), kSize, results.Callback(), nullptr, i);
      }
      return 0;
    });
    ASSERT_TRUE(results.WaitFor(kFiles, 90000));
    for (const FileResult& r : results.Results()) EXPECT_EQ(r.code, 0) << r.message;
    // Only the parts that started before the host was known to be dead went there.
    const int tried = c.listener->Connections() - before;
    EXPECT_GE(tried, 1);
    EXPECT_LE(tried, static_cast<int>(RangedTransfers::kMaxRunning));
    EXPECT_EQ(Gets("good", "/files/small.bin").size(), static_cast<size_t>(kFiles));
  }
}

TEST_F(DownloadTransferTest, LocalFileThatCannotOpenEndsWithMinusTwoAfterEveryTry) {
  TransferHarness engine;
  ResultLog results;
  // A folder in the way of the file.
  const std::string path = engine.dir().Sub("update/blocked");
  mkdir(engine.dir().Sub("update").c_str(), 0755);
  mkdir(path.c_str(), 0755);
  Queue(engine, results, {server_->BaseUrl("good"), server_->BaseUrl("good")}, "files/small.bin",
        path, Md5Of(small_), 3 << 20);
  ASSERT_TRUE(results.WaitFor(1));
  const FileResult r = results.Results()[0];
  EXPECT_EQ(r.code, -2);
  EXPECT_EQ(r.message.rfind("open:(" + path + ") failed,errno:", 0), 0u) << r.message;
  EXPECT_TRUE(Gets("good", "/files/small.bin").empty());
}

TEST_F(DownloadTransferTest, WriteFailureEndsTheTryAndIsTraced) {
  TransferHarness engine;
  ResultLog results;
  // Every write to this file fails with "no space left".
  const std::string path = engine.dir().Sub("full.bin");
  ASSERT_EQ(symlink("/dev/full", path.c_str()), 0);
  Queue(engine, results, {server_->BaseUrl("good")}, "files/small.bin", path, Md5Of(small_),
        3 << 20);
  ASSERT_TRUE(results.WaitFor(1));
  const FileResult r = results.Results()[0];
  EXPECT_EQ(r.code, -3);
  EXPECT_EQ(r.message, "23,206,write failed,errno:112");
  EXPECT_EQ(Gets("good", "/files/small.bin").size(), 3u);
  EXPECT_NE(engine.Trace().find("recv write failed:files/small.bin:"), std::string::npos);
  EXPECT_NE(engine.Trace().find(":begin:0:end:3145727:errno:112\n"), std::string::npos);
}

// Received bytes wait in a buffer before they are written: a write that fails after earlier
// ones succeeded must take the part back to its last written byte, for the next try's range,
// the resume file and the byte count alike.
TEST_F(DownloadTransferTest, WriteFailureMidPartRefetchesFromTheLastWrittenByte) {
  TransferHarness engine;
  ResultLog results;
  const std::string path = engine.dir().Sub("update/small.bin");
  // Writes past 1 MiB and 1000 bytes fail with EFBIG, the first of them halfway.
  constexpr int64_t kWritable = (1 << 20) + 1000;
  bool finished = false;
  {
    const FileSizeLimit limit(kWritable);
    ASSERT_TRUE(limit.ok());
    Queue(engine, results, {server_->BaseUrl("good")}, "files/small.bin", path, Md5Of(small_),
          3 << 20);
    finished = results.WaitFor(1);
  }
  ASSERT_TRUE(finished);
  const FileResult r = results.Results()[0];
  EXPECT_EQ(r.code, -3);
  EXPECT_EQ(r.message, "23,206,write failed,errno:100027");
  // Every try after the first starts at the end of the last whole buffer that was written.
  std::vector<std::string> ranges;
  for (const AccessEntry& e : Gets("good", "/files/small.bin")) ranges.push_back(e.range);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-3145727", "bytes=1048576-3145727",
                                              "bytes=1048576-3145727"}));
  EXPECT_EQ(engine.Run([](DownloadManager& m) { return m.DownloadedBytes(); }), 1 << 20);
  const std::string written = ReadFile(path);
  ASSERT_GE(written.size(), size_t{1} << 20);
  EXPECT_EQ(written.substr(0, 1 << 20), small_.substr(0, 1 << 20));
  // The resume file never claims a byte that is not in the file.
  std::vector<PartEntry> parts;
  ASSERT_TRUE(LoadResumeInfo(path, Md5Of(small_), 3 << 20, parts));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_LE(parts[0].begin, 1 << 20);
}

// The last bytes of a checked file are written by its MD5 check, off the worker thread: a
// failure there must still end the try as a write error, give the part its bytes back and
// never reach the MD5 verdict.
TEST_F(DownloadTransferTest, FailedLastWriteOfTheCheckEndsTheTryAsAWriteError) {
  TransferHarness engine;
  ResultLog results;
  const std::string path = engine.dir().Sub("update/small.bin");
  // Only the last buffer of the file (from byte 3 MiB - 256 KiB on) cannot be written.
  constexpr int64_t kLastBuffer = (3 << 20) - (256 << 10);
  bool finished = false;
  {
    const FileSizeLimit limit(kLastBuffer + 1000);
    ASSERT_TRUE(limit.ok());
    Queue(engine, results, {server_->BaseUrl("good")}, "files/small.bin", path, Md5Of(small_),
          3 << 20, 2);
    finished = results.WaitFor(1);
  }
  ASSERT_TRUE(finished);
  const FileResult r = results.Results()[0];
  EXPECT_EQ(r.code, -3);
  EXPECT_EQ(r.message, "23,206,write failed,errno:100027");
  std::vector<std::string> ranges;
  for (const AccessEntry& e : Gets("good", "/files/small.bin")) ranges.push_back(e.range);
  EXPECT_EQ(ranges, (std::vector<std::string>{"bytes=0-3145727", "bytes=2883584-3145727"}));
  EXPECT_EQ(engine.Run([](DownloadManager& m) { return m.DownloadedBytes(); }), kLastBuffer);
  EXPECT_EQ(engine.Trace().find("!="), std::string::npos) << engine.Trace();
  EXPECT_NE(engine.Trace().find("recv write failed:files/small.bin:262144:begin:2883584:end:"
                                "3145727:errno:100027\n"),
            std::string::npos)
      << engine.Trace();
  EXPECT_EQ(ReadFile(path).substr(0, kLastBuffer), small_.substr(0, kLastBuffer));
  // The resume file still lists the part, from no later than the bytes in the file.
  std::vector<PartEntry> parts;
  ASSERT_TRUE(LoadResumeInfo(path, Md5Of(small_), 3 << 20, parts));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_LE(parts[0].begin, kLastBuffer);
}

TEST_F(DownloadTransferTest, Md5MismatchRefetchesFromTheNextHostThenGivesMinusFour) {
  {
    TransferHarness engine;
    ResultLog results;
    const std::string path = engine.dir().Sub("update/small.bin");
    Queue(engine, results, {server_->BaseUrl("corrupt"), server_->BaseUrl("good")},
          "files/small.bin", path, Md5Of(small_), 3 << 20);
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
    EXPECT_EQ(FileMd5(path), Md5Of(small_));
    EXPECT_EQ(Gets("corrupt", "/files/small.bin").size(), 3u);
    EXPECT_EQ(Gets("good", "/files/small.bin").size(), 1u);
    EXPECT_NE(engine.Trace().find("files/small.bin:" + Md5Of(small_) + "!="), std::string::npos);
  }
  server_->ClearAccessLogs();
  {
    // A file of several parts is hashed while it arrives; the mismatch is found all the same.
    TransferHarness engine;
    ResultLog results;
    const std::string path = engine.dir().Sub("update/big.bin");
    Queue(engine, results, {server_->BaseUrl("corrupt"), server_->BaseUrl("good")}, "files/big.bin",
          path, Md5Of(big_), kThreeParts);
    ASSERT_TRUE(results.WaitFor(1, 60000));
    EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
    EXPECT_EQ(FileMd5(path), Md5Of(big_));
    EXPECT_EQ(Gets("corrupt", "/files/big.bin").size(), 9u);  // three parts, three tries
    EXPECT_EQ(Gets("good", "/files/big.bin").size(), 3u);
  }
  server_->ClearAccessLogs();
  {
    TransferHarness engine;
    ResultLog results;
    const std::string path = engine.dir().Sub("update/small.bin");
    Queue(engine, results, {server_->BaseUrl("corrupt"), server_->BaseUrl("corrupt2")},
          "files/small.bin", path, Md5Of(small_), 3 << 20);
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Results()[0].code, -4) << engine.Trace();
    EXPECT_EQ(results.Results()[0].message, "check md5 error");
    EXPECT_EQ(
        Gets("corrupt", "/files/small.bin").size() + Gets("corrupt2", "/files/small.bin").size(),
        6u);
  }
}

TEST_F(DownloadTransferTest, HostThatIgnoresRangesNeverWritesAtTheWrongOffset) {
  TransferHarness engine;
  ResultLog results;
  const std::string path = engine.dir().Sub("update/big.bin");
  Queue(engine, results, {server_->BaseUrl("noranges"), server_->BaseUrl("good")}, "files/big.bin",
        path, Md5Of(big_), kThreeParts);
  ASSERT_TRUE(results.WaitFor(1, 60000));
  EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
  EXPECT_EQ(FileMd5(path), Md5Of(big_));
  // Part 0 came whole from the first host; parts 1 and 2 were refused there three times
  // each and then fetched from the second host, from their own first bytes.
  EXPECT_EQ(Gets("noranges", "/files/big.bin").size(), 7u);
  std::vector<std::string> ranges;
  for (const AccessEntry& e : Gets("good", "/files/big.bin")) ranges.push_back(e.range);
  std::sort(ranges.begin(), ranges.end());
  EXPECT_EQ(ranges,
            (std::vector<std::string>{"bytes=33554432-67108863", "bytes=67108864-67109863"}));
}

TEST_F(DownloadTransferTest, DroppedConnectionResumesThePartWhereItStopped) {
  DroppingServer dropping(server_->ReleaseFolder(), 1 << 20);
  ASSERT_TRUE(dropping.Start());
  TransferHarness engine;
  ResultLog results;
  const std::string path = engine.dir().Sub("update/small.bin");
  Queue(engine, results, {dropping.BaseUrl()}, "files/small.bin", path, Md5Of(small_), 3 << 20);
  ASSERT_TRUE(results.WaitFor(1));
  EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
  EXPECT_EQ(FileMd5(path), Md5Of(small_));
  EXPECT_EQ(dropping.RequestLog(),
            (std::vector<std::string>{"/files/small.bin bytes=0-3145727",
                                      "/files/small.bin bytes=1048576-3145727"}));
}

TEST_F(DownloadTransferTest, NamesWithBlanksHashAndQuestionMarkDownload) {
  const struct {
    const char* name;
    size_t offset;
  } cases[] = {{"odd name/a b#c.bin", 0}, {"odd name/d?e.bin", 4096}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TransferHarness engine;
    ResultLog results;
    const std::string path = engine.dir().Sub("update/odd.bin");
    const std::string content = small_.substr(c.offset, 4096);
    Queue(engine, results, {server_->BaseUrl("good")}, c.name, path, Md5Of(content), 4096, 1);
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
    EXPECT_EQ(FileMd5(path), Md5Of(content));
    EXPECT_EQ(Gets("good", std::string("/") + c.name).size(), 1u);
  }
}

TEST_F(DownloadTransferTest, ProgramsAreDoneWithTheirRunBitsFetchedInOneWriteInManyOrFoundWhole) {
  const std::string elf = std::string(
      "\x7f"
      "ELF");
  struct Case {
    const char* name;
    std::string content;
    bool foundWhole;
    bool program;
  };
  const Case cases[] = {
      {"run/tool", elf + small_.substr(0, 3000), false, true},
      {"run/script", "#!/bin/sh\n" + small_.substr(0, 600000), false, true},
      {"run/found", elf + small_.substr(0, 5000), true, true},
      {"run/data", small_.substr(0, 3000), false, false},
      {"run/data.found", small_.substr(0, 4000), true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TransferHarness engine;
    ResultLog results;
    WriteFile(server_->ReleaseFolder() + "/" + c.name, c.content);
    const std::string path = engine.dir().Sub("update/file");
    if (c.foundWhole) WriteFile(path, c.content);
    Queue(engine, results, {server_->BaseUrl("good")}, c.name, path, Md5Of(c.content),
          static_cast<int>(c.content.size()), 1);
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
    EXPECT_EQ(FileMd5(path), Md5Of(c.content));
    EXPECT_EQ(Gets("good", std::string("/") + c.name).size(), c.foundWhole ? 0u : 1u);
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, c.program ? 0111u : 0u);
  }
}

TEST_F(DownloadTransferTest, AtMostFiveTransfersRunAndTheRestFollow) {
  TransferHarness engine;
  ResultLog results;
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("slow")});
    for (int i = 0; i < 7; ++i) {
      m.FetchFromContent("files/small.bin", engine.dir().Sub("update/f" + std::to_string(i)),
                         Md5Of(small_.substr(0, 256 << 10)), 256 << 10, results.Callback(), nullptr,
                         i);
    }
    return 0;
  });
  size_t most = 0;
  while (results.Results().size() < 7) {
    most = std::max(
        most, engine.Run([](DownloadManager& m) { return m.Transfers().RunningTasks().size(); }));
    ASSERT_LE(most, 5u);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(most, 5u);
  for (const FileResult& r : results.Results()) EXPECT_EQ(r.code, 0) << r.message;
}

struct TelemetryRecord {
  std::mutex mutex;
  std::vector<std::string> events;
  void Install(DownloadManager& m) {
    m.Events().launcherEvent = [this](std::string printInfo, std::string, std::string,
                                      std::string actionType, std::string step, bool atOnce) {
      Add("launcher:" + printInfo + ":" + actionType + ":" + step + (atOnce ? ":now" : ":queued"));
    };
    m.Events().launcherDetailEvent = [this](std::string id, std::string speed, std::string size,
                                            std::string seconds) {
      Add("detail:" + id +
          (speed.empty() && size.empty() && seconds.empty() ? ":empty" : ":values"));
    };
    m.Events().activityCallback = [this](std::string name, std::string, std::string, std::string) {
      Add("callback:" + name);
    };
  }
  void Add(std::string e) {
    std::lock_guard<std::mutex> guard(mutex);
    events.push_back(std::move(e));
  }
  std::vector<std::string> Events() {
    std::lock_guard<std::mutex> guard(mutex);
    return events;
  }
};

TEST_F(DownloadTransferTest, PauseHoldsTransfersLongerThanTheStallLimitAndResumeFinishes) {
  TelemetryRecord telemetry;
  TransferHarness engine([&](DownloadManager& m, TransferOptions& options) {
    options.slowWindowMs = 1000;
    telemetry.Install(m);
  });
  ResultLog results;
  const std::string path = engine.dir().Sub("update/small.bin");
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("slow")});
    m.FetchFromContent(
        "files/small.bin", path, Md5Of(small_), 3 << 20, results.Callback(),
        [&engine](int, double speed) { engine.manager().AddSpeedSample(speed); }, 1);
    m.StartBatch(3 << 20);
    return 0;
  });
  // Pause once a speed is known, so the pause reports its statistics.
  for (int i = 0;
       i < 100 && engine.Run([](DownloadManager& m) { return m.Statistics().CurrentSpeed(); }) <= 0;
       ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  engine.Run([](DownloadManager& m) {
    m.PauseAll();
    return 0;
  });
  ASSERT_TRUE(engine.events().WaitFor("pause"));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  engine.events().Clear();
  const int64_t atPause = engine.Run([](DownloadManager& m) { return m.DownloadedBytes(); });
  EXPECT_GT(atPause, 0);
  EXPECT_LT(atPause, 3 << 20);
  // Longer than the stall limit: a paused part is not a stalled one.
  std::this_thread::sleep_for(std::chrono::milliseconds(2500));
  EXPECT_EQ(engine.Run([](DownloadManager& m) { return m.DownloadedBytes(); }), atPause);
  EXPECT_TRUE(results.Results().empty());
  EXPECT_TRUE(engine.events().Events().empty());  // no speed or bytes while paused
  engine.Run([](DownloadManager& m) {
    m.ResumeAll();
    return 0;
  });
  ASSERT_TRUE(results.WaitFor(1, 60000));
  EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
  EXPECT_EQ(Gets("slow", "/files/small.bin").size(), 1u);
  const auto events = engine.events().Events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events[0].kind, "pause");
  EXPECT_EQ(events[0].first, 0);
  EXPECT_EQ(telemetry.Events(),
            (std::vector<std::string>{"launcher::pause::now", "detail:15:values",
                                      "callback:click_launch_pause_game", "detail:16:empty",
                                      "callback:click_launch_continue_download_game"}));
}

TEST_F(DownloadTransferTest, ConnectionLostWhilePausedIsReopenedWithoutUsingATry) {
  TransferHarness engine;
  ResultLog results;
  const std::string path = engine.dir().Sub("update/mid.bin");
  const std::string md5 = Md5Of(big_.substr(0, kMidSize));
  Queue(engine, results, {server_->BaseUrl("impatient")}, "files/mid.bin", path, md5, kMidSize, 1);
  std::vector<int64_t> pausedAt;
  for (int pause = 0; pause < 2; ++pause) {
    const int64_t from = (pause * 6 + 2) << 20;
    while (engine.Run([](DownloadManager& m) { return m.DownloadedBytes(); }) < from) {
      ASSERT_TRUE(results.Results().empty()) << results.Results()[0].message;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    pausedAt.push_back(engine.Run([](DownloadManager& m) {
      m.PauseAll();
      return m.DownloadedBytes();
    }));
    // Long enough for the server to give up on the connection.
    std::this_thread::sleep_for(std::chrono::milliseconds(3000));
    engine.Run([](DownloadManager& m) {
      m.ResumeAll();
      return 0;
    });
  }
  ASSERT_TRUE(results.WaitFor(1));
  EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
  EXPECT_EQ(FileMd5(path), md5);
  // Each pause cost the connection: the part was asked for again from where it was.
  const auto asked = Gets("impatient", "/files/mid.bin");
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].range, "bytes=0-16777215");
  for (int i = 1; i < 3; ++i) {
    const long long begin = std::atoll(asked[i].range.c_str() + 6);
    EXPECT_GE(begin, pausedAt[i - 1]) << asked[i].range;
  }
}

// The limit is one for all transfers together, in either mode: a file alone may use all of
// it, and files side by side share it. Over ten seconds after the first, the bytes received stay
// within 10% above the limit (which no slowness of the machine can make them pass) and reach well
// into it; a file alone is looked at over a shorter stretch, a stricter bound for the same bucket.
// The speed shown stays within the limit too.
TEST_F(DownloadTransferTest, SpeedLimitHoldsForAllTransfersTogether) {
  const int64_t limit = SpeedLimitOfSetting(200);
  struct Case {
    const char* label;
    DownloadMode mode;
    int files;
    int seconds;
  };
  for (const Case& c : {Case{"a pre-download alone", DownloadMode::PreDownload, 1, 3},
                        Case{"three files at once", DownloadMode::Normal, 3, 10}}) {
    SCOPED_TRACE(c.label);
    const DownloadMode other =
        c.mode == DownloadMode::Normal ? DownloadMode::PreDownload : DownloadMode::Normal;
    // The other mode's limit is lower: a transfer that took it would fall short.
    TransferHarness engine([&](DownloadManager&, TransferOptions& options) {
      options.speedLimits[static_cast<int>(c.mode)] = limit;
      options.speedLimits[static_cast<int>(other)] = SpeedLimitOfSetting(100);
    });
    ResultLog results;
    engine.Run([&](DownloadManager& m) {
      m.SetContentHosts({server_->BaseUrl("good")});
      m.CancelAll(c.mode);
      for (int i = 0; i < c.files; ++i) {
        m.FetchFromContent(
            "files/small.bin", engine.dir().Sub("update/f" + std::to_string(i)), Md5Of(small_),
            3 << 20, results.Callback(),
            [&engine](int, double speed) { engine.manager().AddSpeedSample(speed); }, i);
      }
      m.StartBatch(int64_t{c.files} * (3 << 20));
      return 0;
    });
    struct Sample {
      int64_t bytes = 0;
      int64_t us = 0;
      size_t running = 0;
    };
    // Bytes and time are read together on the worker thread, so a slow test thread cannot
    // stretch the window.
    auto sample = [&] {
      return engine.Run([](DownloadManager& m) {
        return Sample{m.DownloadedBytes(), platform::MonotonicMicros(),
                      m.Transfers().RunningTasks().size()};
      });
    };
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const Sample before = sample();
    std::this_thread::sleep_for(std::chrono::seconds(c.seconds));
    const Sample after = sample();
    EXPECT_EQ(before.running, static_cast<size_t>(c.files));
    EXPECT_EQ(after.running, static_cast<size_t>(c.files));
    const double rate = static_cast<double>(after.bytes - before.bytes) * 1e6 /
                        static_cast<double>(after.us - before.us);
    EXPECT_LE(rate, static_cast<double>(limit) * 1.1);
    EXPECT_GE(rate, static_cast<double>(limit) * 0.6);
    // The speed shown never claims more than the limit lets through.
    int speeds = 0;
    for (const TransferEvent& e : engine.events().Events()) {
      if (e.kind != "speed") continue;
      ++speeds;
      EXPECT_LE(e.second, limit);
    }
    EXPECT_GT(speeds, 0);
    // A change of the other mode's limit leaves the running transfers alone; lifting this
    // mode's limit frees them.
    engine.Run([&](DownloadManager& m) {
      m.SetSpeedLimit(other, SpeedLimitOfSetting(50));
      return 0;
    });
    EXPECT_EQ(engine.Run([](DownloadManager& m) { return m.Transfers().CapLimit(); }), limit);
    engine.Run([&](DownloadManager& m) {
      m.SetSpeedLimit(c.mode, 0);
      return 0;
    });
    ASSERT_TRUE(results.WaitFor(static_cast<size_t>(c.files), 20000));
    for (const FileResult& r : results.Results()) EXPECT_EQ(r.code, 0) << r.message;
  }
}

TEST_F(DownloadTransferTest, TryUnder1KiBPerSecondFailsUnlessTheSpeedCapHoldsItBack) {
  {
    TransferHarness engine(
        [](DownloadManager&, TransferOptions& options) { options.slowWindowMs = 1000; });
    ResultLog results;
    const std::string path = engine.dir().Sub("update/small.bin");
    Queue(engine, results, {server_->BaseUrl("trickle"), server_->BaseUrl("good")},
          "files/small.bin", path, Md5Of(small_), 3 << 20, 1);
    ASSERT_TRUE(results.WaitFor(1));
    EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
    EXPECT_EQ(FileMd5(path), Md5Of(small_));
    const auto trickled = Gets("trickle", "/files/small.bin");
    ASSERT_EQ(trickled.size(), 1u) << engine.Trace();
    // The good host sent only what the trickle had not.
    const auto fetched = Gets("good", "/files/small.bin");
    ASSERT_EQ(fetched.size(), 1u);
    EXPECT_NE(fetched[0].range, "bytes=0-3145727");
  }
  server_->ClearAccessLogs();
  {
    // 800 bytes per second: the cap, not the host, keeps this part under the threshold.
    TransferHarness engine([](DownloadManager&, TransferOptions& options) {
      options.slowWindowMs = 1000;
      options.speedLimits[0] = 800;
    });
    ResultLog results;
    Queue(engine, results, {server_->BaseUrl("good")}, "files/small.bin",
          engine.dir().Sub("update/small.bin"), Md5Of(small_), 3 << 20, 1);
    for (int i = 0; i < 40; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      const auto tries = engine.Run([](DownloadManager& m) {
        return m.Transfers().RunningTasks().size() == 1 ? m.Transfers().RunningTasks()[0]->tryIndex
                                                        : -1;
      });
      ASSERT_EQ(tries, 0) << "after " << (i + 1) * 100 << " ms";
    }
    EXPECT_TRUE(results.Results().empty());
  }
}

// The slow-try rule at the minute the program uses: the trickling host's try ends, and the
// part goes on from the next host with what the trickle had not sent.
TEST_F(DownloadTransferTest, TryUnder1KiBPerSecondFailsAfterTheRealMinute) {
  TransferHarness engine;
  ResultLog results;
  const std::string path = engine.dir().Sub("update/small.bin");
  Queue(engine, results, {server_->BaseUrl("trickle"), server_->BaseUrl("good")}, "files/small.bin",
        path, Md5Of(small_), 3 << 20, 1);
  ASSERT_TRUE(results.WaitFor(1, 150000));
  EXPECT_EQ(results.Results()[0].code, 0) << results.Results()[0].message;
  EXPECT_EQ(FileMd5(path), Md5Of(small_));
  ASSERT_EQ(Gets("trickle", "/files/small.bin").size(), 1u) << engine.Trace();
  const auto fetched = Gets("good", "/files/small.bin");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_NE(fetched[0].range, "bytes=0-3145727");
}

TEST_F(DownloadTransferTest, CancelKeepsResumeFilesAndCallsNoCallback) {
  TransferHarness engine;
  ResultLog results;
  const std::string path = engine.dir().Sub("update/small.bin");
  Queue(engine, results, {server_->BaseUrl("slow")}, "files/small.bin", path, Md5Of(small_),
        3 << 20);
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  engine.Run([](DownloadManager& m) {
    m.CancelAll(DownloadMode::PreDownload);
    return 0;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_TRUE(results.Results().empty());
  EXPECT_TRUE(CheckResumeMd5(path, Md5Of(small_)));
  std::vector<PartEntry> parts;
  ASSERT_TRUE(LoadResumeInfo(path, Md5Of(small_), 3 << 20, parts));
  ASSERT_EQ(parts.size(), 1u);
  EXPECT_GT(parts[0].begin, 0);
}

}  // namespace
}  // namespace testing_support
