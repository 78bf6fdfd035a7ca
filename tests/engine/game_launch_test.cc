// Starting the stand-in game: its argument vector and working folder, the game lock that
// tells whether it runs, and (on a private X server) its windows and the launcher's mark.
#include "Launcher/engine/game_launch.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Platform/system/process.h"
#include "Platform/system/x11_atoms.h"
#include "Platform/system/x11_bridge.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

using Arguments = std::vector<std::string>;

TEST(GameArguments, PlatformPartFollowsTheVersionGate) {
  struct Case {
    const char* md5;
    const char* version;
    const char* word;
    Arguments expected;
  };
  // The platform word and "0|1" follow for an empty version and for a three-part version such as
  // 10077_0_0, while 10076_1_2 lies below the gate. A version with two parts or a leading letter
  // gets the md5 alone. An empty md5 is passed as the word "empty", so the arguments after it keep
  // their places.
  const Case cases[] = {
      {"abc", "10077_1_2", "win", {"abc", "win", "0|1"}},
      {"abc", "10076_1_2", "win", {"abc"}},
      {"abc", "10077_1", "win", {"abc"}},
      {"abc", "", "win", {"abc", "win", "0|1"}},
      {"abc", "", "steam", {"abc", "steam", "0|1"}},
      {"", "10077_0_0", "win", {"empty", "win", "0|1"}},
      {"abc", "x1_2_3", "win", {"abc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.version) + "/" + c.word);
    EXPECT_EQ(BuildGameArguments(c.md5, 0, c.version, c.word), c.expected);
  }
}

class GameLaunchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ::setenv("XDG_RUNTIME_DIR", dir_.Sub("run").c_str(), 1);
    ::mkdir(dir_.Sub("run").c_str(), 0700);
    ::setenv("KTN_GAME_RECORD", dir_.Sub("record.txt").c_str(), 1);
    ::setenv("KTN_GAME_EXIT_AFTER_MS", "3000", 1);
    // Creating game/save also creates game itself, which copy_file needs because it makes no
    // folders.
    std::filesystem::create_directories(Game("save"));
    std::filesystem::copy_file(std::string(KTN_BIN_DIR) + "/ZORV.exe", Game("ZORV.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = Game(""); });
    // An empty version passes the version gate, so the launches below carry the platform part.
    context_.texts.localGameVersion.Set("");
  }
  void TearDown() override {
    ::unsetenv("KTN_GAME_RECORD");
    ::unsetenv("KTN_GAME_EXIT_AFTER_MS");
  }
  std::string Game(const std::string& name) const { return dir_.Sub("game/" + name); }
  // The condition is tested before the deadline, so it runs at least once even with ms at 0. The
  // steady clock keeps a change of the system time from shortening or stretching the wait.
  bool WaitFor(const std::function<bool()>& condition, int ms = 5000) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!condition()) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
  }

  TempDir dir_;
  LauncherContext context_;
};

TEST_F(GameLaunchTest, GameStartsInItsFolderWithItsArgumentsAndHoldsTheLock) {
  WriteFile(Game("save/log.txt"), "old log");
  context_.flags.deleteGameLog = true;
  std::vector<int> slots;
  EXPECT_FALSE(IsGameRunning());
  // The return value is 0 with slot 0 free, and 1 with no free slot while the game runs.
  EXPECT_EQ(FindFreeGameSlots(slots), 0);
  EXPECT_EQ(slots, std::vector<int>{0});
  EXPECT_TRUE(GameExeExists(context_, ""));

  LaunchGame(context_, "0123456789abcdef0123456789abcdef", 0);
  ASSERT_TRUE(WaitFor([&] { return IsRegularFile(dir_.Sub("record.txt")); }));
  const std::string record = ReadFile(dir_.Sub("record.txt"));
  EXPECT_NE(record.find("folder " + dir_.Sub("game") + "\n"), std::string::npos) << record;
  // The full path of the program comes first as the argument vector's own entry, followed by the
  // three arguments built for it.
  EXPECT_NE(record.find("arg " + Game("ZORV.exe") +
                        "\narg 0123456789abcdef0123456789abcdef\n"
                        "arg win\narg 0|1\n"),
            std::string::npos)
      << record;
  EXPECT_FALSE(IsRegularFile(Game("save/log.txt")));
  EXPECT_TRUE(IsGameRunning());
  slots.clear();
  EXPECT_EQ(FindFreeGameSlots(slots), 1);
  EXPECT_TRUE(slots.empty());
  // Another slot starts nothing.
  RemoveFile(dir_.Sub("record.txt"));
  // The record was removed first, so a second game would give itself away by writing it again. The
  // file is checked only after the first game has ended, 3000 ms into its life against a limit of
  // 10000 ms.
  LaunchGame(context_, "", 1);
  EXPECT_TRUE(WaitFor([&] { return !IsGameRunning(); }, 10000));
  EXPECT_FALSE(IsRegularFile(dir_.Sub("record.txt")));
}

TEST_F(GameLaunchTest, GameWindowsAreFoundAndTheMainWindowIsMarked) {
  // The display comes before the connection, so it is destroyed after it and the connection never
  // outlives its server.
  testing_support::XvfbDisplay display;
  ASSERT_TRUE(display.ok());
  auto connection = platform::XConnection::Open();
  ASSERT_TRUE(connection);
  EXPECT_FALSE(ActivateGameWindow(context_));

  LaunchGame(context_, "", 0);
  ASSERT_TRUE(WaitFor([&] { return IsRegularFile(dir_.Sub("record.txt")); }));
  FindGameWindows(context_);
  const std::vector<unsigned long> windows = context_.windows.gameWindows.Get();
  ASSERT_EQ(windows.size(), 1u);
  // The game writes the id of its own window into the record, so this match ties the window that
  // was found to the game just started.
  EXPECT_NE(ReadFile(dir_.Sub("record.txt")).find("window " + std::to_string(windows[0])),
            std::string::npos);
  EXPECT_TRUE(ActivateGameWindow(context_));

  const platform::NativeWindow own = connection->CreateTopLevelWindow("launcher", 10, 10);
  SetMainWindow(context_, own);
  EXPECT_EQ(context_.windows.mainWindow, own);
  EXPECT_TRUE(connection->HasOwnIdProperty(own, platform::kLauncherWindowProperty));
  // Clearing has to take the property off the window marked before, not just forget its id. That
  // window still exists on the server, so a leftover mark would be seen.
  SetMainWindow(context_, 0);
  EXPECT_EQ(context_.windows.mainWindow, 0u);
  EXPECT_FALSE(connection->HasOwnIdProperty(own, platform::kLauncherWindowProperty));
  // Waiting for the exit keeps a running game from holding its lock into the next test.
  EXPECT_TRUE(WaitFor([&] { return !IsGameRunning(); }, 10000));
}

}  // namespace
