#include "Platform/system/process.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "Platform/base/error_codes.h"
#include "support/temp_dir.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;

const std::string kGame = std::string(KTN_BIN_DIR) + "/ZORV.exe";

// Polls every 10 ms and returns false if the process outlives the timeout, so a hung child fails
// the test rather than stalling it.
bool WaitUntilEnded(int pid, int timeoutMs = 10000) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (platform::IsProcessRunning(pid)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The stand-in game records its working folder and its arguments and, with no display and
// an exit time of 0, ends at once.
class ProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    unsetenv("DISPLAY");
    setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1);
    setenv("KTN_GAME_RECORD", record_.c_str(), 1);
    setenv("KTN_GAME_EXIT_AFTER_MS", "0", 1);
  }
  void TearDown() override {
    unsetenv("KTN_GAME_RECORD");
    unsetenv("KTN_GAME_EXIT_AFTER_MS");
    unsetenv("XDG_RUNTIME_DIR");
  }

  TempDir dir_;
  // Must stay declared after dir_, because members are initialised in declaration order and this
  // one uses dir_.
  std::string record_ = dir_.Sub("record.txt");
};

TEST_F(ProcessTest, ArgumentsReachTheChildVerbatimInItsWorkingFolder) {
  std::filesystem::create_directories(dir_.Sub("work folder"));
  // Each of these would be split, expanded, unquoted or dropped if the command passed through a
  // shell. The empty string must still arrive as an argument of its own.
  const std::vector<std::string> arguments = {
      "a b", "\"quoted\"", "$HOME", "", "semi;colon && echo x", "back\\slash", "*", "'single'"};
  int pid = -1;
  ASSERT_EQ(0, platform::StartProcess(kGame, arguments, dir_.Sub("work folder"), &pid));
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(WaitUntilEnded(pid));

  // The first recorded argument is the program path exactly as given to StartProcess.
  std::string expected = "folder " + dir_.Sub("work folder") + "\narg " + kGame + "\n";
  for (const std::string& argument : arguments) expected += "arg " + argument + "\n";
  EXPECT_EQ(expected, ReadFile(record_));
}

TEST_F(ProcessTest, RelativeProgramIsTakenFromTheCallersFolder) {
  testing_support::ScopedWorkingFolder inBin(KTN_BIN_DIR);
  int pid = -1;
  // The child's working folder is dir_, which does not contain ZORV.exe, so the path has to be
  // resolved against the caller's folder. The child still sees the short name as its first
  // argument.
  ASSERT_EQ(0, platform::StartProcess("ZORV.exe", {"x"}, dir_.path(), &pid));
  ASSERT_TRUE(WaitUntilEnded(pid));
  EXPECT_EQ("folder " + dir_.path() + "\narg ZORV.exe\narg x\n", ReadFile(record_));
}

TEST_F(ProcessTest, NoDescriptorIsInheritedAndTheChildIsReaped) {
  int leaked = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Two more descriptors without close-on-exec, which the child must not receive either.
  int pipeFds[2];
  ASSERT_EQ(0, pipe(pipeFds));
  ASSERT_GE(leaked, 0);

  int pid = -1;
  ASSERT_EQ(0, platform::StartProcess("/bin/sleep", {"30"}, "", &pid));
  // The program may hold a file open for a moment while it starts; an inherited
  // descriptor stays for good.
  const std::set<std::string> standard{"0", "1", "2"};
  std::set<std::string> fds;
  // Allows about two seconds: up to 200 looks, with 10 ms before each one but the first.
  for (int i = 0; i < 200 && fds != standard; ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    fds.clear();
    for (const auto& entry :
         std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd"))
      fds.insert(entry.path().filename().string());
  }
  EXPECT_EQ(standard, fds);
  EXPECT_TRUE(platform::IsProcessRunning(pid));

  kill(pid, SIGTERM);
  ASSERT_TRUE(WaitUntilEnded(pid));
  // Reaped: no zombie is left under the id.
  EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(pid)));
  close(leaked);
  close(pipeFds[0]);
  close(pipeFds[1]);
}

TEST_F(ProcessTest, FailuresAreReportedAndStartNothing) {
  TempDir files;
  testing_support::WriteFile(files.Sub("plain.txt"), "not a program");
  // A missing program and a missing working folder give the same error, while an existing file
  // that cannot be executed gives access denied.
  struct Case {
    std::string path, folder;
    int error;
  } cases[] = {
      {"", "", platform::kErrorFileNotFound},
      {files.Sub("missing.exe"), "", platform::kErrorFileNotFound},
      {files.Sub("plain.txt"), "", platform::kErrorAccessDenied},
      {kGame, files.Sub("no such folder"), platform::kErrorFileNotFound},
  };
  for (const Case& c : cases) {
    // A value other than -1, so the check below proves that a failed start overwrites it.
    int pid = 123;
    EXPECT_EQ(c.error, platform::StartProcess(c.path, {}, c.folder, &pid)) << c.path;
    EXPECT_EQ(-1, pid) << c.path;
  }
  // Only the last case names a program able to write the record; its absence shows the game did
  // not run in some other folder instead.
  EXPECT_FALSE(std::filesystem::exists(record_));
}

}  // namespace
