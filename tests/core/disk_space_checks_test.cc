#include "Launcher/core/disk_space_checks.h"

#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <future>
#include <mutex>
#include <vector>

#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/thread_ids.h"
#include "Platform/base/thread.h"
#include "Platform/system/mount_point.h"
#include "support/recording_window_port.h"
#include "support/temp_dir.h"
#include "support/thread_run.h"

using namespace ktn;

namespace {

using testing_support::RecordingWindowPort;
using testing_support::TempDir;

// The injected free-space query: the launcher's own file and everything else (the game
// folder) can each be given a free byte count or a failure.
struct FakeDisks {
  // FakeQuery, SetUp and Queried hold this while they use the other fields.
  std::mutex mutex;
  bool gameFails = false, launcherFails = false;
  uint64_t gameFree = 0, launcherFree = 0;
  // Paths in the order they were asked for, which shows when a check stopped before its second
  // drive.
  std::vector<std::string> queried;
};
FakeDisks g_disks;

// The path is recorded before a failure is returned, so failed queries count in Queried() too. A
// failure leaves total and free unset.
bool FakeQuery(const std::string& path, uint64_t& total, uint64_t& free) {
  std::lock_guard<std::mutex> lock(g_disks.mutex);
  g_disks.queried.push_back(path);
  bool launcher = path == GetLauncherModulePath();
  if (launcher ? g_disks.launcherFails : g_disks.gameFails) return false;
  total = 1ull << 40;
  free = launcher ? g_disks.launcherFree : g_disks.gameFree;
  return true;
}

class DiskSpaceChecksTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_.Start();
    {
      std::lock_guard<std::mutex> lock(g_disks.mutex);
      g_disks.gameFails = g_disks.launcherFails = false;
      g_disks.gameFree = g_disks.launcherFree = 8ull << 30;
      g_disks.queried.clear();
    }
    SetDiskFreeQuery(&FakeQuery);
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = game_.path(); });
    GetLanguageTable().LoadMemory(
        "STRING_ERROR_NEED_DISKSPACE_R=Drive {p1} needs {p2} free ({p2}).\n"
        "STRING_ERROR_NEED_DISKSPACE=At least %ls must be free (%ls).\n");
  }
  void TearDown() override {
    main_.Stop();
    SetDiskFreeQuery(nullptr);
    GetLanguageTable().Clear();
  }
  std::vector<std::string> Queried() {
    std::lock_guard<std::mutex> lock(g_disks.mutex);
    return g_disks.queried;
  }
  // Lets every closure posted to Main so far run.
  void DrainMain() {
    testing_support::RunOn(ThreadId::Main, [] {});
  }

  TempDir game_;
  // The test's own context, whose box flags the port sets.
  LauncherContext context_;
  RecordingWindowPort port_{context_};
  // Declared last and so destroyed first, while the port and the folder still exist.
  platform::FrameworkThread main_{static_cast<int>(ThreadId::Main)};
};

TEST_F(DiskSpaceChecksTest, ExactlyTheThresholdPasses) {
  g_disks.gameFree = kRequiredFreeBytes;
  EXPECT_TRUE(CheckDiskSpace(game_.path(), "text", "STRING_CANCEL", "STRING_DOWNLOAD_CONTINUE",
                             [](int) { ADD_FAILURE() << "no box, no answer"; }));
  g_disks.gameFree = kRequiredFreeBytes - 1;
  EXPECT_FALSE(
      CheckDiskSpace(game_.path(), "text", "STRING_CANCEL", "STRING_DOWNLOAD_CONTINUE", nullptr));
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  DrainMain();
  auto boxes = port_.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].titleKey, "STRING_ERROR_NOTICE");
  EXPECT_EQ(boxes[0].contentKey, "");
  EXPECT_EQ(boxes[0].contentText, "text");
  EXPECT_EQ(boxes[0].noKey, "STRING_CANCEL");
  EXPECT_EQ(boxes[0].yesKey, "STRING_DOWNLOAD_CONTINUE");
  EXPECT_FALSE(boxes[0].swapButtons);
  EXPECT_FALSE(context_.flags.messageBoxOpen);
}

