#include "Launcher/core/file_copy.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "Launcher/core/file_ops.h"
#include "Platform/base/fd_io.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;
namespace fs = std::filesystem;

// Runs f in a child process that is killed after 20 s, so an open that waits for ever fails
// the test instead of hanging it. f's result (0..255) or -1 when the child was killed.
int InChild(const std::function<int()>& f) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::alarm(20);
    ::_exit(f());
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(FileCopyTest, CopiesOverTheTargetWithTheSourceBits) {
  TempDir dir;
  WriteFile(dir.Sub("tool"), "#!/bin/sh\n");
  ASSERT_EQ(::chmod(dir.Sub("tool").c_str(), 0640), 0);
  WriteFile(dir.Sub("target"), "old");
  EXPECT_EQ(CopyFileReplacing(dir.Sub("tool"), dir.Sub("target"), true), 0);
  EXPECT_EQ(ReadFile(dir.Sub("target")), "#!/bin/sh\n");
  EXPECT_EQ(fs::status(dir.Sub("target")).permissions(), fs::perms(0750));
  EXPECT_EQ(CopyFileReplacing(dir.Sub("missing"), dir.Sub("target")), 2);
}

TEST(FileCopyTest, OnlyRegularFilesAreReadAndNothingWaitsForAWriter) {
  TempDir dir;
  const std::string fifo = dir.Sub("fifo");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(dir.Sub("folder"));
  WriteFile(dir.Sub("file"), "content");
  fs::create_symlink(dir.Sub("file"), dir.Sub("link"));
  WriteFile(dir.Sub("target"), "old");

  const std::string special[] = {fifo, dir.Sub("folder"), "/dev/null"};
  for (const std::string& source : special) {
    SCOPED_TRACE(source);
    EXPECT_EQ(InChild([&] { return IsReadableRegularFile(source) ? 1 : 0; }), 0);
    EXPECT_EQ(InChild([&] {
                GrantRunBit(source, true);
                return 0;
              }),
              0);
  }
  // Copies never follow a link at their source either; all are refused as Windows refuses
  // to copy a folder: access denied, the target as it was.
  for (const std::string& source : {special[0], special[1], special[2], dir.Sub("link")}) {
    SCOPED_TRACE(source);
    EXPECT_EQ(InChild([&] { return CopyFileReplacing(source, dir.Sub("target")); }), 5);
    EXPECT_EQ(ReadFile(dir.Sub("target")), "old");
  }
  EXPECT_TRUE(IsReadableRegularFile(dir.Sub("link")));

  // A regular file is read the normal, blocking way.
  const int fd = platform::OpenRegularFileForReading(dir.Sub("file"));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0);
  ::close(fd);
  EXPECT_EQ(platform::OpenRegularFileForReading(dir.Sub("link"), false), -1);
  EXPECT_EQ(errno, ELOOP);
  EXPECT_EQ(platform::OpenRegularFileForReading(dir.Sub("folder")), -1);
  EXPECT_EQ(errno, EISDIR);
}

}  // namespace
