#include "Platform/system/named_lock.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "support/temp_dir.h"

namespace {

using platform::IsNamedLockHeld;
using platform::kErrorAlreadyExists;
using platform::NamedLock;

// Tries the lock in a child process; its exit code is the result of TryAcquire (0 or 183).
int TryInOtherProcess(const std::string& name) {
  pid_t pid = fork();
  if (pid == 0) {
    std::unique_ptr<NamedLock> lock;
    // _exit ends the child without running destructors or the test framework's exit handlers. The
    // code 183 fits in the 8 bits an exit status keeps. A child ended by a signal is reported as
    // -1 below.
    _exit(NamedLock::TryAcquire(name, &lock) % 256);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class NamedLockTest : public ::testing::Test {
 protected:
  void SetUp() override { setenv("XDG_RUNTIME_DIR", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("XDG_RUNTIME_DIR"); }
  testing_support::TempDir dir_;
};

TEST_F(NamedLockTest, SecondLockerFailsWhileTheFirstHolds) {
  std::unique_ptr<NamedLock> first;
  ASSERT_EQ(0, NamedLock::TryAcquire(platform::kLauncherInstanceLock, &first));
  ASSERT_TRUE(first);
  EXPECT_TRUE(std::filesystem::exists(dir_.Sub("_KTN_LAUNCHER_KOREA.lock")));
  EXPECT_EQ(kErrorAlreadyExists, TryInOtherProcess(platform::kLauncherInstanceLock));
  EXPECT_TRUE(IsNamedLockHeld(platform::kLauncherInstanceLock));
  // Another name is independent.
  EXPECT_EQ(0, TryInOtherProcess(platform::kGameInstanceLock));

  // Destroying the object is what releases the lock; there is no separate unlock call here.
  first.reset();
  EXPECT_FALSE(IsNamedLockHeld(platform::kLauncherInstanceLock));
  EXPECT_EQ(0, TryInOtherProcess(platform::kLauncherInstanceLock));
}

TEST_F(NamedLockTest, KilledHolderLeavesTheLockFree) {
  // The holder writes one byte once its attempt is over, so the parent's read waits until the lock
  // is really taken, with no sleep needed.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  pid_t holder = fork();
  if (holder == 0) {
    std::unique_ptr<NamedLock> lock;
    char ok = NamedLock::TryAcquire(platform::kGameInstanceLock, &lock) == 0 ? '1' : '0';
    if (write(ready[1], &ok, 1) != 1) _exit(1);
    // Keeps the lock held until the parent kills this process.
    pause();
    _exit(0);
  }
  // With the parent's write end closed, a holder that dies early makes the read return 0 instead
  // of blocking forever.
  close(ready[1]);
  char ok = 0;
  ASSERT_EQ(1, read(ready[0], &ok, 1));
  close(ready[0]);
  ASSERT_EQ('1', ok);

  EXPECT_TRUE(IsNamedLockHeld(platform::kGameInstanceLock));
  std::unique_ptr<NamedLock> lock;
  EXPECT_EQ(kErrorAlreadyExists, NamedLock::TryAcquire(platform::kGameInstanceLock, &lock));
  EXPECT_FALSE(lock);

  kill(holder, SIGKILL);
  // kill only sends the signal. Waiting for the holder's end ensures its descriptors are closed
  // before the lock is probed.
  waitpid(holder, nullptr, 0);
  EXPECT_FALSE(IsNamedLockHeld(platform::kGameInstanceLock));
  EXPECT_EQ(0, NamedLock::TryAcquire(platform::kGameInstanceLock, &lock));
  EXPECT_TRUE(lock);
}

TEST_F(NamedLockTest, StandInGameDoesNotRunWhileAnotherGameHoldsTheLock) {
  std::unique_ptr<NamedLock> running;
  ASSERT_EQ(0, NamedLock::TryAcquire(platform::kGameInstanceLock, &running));
  std::string record = dir_.Sub("record.txt");
  std::string command = "env -u DISPLAY XDG_RUNTIME_DIR='" + dir_.path() + "' KTN_GAME_RECORD='" +
                        record + "' KTN_GAME_EXIT_AFTER_MS=0 '" + KTN_BIN_DIR + "/ZORV.exe' 2>&1";
  int code = -1;
  testing_support::RunCommand(command, &code);
  // Exit code 2 with no record file shows that the game tries the lock before it records anything.
  EXPECT_EQ(2, code);
  EXPECT_FALSE(std::filesystem::exists(record));

  // The same command now succeeds, so the held lock was the only reason for the refusal.
  running.reset();
  testing_support::RunCommand(command, &code);
  EXPECT_EQ(0, code);
  EXPECT_TRUE(std::filesystem::exists(record));
  EXPECT_FALSE(IsNamedLockHeld(platform::kGameInstanceLock));
}

TEST_F(NamedLockTest, ProbeCreatesNothing) {
  EXPECT_FALSE(IsNamedLockHeld(platform::kGameInstanceLock));
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(NamedLockTest, NamesThatAreNotPlainFileNamesAreRefused) {
  // Empty names, dot names and names with a slash cannot be a file directly inside the lock
  // folder. The probe answers false for them instead of failing.
  for (const char* name : {"", ".", "..", "../escape", "a/b"}) {
    std::unique_ptr<NamedLock> lock;
    EXPECT_EQ(platform::kErrorInvalidName, NamedLock::TryAcquire(name, &lock)) << name;
    EXPECT_FALSE(IsNamedLockHeld(name)) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir_.path()));
}

TEST_F(NamedLockTest, WithoutRuntimeFolderAPrivateFolderServes) {
  unsetenv("XDG_RUNTIME_DIR");
  std::string folder = platform::LockFolder();
  ASSERT_FALSE(folder.empty());
  struct stat info;
  // lstat does not follow links, so a symbolic link in place of the folder would fail the
  // directory check.
  ASSERT_EQ(0, lstat(folder.c_str(), &info));
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(getuid(), info.st_uid);
  EXPECT_EQ(0700u, info.st_mode & 0777);
}

}  // namespace