TEST_F(DiskSpaceChecksTest, LowGameDriveAsksOnceAndTheAnswerReachesTheContinuation) {
  g_disks.gameFree = g_disks.launcherFree = 3ull << 30;
  port_.SetMessageBoxAnswer(1);
  std::promise<int> answer;
  std::atomic<int> answerThread{-2};
  EXPECT_FALSE(context_.CheckDiskSpaceBeforeUpdate([&](int value) {
    answerThread = platform::CurrentThreadId();
    answer.set_value(value);
  }));
  auto future = answer.get_future();
  ASSERT_EQ(future.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  EXPECT_EQ(future.get(), 1);
  EXPECT_EQ(answerThread, static_cast<int>(ThreadId::Main));
  DrainMain();

  auto boxes = port_.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  std::string drive = platform::MountPointOf(game_.path());
  ASSERT_FALSE(drive.empty());
  EXPECT_EQ(boxes[0].contentText, "Drive " + drive + " needs  4.00G free ( 4.00G).");
  EXPECT_EQ(Queried(), std::vector<std::string>{game_.path()});
}

TEST_F(DiskSpaceChecksTest, LowLauncherDriveNamesTheLauncherDrive) {
  g_disks.launcherFree = 1 << 20;
  EXPECT_FALSE(context_.CheckDiskSpaceBeforeUpdate(nullptr));
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  std::string drive = platform::MountPointOf(GetLauncherModulePath());
  EXPECT_EQ(port_.MessageBoxes()[0].contentText, "Drive " + drive + " needs  4.00G free ( 4.00G).");
  EXPECT_EQ(Queried(), (std::vector<std::string>{game_.path(), GetLauncherModulePath()}));
}

TEST_F(DiskSpaceChecksTest, UnknownFreeSpaceIsReportedAndTheCallerGoesOn) {
  g_disks.gameFails = true;
  EXPECT_TRUE(context_.CheckDiskSpaceBeforeInstall(
      [](int) { ADD_FAILURE() << "the error box has no continuation"; }));
  EXPECT_TRUE(context_.flags.messageBoxOpen);
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  DrainMain();
  auto boxes = port_.MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].contentKey, "STRING_ERROR_INVALID_DISKSPACE");
  EXPECT_EQ(boxes[0].yesKey, "STRING_CONFIRM");
  EXPECT_EQ(boxes[0].noKey, "");
  EXPECT_FALSE(boxes[0].callback);
  EXPECT_EQ(Queried().size(), 2u);
}

TEST_F(DiskSpaceChecksTest, InstallTextFillsOnePlaceholderAndIsCut) {
  g_disks.gameFree = 0;
  EXPECT_FALSE(context_.CheckDiskSpaceBeforeInstall(nullptr));
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  auto box = port_.MessageBoxes()[0];
  EXPECT_EQ(box.contentText, "At least  4.00G must be free (%ls).");
  EXPECT_EQ(box.noKey, "");
  EXPECT_EQ(box.yesKey, "STRING_CONFIRM");

  // 300 characters outside the BMP: 259 units hold 129 of them, never half of one.
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "\xF0\x9F\x98\x80";
  GetLanguageTable().LoadMemory("STRING_ERROR_NEED_DISKSPACE=" + longText + "\n");
  port_.Clear();
  EXPECT_FALSE(context_.CheckDiskSpaceBeforeInstall(nullptr));
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  EXPECT_EQ(port_.MessageBoxes()[0].contentText, longText.substr(0, 129 * 4));
}

TEST_F(DiskSpaceChecksTest, RealFileSystemQuery) {
  SetDiskFreeQuery(nullptr);
  struct statvfs st;
  ASSERT_EQ(statvfs(game_.path().c_str(), &st), 0);
  // The cast comes before the multiplication so that the product is computed in 64 bits. The
  // expected result depends on the machine's disk.
  bool enough = static_cast<uint64_t>(st.f_bavail) * st.f_frsize >= kRequiredFreeBytes;
  std::string notYetThere = game_.Sub("not/yet/there");
  EXPECT_EQ(CheckDiskSpace(notYetThere, "low", "", "STRING_CONFIRM", nullptr), enough);
  // There may be no box to wait for, so Main is drained instead.
  DrainMain();
  EXPECT_EQ(port_.MessageBoxes().size(), enough ? 0u : 1u);
  for (const MessageBoxRequest& box : port_.MessageBoxes()) EXPECT_EQ(box.contentText, "low");
}

TEST(MountPointTest, WalksUpToTheFileSystemRoot) {
  EXPECT_EQ(platform::MountPointOf("/proc/self/fd"), "/proc");
  // Missing parts and a trailing slash are passed over on the way up to an existing mount point.
  EXPECT_EQ(platform::MountPointOf("/proc/self/none/deeper/"), "/proc");
  EXPECT_EQ(platform::MountPointOf("/"), "/");
  EXPECT_EQ(platform::MountPointOf("relative/path"), "");
  EXPECT_EQ(platform::MountPointOf(""), "");
}

}  // namespace
