// Which skin archive the kit opens, and the settings window's repair.
#include "Launcher/windows/skin_resources_loader.h"
#include "Launcher/engine/engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <future>
#include <string>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/ui/skin_resources.h"
#include "support/recording_loop.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"
#include "support/test_engine_clock.h"
#include "support/zip_files.h"

using namespace ktn;

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// Puts archives that hold one marker entry where the loader looks, loads the skin and reads the
// marker back to learn which archive the kit has open. The fixture's tests run inside a temporary
// working folder and share one built-in archive, the fallback for each delivery that can't be
// used. The open archive belongs to the kit's shared resources, so it is closed after each test.
// The repair test stands apart: it runs an engine over its own context and checks which files are
// gone and how many tasks were posted.
constexpr char kMarker[] = "resources/themes/default/marker.txt";

// A failed read gives an empty string, whether the archive is closed or the entry is missing. A
// test that must tell these apart asks IsOpen() instead.
std::string ArchiveMarker() {
  std::string text;
  if (ui::SkinResources().Archive().Read(kMarker, &text) != ui::kArchiveOk) return "";
  return text;
}

class SkinResourcesLoaderTest : public ::testing::Test {
 protected:
  void TearDown() override { ui::SkinResources().Archive().Close(); }

  TempDir dir_;
  // Built from dir_, so it has to be declared after it. Relative names such as "resources.zip" and
  // "update" then resolve inside the temporary folder.
  testing_support::ScopedWorkingFolder cwd_{dir_.path()};
  const std::string embedded_ = testing_support::ZipBytes({{kMarker, "built-in"}});
};

TEST_F(SkinResourcesLoaderTest, DeliveredArchiveIsOpenedThroughItsCopy) {
  ASSERT_TRUE(testing_support::WriteZip("resources.zip", {{kMarker, "delivered"}}));
  ASSERT_TRUE(CreateDirectories("update"));
  LoadSkinResourcesFrom(embedded_);
  EXPECT_EQ(ArchiveMarker(), "delivered");
  EXPECT_TRUE(IsRegularFile("update/tmp_resources.zip"));

  // The delivered file is not held: a newer one can take its place and is read on reload.
  ASSERT_TRUE(testing_support::WriteZip("resources.zip", {{kMarker, "newer"}}));
  LoadSkinResourcesFrom(embedded_);
  EXPECT_EQ(ArchiveMarker(), "newer");
  // With the delivered file gone the built-in archive comes back. A copy that an earlier load left
  // in the update folder must not count as a delivery.
  ASSERT_TRUE(RemoveFile("resources.zip"));
  LoadSkinResourcesFrom(embedded_);
  EXPECT_EQ(ArchiveMarker(), "built-in");
}

TEST_F(SkinResourcesLoaderTest, BuiltInArchiveWithoutUpdateFolderOrReadableDelivery) {
  ASSERT_TRUE(testing_support::WriteZip("resources.zip", {{kMarker, "delivered"}}));
  LoadSkinResourcesFrom(embedded_);
  EXPECT_EQ(ArchiveMarker(), "built-in") << "no update folder to copy into";

  ASSERT_TRUE(CreateDirectories("update"));
  WriteFile(dir_.Sub("resources.zip"), "this is no zip archive");
  LoadSkinResourcesFrom(embedded_);
  EXPECT_EQ(ArchiveMarker(), "built-in") << "a damaged delivery falls back";

  // The damaged delivery is still in place and the built-in bytes are empty, so nothing can be
  // opened and the archive stays closed.
  LoadSkinResourcesFrom({});
  EXPECT_FALSE(ui::SkinResources().Archive().IsOpen());
}

// A pipe under the archive's name must not hold the start-up: it is no archive.
TEST_F(SkinResourcesLoaderTest, APipeInPlaceOfTheArchiveIsPassedOver) {
  ASSERT_TRUE(CreateDirectories("update"));
  ASSERT_EQ(::mkfifo("resources.zip", 0600), 0);
  // Runs on its own thread so that a load stuck on the pipe shows up as a timeout after five
  // seconds instead of hanging the test here.
  auto loaded = std::async(std::launch::async, [this] { LoadSkinResourcesFrom(embedded_); });
  if (loaded.wait_for(std::chrono::seconds(5)) != std::future_status::ready) {
    ADD_FAILURE() << "the start-up waits for a writer of the pipe";
    // Lets the reader go, so the test ends.
    const int writer = ::open("resources.zip", O_WRONLY);
    if (writer >= 0) ::close(writer);
  }
  loaded.wait();
  EXPECT_EQ(ArchiveMarker(), "built-in");
}

TEST(RepairCleanupTest, ForgetsTheTrustedStateAndTheCacheThenChecks) {
  TempDir dir;
  const std::string game = dir.Sub("game");
  const std::string home = dir.Sub("home");
  const std::string outside = dir.Sub("outside");
  LauncherContext context;
  DownloadManager downloads;
  testing_support::TestEngineClock clock;
  Engine engine(context, downloads, clock);
  context.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = game; });
  // The first name of a pair is the key and the second the name on disk: the loop below creates
  // "Data/a b", not "Data/a_b". The game file that has to survive lies in "data", a different
  // folder on a case-sensitive file system.
  context.FileNameRenames = {{"Data/a_b", "Data/a b"}, {"Plugins/x_y.dll", "Plugins/x y.dll"}};
  const auto renames = context.GetFileNameRenames();
  for (const auto& [key, onDisk] : renames) WriteFile(game + "/" + onDisk, "x");
  WriteFile(game + "/data/keep.bin", "game data");
  WriteFile(home + "/.tovpc/cache/a.bin", "cache");
  WriteFile(outside + "/precious.txt", "not the cache");
  ASSERT_EQ(symlink(outside.c_str(), (home + "/.tovpc/link").c_str()), 0);

  testing_support::RecordingLoop misc;
  {
    testing_support::ScopedEnv homeEnv("HOME", home);
    platform::RegisterThread(static_cast<int>(ThreadId::Misc), &misc);
    // Without "version_map.txt" the rest still goes.
    engine.RepairCleanup();
    platform::UnregisterThread(static_cast<int>(ThreadId::Misc));
  }

  for (const auto& [key, onDisk] : renames) EXPECT_FALSE(IsRegularFile(game + "/" + onDisk));
  EXPECT_TRUE(IsRegularFile(game + "/data/keep.bin"));
  EXPECT_FALSE(IsDirectory(home + "/.tovpc"));
  EXPECT_TRUE(IsRegularFile(outside + "/precious.txt")) << "links are removed, never followed";
  EXPECT_EQ(misc.Posts(), 1) << "a game check was started";
  EXPECT_FALSE(context.flags.launchAfterCheck);

  WriteFile(game + "/version_map.txt", "{}");
  engine.RepairCleanup();
  EXPECT_FALSE(IsRegularFile(game + "/version_map.txt"));
}

}  // namespace
