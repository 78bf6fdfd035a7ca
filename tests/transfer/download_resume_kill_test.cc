// A download killed with SIGKILL and started again fetches only the ranges its resume file
// lists, and the file comes out right.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "Launcher/engine/transfer/resume_info.h"
#include "support/nginx_server.h"
#include "transfer/download_harness.h"

using namespace ktn;

// Starts the ktn-fetch program as a child process against a throttled local nginx host and polls
// the resume file beside its output until all four parts have moved. It then kills the child and
// reads the resume file again. The entries found there become the Range headers expected of a
// second run with the same arguments, and the server's access log shows what that run really asked
// for.
extern char** environ;

namespace testing_support {
namespace {

constexpr int kSize = 4 * kPartSize;  // four parts

// Returns the child's pid, or -1 if it could not be spawned; the caller has to reap it with
// waitpid. The argv pointers borrow from args, which must stay alive during the call. args[0] is
// used as the program's path, without a PATH search.
pid_t StartFetch(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

TEST(DownloadResumeKillTest, RestartAfterSigkillFetchesOnlyTheMissingRanges) {
  NginxServer server;
  // Slow enough to be caught halfway, also in the sanitizer build: four parts at 3 MB/s each.
  server.AddHost({"slow", "", "limit_rate 3m;"});
  const std::string bytes = RandomBytes(kSize, 7);
  WriteFile(server.ReleaseFolder() + "/game/data.bin", bytes);
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;

  TempDir work;
  ScopedWorkingFolder folder(work.path());
  const std::string out = work.Sub("update");
  const std::string path = out + "/game/data.bin";
  const std::string spec = "game/data.bin:" + std::to_string(kSize) + ":" + Md5Of(bytes);
  const std::vector<std::string> args = {std::string(KTN_BIN_DIR) + "/ktn-fetch",
                                         "--out",
                                         out,
                                         "--host",
                                         server.BaseUrl("slow"),
                                         spec};

  const pid_t first = StartFetch(args);
  ASSERT_GT(first, 0);
  // Wait until every part has saved progress, then kill without warning.
  std::vector<PartEntry> saved;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (std::chrono::steady_clock::now() < until) {
    saved.clear();
    std::string text = ReadFile(path + ".cfg");
    if (!text.empty() && CheckResumeMd5(path, Md5Of(bytes))) {
      std::vector<PartEntry> parts;
      // Read without the loader's clean-up: the copy is parsed as it stands, beside a file
      // of the whole length.
      WriteFile(work.Sub("copy.bin"), "");
      ASSERT_EQ(truncate(work.Sub("copy.bin").c_str(), kSize), 0);
      WriteFile(work.Sub("copy.bin.cfg"), text);
      if (LoadResumeInfo(work.Sub("copy.bin"), Md5Of(bytes), kSize, parts) && parts.size() == 4 &&
          std::all_of(parts.begin(), parts.end(),
                      [](const PartEntry& p) { return p.begin > p.index * kPartSize; })) {
        break;
      }
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  kill(first, SIGKILL);
  int status = 0;
  waitpid(first, &status, 0);
  ASSERT_TRUE(WIFSIGNALED(status));

  const std::string savedText = ReadFile(path + ".cfg");
  ASSERT_TRUE(LoadResumeInfo(path, Md5Of(bytes), kSize, saved))
      << "resume file after the kill: " << savedText;
  ASSERT_EQ(saved.size(), 4u);
  server.ClearAccessLogs();

  const pid_t second = StartFetch(args);
  ASSERT_GT(second, 0);
  waitpid(second, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(FileMd5(path), Md5Of(bytes));
  EXPECT_FALSE(ReadFile(path + ".cfg").size() > 0);

  std::vector<std::string> expected, asked;
  for (const PartEntry& p : saved) {
    expected.push_back("bytes=" + std::to_string(p.begin) + "-" + std::to_string(p.end));
  }
  for (const AccessEntry& e : server.AccessLog("slow")) asked.push_back(e.range);
  std::sort(expected.begin(), expected.end());
  std::sort(asked.begin(), asked.end());
  EXPECT_EQ(asked, expected);
}

}  // namespace
}  // namespace testing_support
