// The file transfers served from memory, which the engine's state tests fetch through, beside
// the ranged transfers over HTTPS to nginx: each case ends the same on both, with the same
// code, file, resume file and fetches of the same ranges.
#include "support/memory_file_transfers.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "support/just_booted.h"
#include "support/memory_transport.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"

using namespace ktn;

namespace {

using testing_support::AccessEntry;
using testing_support::Bytes;
using testing_support::Md5Of;
using testing_support::MemoryFetch;
using testing_support::MemoryFileTransfers;
using testing_support::MemoryTransport;
using testing_support::NginxServer;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

// Both sides serve these same 5000 bytes, so the files they leave can be compared byte for byte.
// The offsets in the cases, such as 3000 to 4999, count within them.
const std::string kContent = Bytes(5000, 1);

// What one run leaves behind, gathered the same way for both kinds of transfer so that two of
// these can be compared field by field.
struct Outcome {
  // Starts at a value other than 0, so a run whose callback never came is not taken for a success.
  int code = 1;
  std::string message;
  bool exists = false;
  std::string file;
  bool resumeFile = false;
  // The Range headers of the good host's requests for the file.
  std::vector<std::string> ranges;
};

// One row of input with what is expected of it. The code, message prefix and fetch count are
// checked against both runs, not just one.
struct Case {
  const char* label;
  std::vector<std::string> hosts;  // "good" or "refused"
  std::string url;
  std::string md5;
  int size;
  int tries;
  // At the path before the fetch: a file, and its resume file.
  std::string onDisk;
  std::string resume;
  bool pausedFirst;
  int code;
  // Only the start of the message is compared; an empty prefix accepts any message.
  std::string messagePrefix;
  int fetches;
};

// One nginx serves the whole suite, so its access log outlives a single case and has to be cleared
// before each.
class MemoryFileTransfersTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    server_ = new NginxServer();
    server_->AddHost({"good", "", ""});
    WriteFile(server_->ReleaseFolder() + "/files/a.bin", kContent);
    // Holds only the first 1000 bytes, so a case that asks for 5000 runs out of content partway.
    WriteFile(server_->ReleaseFolder() + "/files/short.bin", kContent.substr(0, 1000));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  static void TearDownTestSuite() { delete server_; }
  void SetUp() override { testing_support::StartClockJustBooted(); }

  // Fetches the case's file with m, stepping it until the result; ranges lists the Range
  // headers of the good host's requests for the file.
  static Outcome Run(const Case& c, DownloadManager& m, const std::vector<std::string>& hosts,
                     const std::string& path,
                     const std::function<std::vector<std::string>()>& ranges) {
    if (!c.onDisk.empty()) WriteFile(path, c.onDisk);
    if (!c.resume.empty()) WriteFile(path + ".cfg", c.resume);
    Outcome out;
    std::optional<std::pair<int, std::string>> result;
    m.SetContentHosts(hosts);
    m.SetTriesPerHost(c.tries);
    if (c.pausedFirst) m.PauseAll();
    // The callback stores into a local of this function, which is why the stepping below must go
    // on until the result is there.
    m.FetchFromContent(
        c.url, path, c.md5, c.size,
        [&](int, int code, std::string, std::string message) { result.emplace(code, message); },
        nullptr, 1);
    // Twenty steps while paused must bring neither a result nor a request to the good host; only
    // then is the transfer let go, and it must end like an unpaused one.
    if (c.pausedFirst) {
      for (int i = 0; i < 20; ++i) m.Step();
      EXPECT_FALSE(result.has_value());
      EXPECT_TRUE(ranges().empty());
      m.ResumeAll();
    }
    // The deadline keeps a stuck transfer from hanging the test. When it passes, the check below
    // fails and the code stays 1.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!result && std::chrono::steady_clock::now() < end) m.Step();
    EXPECT_TRUE(result.has_value());
    if (result) std::tie(out.code, out.message) = *result;
    out.exists = IsRegularFile(path);
    if (out.exists) out.file = ReadFile(path);
    out.resumeFile = IsRegularFile(path + ".cfg");
    // Asked for after the result, so the requests of all the tries are included.
    out.ranges = ranges();
    return out;
  }

  static NginxServer* server_;
};

NginxServer* MemoryFileTransfersTest::server_ = nullptr;

TEST_F(MemoryFileTransfersTest, EndsAsTheRangedTransfersEnd) {
  const std::string md5 = Md5Of(kContent);
  // Already of the full 5000 bytes, but the last 2000 are zeros. The final comparison with the
  // content passes only if that tail was really fetched and written.
  const std::string half = kContent.substr(0, 3000) + std::string(2000, '\0');
  // Both ends are inclusive: 3000 to 4999 is the 2000 bytes still to fetch, matching the zeros in
  // the half file.
  const std::string resume =
      R"({"infoList":[{"begin":3000,"end":4999,"index":0}],"md5":")" + md5 + R"("})";
  // Fetches count requests to the good host alone, so a refused host adds none: refused then good
  // gives 1, while a wrong MD5 with three tries gives 3. For the short file, one try gets 1000 of
  // 5000 bytes and reports 1000-4999 as left. With more tries the next request starts at 1000,
  // past the end of the served file, hence the 416.
  const Case cases[] = {
      {"whole, with its MD5", {"good"}, "files/a.bin", md5, 5000, 3, "", "", false, 0, "", 1},
      {"whole, without an MD5", {"good"}, "files/a.bin", "", 5000, 3, "", "", false, 0, "", 1},
      {"held while paused", {"good"}, "files/a.bin", md5, 5000, 3, "", "", true, 0, "", 1},
      {"the MD5 of other content",
       {"good"},
       "files/a.bin",
       Md5Of("other"),
       5000,
       3,
       "",
       "",
       false,
       DownloadResult::Md5Mismatch,
       "check md5 error",
       3},
      {"missing",
       {"good"},
       "files/none.bin",
       md5,
       5000,
       3,
       "",
       "",
       false,
       DownloadResult::TransferFailed,
       "0,404",
       3},
      {"refused, then good",
       {"refused", "good"},
       "files/a.bin",
       md5,
       5000,
       3,
       "",
       "",
       false,
       0,
       "",
       1},
      {"every host refuses",
       {"refused", "refused"},
       "files/a.bin",
       md5,
       5000,
       3,
       "",
       "",
       false,
       DownloadResult::TransferFailed,
       "7,0,",
       0},
      {"no host",
       {},
       "files/a.bin",
       md5,
       5000,
       3,
       "",
       "",
       false,
       DownloadResult::NoHost,
       "DownloadFile URL is empty",
       0},
      {"shorter, one try",
       {"good"},
       "files/short.bin",
       "",
       5000,
       1,
       "",
       "",
       false,
       DownloadResult::NoHost,
       "incomplete:1000-4999",
       1},
      {"shorter, retried from where it stopped",
       {"good"},
       "files/short.bin",
       "",
       5000,
       3,
       "",
       "",
       false,
       DownloadResult::TransferFailed,
       "0,416",
       3},
      {"empty", {"good"}, "files/a.bin", "", 0, 3, "", "", false, 0, "", 0},
      {"already complete", {"good"}, "files/a.bin", md5, 5000, 3, kContent, "", false, 0, "", 0},
      {"resumed from its resume file",
       {"good"},
       "files/a.bin",
       md5,
       5000,
       3,
       half,
       resume,
       false,
       0,
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    TempDir dir;
    // The folders of the path do not exist yet.
    const std::string realPath = dir.Sub("real/update/x/a.bin");
    // Each run has its own folder, so neither finds the file or resume file the other left.
    const std::string memoryPath = dir.Sub("memory/update/x/a.bin");
    if (!c.onDisk.empty()) {
      CreateDirectories(dir.Sub("real/update/x"));
      CreateDirectories(dir.Sub("memory/update/x"));
    }
    TransferOptions options;
    options.connectTimeoutMs = 5000;
    const std::string refused = NginxServer::RefusedUrl();
    std::vector<std::string> hosts;
    for (const std::string& h : c.hosts)
      hosts.push_back(h == "good" ? server_->BaseUrl("good") : refused);

    // Without this, requests for the same file from earlier cases would be counted in this one.
    server_->ClearAccessLogs();
    DownloadManager real;
    real.Init(options);
    const Outcome fromReal = Run(c, real, hosts, realPath, [&] {
      std::vector<std::string> ranges;
      for (const AccessEntry& e : server_->AccessLog("good")) {
        // The logged address starts with a slash and the case's does not.
        if (e.uri == "/" + c.url) ranges.push_back(e.range);
      }
      return ranges;
    });
    real.Shutdown();

    MemoryTransport store;
    // Served under nginx's own addresses, so one list of hosts works for both runs. The missing
    // file is left out here just as it is on nginx.
    store.Serve(server_->BaseUrl("good") + "files/a.bin", kContent);
    store.Serve(server_->BaseUrl("good") + "files/short.bin", kContent.substr(0, 1000));
    store.FailHost(refused);
    DownloadManager memory;
    // Built from the manager's own transfer parts, so the manager has to exist first. The
    // transport and the file transfers are then set before Init, and both outlive Shutdown.
    MemoryFileTransfers files(store, memory.TransferParts());
    memory.SetTransport(&store);
    memory.SetFileTransfers(&files);
    memory.Init(options);
    const Outcome fromMemory = Run(c, memory, hosts, memoryPath, [&] {
      std::vector<std::string> ranges;
      for (const MemoryFetch& f : files.Fetches(server_->BaseUrl("good") + c.url)) {
        // The recorded range lacks the unit that the Range header in nginx's log carries, so it is
        // added to make the two lists comparable.
        ranges.push_back("bytes=" + f.range);
      }
      return ranges;
    });
    memory.Shutdown();

    for (const Outcome* o : {&fromReal, &fromMemory}) {
      SCOPED_TRACE(o == &fromReal ? "ranged transfers" : "memory");
      EXPECT_EQ(o->code, c.code) << o->message;
      EXPECT_EQ(o->message.substr(0, c.messagePrefix.size()), c.messagePrefix) << o->message;
      EXPECT_EQ(o->ranges.size(), static_cast<size_t>(c.fetches));
      if (c.code == 0) {
        // For size 0 a missing file passes too, since its content is read as empty; whether it
        // exists is compared between the runs below.
        EXPECT_TRUE(o->file == (c.size == 0 ? "" : kContent));
      }
    }
    // The table does not say what a failed transfer leaves on disk, so here the real run sets the
    // expectation for the file, the resume file and the order of the ranges.
    EXPECT_EQ(fromMemory.exists, fromReal.exists);
    EXPECT_TRUE(fromMemory.file == fromReal.file);
    EXPECT_EQ(fromMemory.resumeFile, fromReal.resumeFile);
    EXPECT_EQ(fromMemory.ranges, fromReal.ranges);
  }
}

}  // namespace
