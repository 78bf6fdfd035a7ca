// The ready state: its timers, the launcher-update question, the launch
// hand-over and the poll for the next version (its requests served from memory).
#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/engine.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/json_helpers.h"
#include "Platform/base/clock.h"
#include "Platform/system/named_lock.h"
#include "update_state_harness.h"

using namespace ktn;

namespace {

using testing_support::EntryOf;
using testing_support::Md5Of;
using testing_support::ReadFile;
using testing_support::WriteFile;

class EnterGameStateTest : public testing_support::UpdateStateTest {
 protected:
  void SetUp() override {
    // As in a process whose ready states have not refreshed anything yet.
    EnterGameState::refreshedBefore = false;
    UpdateStateTest::SetUp();
    ::setenv("XDG_RUNTIME_DIR", dir_.Sub("run").c_str(), 1);
    ::mkdir(dir_.Sub("run").c_str(), 0700);
    port_.SetMessageBoxAnswer(std::nullopt);
  }
  EnterGameState* Enter() {
    EnterGameState* state = nullptr;
    OnMisc([&] {
      engine_.ChangeState(std::make_unique<EnterGameState>(engine_));
      state = static_cast<EnterGameState*>(engine_.session().currentState.get());
    });
    return state;
  }
  std::vector<MessageBoxRequest> Boxes() {
    DrainMain();
    return port_.MessageBoxes();
  }
};

TEST_F(EnterGameStateTest, IntervalsComeFromTheServerSettings) {
  struct Case {
    int refresh, update;
    uint32_t refreshMs, recheckMs, pollMs;
  };
  const Case cases[] = {
      {0, 0, 28800000, 43200000, 1860000},   {100, 100, 28800000, 43200000, 1860000},
      {-5, -5, 28800000, 43200000, 1860000}, {30, 60, 1800000, 3600000, 3660000},
      {99, 1, 5940000, 60000, 120000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.refresh) + "/" + std::to_string(c.update));
    context_.settings.serverSettings.RefreshInterval = c.refresh;
    context_.settings.serverSettings.UpdateInterval = c.update;
    EnterGameState* state = Enter();
    OnMisc([&] {
      EXPECT_EQ(state->refreshInterval, c.refreshMs);
      EXPECT_EQ(state->recheckInterval, c.recheckMs);
      EXPECT_EQ(state->pollInterval, c.pollMs);
      engine_.ChangeState(nullptr);
    });
  }
}

TEST_F(EnterGameStateTest, AWaitingLauncherUpdateIsAskedOnceInsteadOfLaunching) {
  for (bool forced : {false, true}) {
    SCOPED_TRACE(forced);
    port_.Clear();
    context_.flags.launcherReplaced = true;
    context_.flags.updatePromptArmed = true;
    context_.flags.forceLauncherUpdate = forced;
    context_.flags.launchAfterCheck = true;
    Enter();
    const auto boxes = Boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].titleKey, "STRING_UPDATE_NOTICE");
    EXPECT_EQ(boxes[0].contentKey, "STRING_UPDATE_LAUNCHER");
    EXPECT_EQ(boxes[0].noKey, forced ? "" : "STRING_CANCEL");
    EXPECT_EQ(boxes[0].yesKey, "STRING_CONFIRM");
    EXPECT_FALSE(context_.flags.updatePromptArmed);
    EXPECT_EQ(Messages(WM_LAUNCHER_SHOW).size(), 1u);
    EXPECT_TRUE(Messages(WM_LAUNCHER_HIDE).empty());
    // Disarmed: the next ready state goes on to the launch (which finds no
    // installed map).
    port_.Clear();
    OnMisc([&] { engine_.ChangeState(nullptr); });
    Enter();
    const auto next = Boxes();
    ASSERT_EQ(next.size(), 1u);
    EXPECT_EQ(next[0].contentKey, "STRING_ERROR_CHECK_GAME_FAILED");
    OnMisc([&] { engine_.ChangeState(nullptr); });
  }
  context_.flags.launcherReplaced = false;
}

TEST_F(EnterGameStateTest, TheAnswerClosesTheMainWindowOnlyWhenThereIsOne) {
  context_.flags.launcherReplaced = true;
  OnLauncherUpdateAnswer(1);
  EXPECT_EQ(port_.MainWindowCloses(), 1);
  EXPECT_TRUE(context_.flags.launcherReplaced);
  port_.SetMainWindowAlive(true);
  OnLauncherUpdateAnswer(0);
  EXPECT_EQ(port_.MainWindowCloses(), 1);
  // Yes: one run takes everything that waits as the window closes, so the exit starts no
  // second run over the same files.
  context_.flags.runtimeUpdatePending = true;
  context_.flags.fontUpdatePending = true;
  OnForcedLauncherUpdateConfirmed(0);
  EXPECT_EQ(port_.MainWindowCloses(), 2);
  EXPECT_FALSE(context_.flags.launcherReplaced);
  EXPECT_FALSE(context_.flags.runtimeUpdatePending);
  EXPECT_FALSE(context_.flags.fontUpdatePending);
}

TEST_F(EnterGameStateTest, LaunchHandsFilesOverAndRefusesASecondInstance) {
  context_.flags.launchAfterCheck = true;
  // No installed map: nothing to launch.
  Enter();
  auto boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].contentKey, "STRING_ERROR_CHECK_GAME_FAILED");
  OnMisc([&] { engine_.ChangeState(nullptr); });

  WriteFile(Game("version_map.txt"), R"({"version":{"md5":"1_0_5"}})");
  WriteFile(dir_.Sub("save/gid.txt"), "gid");
  WriteFile(dir_.Sub("save/TransToGame"), "{}");
  std::unique_ptr<platform::NamedLock> game;
  ASSERT_EQ(platform::NamedLock::TryAcquire(platform::kGameInstanceLock, &game), 0);
  port_.Clear();
  Enter();
  boxes = Boxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].contentKey, "STRING_ERROR_EXCEED_MAX_GAME_INSTANCE");
  EXPECT_EQ(ReadFile(Game("save/gid.txt")), "gid");
  EXPECT_EQ(ReadFile(Game("save/TransToGame")), "{}");
  EXPECT_FALSE(IsRegularFile(dir_.Sub("save/gid.txt")));
  EXPECT_TRUE(Messages(WM_LAUNCHER_HIDE).empty());
  OnMisc([&] { engine_.ChangeState(nullptr); });

  // With the game gone the launch goes ahead and the first install is over.
  game.reset();
  context_.settings.UpdateInstallLog([](InstallLog& log) {
    log.firstInstall = true;
    log.downloadSize = 5;
  });
  port_.Clear();
  Enter();
  EXPECT_EQ(Boxes().size(), 0u);
  EXPECT_EQ(Messages(WM_LAUNCHER_HIDE).size(), 1u);
  EXPECT_FALSE(context_.settings.GetInstallLog().firstInstall);
  EXPECT_EQ(context_.settings.GetInstallLog().downloadSize, 0u);
  Json::Value log;
  ASSERT_TRUE(ParseJson(ReadFile(dir_.Sub("save/Log.json")), log).Ok());
  EXPECT_FALSE(log["firstInstall"].asBool());
}

TEST_F(EnterGameStateTest, TheFirstReadyStateRefreshesAtOnceAndThenOncePerInterval) {
  // The default 8 hours, within the re-check's 12 hours, which the clock is moved through;
  // no installed game, so no poll either.
  context_.texts.localGameVersion.Set("");
  port_.Clear();
  EnterGameState* state = Enter();
  OnMisc([&] { state->Update(); });
  EXPECT_EQ(Messages(WM_LAUNCHER_REFRESH).size(), 1u);
  auto refreshesAfterUpdate = [&] {
    port_.Clear();
    OnMisc([&] { state->Update(); });
    return Messages(WM_LAUNCHER_REFRESH).size();
  };
  EXPECT_EQ(refreshesAfterUpdate(), 0u);
  const int64_t interval = int64_t{state->refreshInterval} * 1000;
  OnMisc([&] { clock_.AdvanceMicros(interval - 1000000); });
  EXPECT_EQ(refreshesAfterUpdate(), 0u);
  OnMisc([&] { clock_.AdvanceMicros(1000000); });
  EXPECT_EQ(refreshesAfterUpdate(), 1u);
  EXPECT_EQ(refreshesAfterUpdate(), 0u);
  // A later ready state of the same process keeps the interval.
  OnMisc([&] { engine_.ChangeState(nullptr); });
  port_.Clear();
  state = Enter();
  OnMisc([&] { state->Update(); });
  EXPECT_TRUE(Messages(WM_LAUNCHER_REFRESH).empty());
}

// The poll is made of blocking requests only: the gate, the content and the next release's
// hosts are served from memory.
class EnterGamePollTest : public EnterGameStateTest {
 protected:
  static constexpr const char* kGate = "https://gate.test/";
  static constexpr const char* kNext = "https://next.test/";
  void SetUp() override {
    EnterGameStateTest::SetUp();
    Json::Value reply;
    reply["DlcAddr"].append(kCdn);
    Json::Value others;
    others["PreDlcAddr"].append(kNext);
    reply["Others"] = JsonToNetworkText(others);
    transport_.Serve(std::string(kGate) + "get/urls", JsonToNetworkText(reply));
    // The pre-download service names no host; the main gate's reply does.
    transport_.Serve(std::string(kGate) + "pre_download", "{}");
    context_.texts.localGameVersion.Set("1_0_5");
    context_.texts.targetGameVersion.Set("1_0_5");
    WriteFile(Game("version_map.txt"), R"({"version":{"md5":"1_0_5"},"a.txt":)" + Entry("a") + "}");
    transport_.Serve(std::string(kCdn) + "version_map.txt",
                     R"({"version":{"md5":"1_0_6"},"a.txt":)" + Entry("a") + "}");
    transport_.Serve(std::string(kNext) + "version_map.txt",
                     R"({"version":{"md5":"1_0_6"},"a.txt":)" + Entry("a2") + R"(,"b.txt":)" +
                         Entry("bbbb") + "}");
    Json::Value patches;
    patches["a.txt"]["md5"] = Md5Of("p");
    patches["a.txt"]["size"] = 1;
    transport_.Serve(std::string(kNext) + "patchs/1_0_5/patch_list.txt",
                     JsonToNetworkText(patches));
    OnMisc([&] { downloads_.SetGateHosts({kGate}); });
  }
  static std::string Entry(const std::string& content) {
    return R"({"md5":")" + Md5Of(content) + R"(","size":)" + std::to_string(content.size()) + "}";
  }
  // Enters a ready state and runs its update, which polls at once.
  EnterGameState* Poll() {
    EnterGameState* state = Enter();
    OnMisc([&] { state->Update(); });
    return state;
  }
  int PollsAsked() const {
    return static_cast<int>(transport_.Exchanges(std::string(kGate) + "pre_download").size());
  }
};

TEST_F(EnterGamePollTest, PollLearnsTheTargetAndOffersThePreDownload) {
  const std::vector<std::string> running = {"https://transfers.invalid/"};
  std::vector<std::string> transferHosts;
  OnMisc([&] {
    downloads_.SetContentHosts(running);
    transferHosts = downloads_.TransferHosts();
  });
  Poll();
  EXPECT_EQ(context_.texts.targetGameVersion.Get(), "1_0_6");
  EXPECT_EQ(context_.texts.preDownloadVersion.Get(), "1_0_6");
  EXPECT_EQ(Messages(WM_LAUNCHER_REMOTE_VERSION_CHANGED).size(), 1u);
  const auto pages = Messages(WM_LAUNCHER_PREDOWNLOAD_STATE);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.back().wParam, 1u);
  // The patch of a.txt (1 byte) and the whole b.txt (4 bytes).
  EXPECT_EQ(context_.flags.preDownloadSize, 5);
  // The hosts that running transfers use are as the poll found them.
  OnMisc([&] {
    EXPECT_EQ(downloads_.TransferHosts(), transferHosts);
    EXPECT_EQ(downloads_.ContentHosts(), running);
  });
}

TEST_F(EnterGamePollTest, VersionsThatAreNoVersionTextsAreNotTaken) {
  // The current release's map or the next one's names a version that would lead a folder
  // name or a request path elsewhere.
  const struct {
    const char* current;
    const char* next;
  } cases[] = {{"1_0_6/../../x", "1_0_6"}, {"1_0_6", "../1_0_6"}, {"1_0_6", "1_0_6?x=1"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.current) + " " + c.next);
    transport_.Serve(
        std::string(kCdn) + "version_map.txt",
        std::string(R"({"version":{"md5":")") + c.current + R"("},"a.txt":)" + Entry("a") + "}");
    transport_.Serve(
        std::string(kNext) + "version_map.txt",
        std::string(R"({"version":{"md5":")") + c.next + R"("},"a.txt":)" + Entry("a2") + "}");
    context_.texts.targetGameVersion.Set("1_0_5");
    context_.texts.preDownloadVersion.Set("");
    port_.Clear();
    OnMisc([&] { engine_.ChangeState(nullptr); });
    Poll();
    const bool currentTaken = std::string(c.current) == "1_0_6";
    EXPECT_EQ(context_.texts.targetGameVersion.Get(), currentTaken ? "1_0_6" : "1_0_5");
    EXPECT_EQ(Messages(WM_LAUNCHER_REMOTE_VERSION_CHANGED).size(), currentTaken ? 1u : 0u);
    EXPECT_EQ(context_.texts.preDownloadVersion.Get(), "");
  }
}

TEST_F(EnterGamePollTest, AWantedPreDownloadIsStartedAndAFinishedOneShown) {
  context_.flags.preDownloadWanted = true;
  Poll();
  OnMisc([&] { EXPECT_NE(engine_.session().preDownloadState, nullptr); });
  OnMisc([&] { engine_.StopPreDownloadNow(); });

  // A finished pre-download of that version: page Finish without a diff.
  context_.flags.preDownloadWanted = false;
  WriteFile(dir_.Sub("update/predownload/1_0_6/predownload_version_map.txt"),
            R"({"version":{"md5":"1_0_6"}})");
  OnMisc([&] { engine_.session().preDownloadFolders = {"1_0_6"}; });
  port_.Clear();
  OnMisc([&] { engine_.ChangeState(nullptr); });
  Poll();
  const auto pages = Messages(WM_LAUNCHER_PREDOWNLOAD_STATE);
  ASSERT_FALSE(pages.empty());
  EXPECT_EQ(pages.back().wParam, 3u);
}

TEST_F(EnterGamePollTest, EachReadyStatePollsAtOnceAndThenOncePerInterval) {
  EnterGameState* state = Poll();
  EXPECT_EQ(PollsAsked(), 1);
  EXPECT_EQ(context_.texts.targetGameVersion.Get(), "1_0_6");
  const int64_t interval = int64_t{state->pollInterval} * 1000;
  OnMisc([&] {
    clock_.AdvanceMicros(interval - 1000000);
    state->Update();
  });
  EXPECT_EQ(PollsAsked(), 1);
  OnMisc([&] {
    clock_.AdvanceMicros(1000000);
    state->Update();
    state->Update();
  });
  EXPECT_EQ(PollsAsked(), 2);
  // The next ready state polls at once again.
  OnMisc([&] { engine_.ChangeState(nullptr); });
  Poll();
  EXPECT_EQ(PollsAsked(), 3);
}

TEST_F(EnterGamePollTest, NoIntervalFiresEarlyAcrossTheWrapOfTheTickCount) {
  // About the wrap 24.8 days after boot: the clock starts ten minutes before it.
  constexpr int64_t kMinute = int64_t{60} * 1000000;
  OnMisc([&] { clock_.StartAt(int64_t{platform::kTickPeriod} * 1000 - 10 * kMinute); });
  port_.Clear();
  EnterGameState* state = Poll();
  EXPECT_EQ(PollsAsked(), 1);
  EXPECT_EQ(Messages(WM_LAUNCHER_REFRESH).size(), 1u);
  // Twenty minutes on, ten past the wrap: the poll (31 minutes), the refresh (8 hours) and
  // the re-check (12 hours) are all still to come.
  port_.Clear();
  OnMisc([&] {
    clock_.AdvanceMicros(20 * kMinute);
    EXPECT_LT(clock_.TickCount32(), 11 * 60000u);
    state->Update();
  });
  EXPECT_EQ(PollsAsked(), 1);
  EXPECT_TRUE(Messages(WM_LAUNCHER_REFRESH).empty());
  OnMisc([&] { EXPECT_EQ(engine_.session().currentState.get(), state); });
  // The poll's interval ends eleven minutes later, and the poll comes once.
  OnMisc([&] {
    clock_.AdvanceMicros(11 * kMinute);
    state->Update();
    state->Update();
  });
  EXPECT_EQ(PollsAsked(), 2);
  OnMisc([&] { EXPECT_EQ(engine_.session().currentState.get(), state); });
}

TEST_F(EnterGamePollTest, NoInstalledGameMeansNoPollAndARecheckWinsOverIt) {
  context_.texts.localGameVersion.Set("");
  Poll();
  EXPECT_EQ(PollsAsked(), 0);
  // After the first poll, both come due together: the re-check goes first and the poll waits.
  context_.texts.localGameVersion.Set("1_0_5");
  EnterGameState* state = Poll();
  EXPECT_EQ(PollsAsked(), 1);
  transport_.ClearExchanges();
  context_.flags.launchAfterCheck = true;
  OnMisc([&] {
    clock_.AdvanceMicros(int64_t{state->recheckInterval} * 1000);
    state->Update();
  });
  EXPECT_FALSE(context_.flags.launchAfterCheck);
  // The check asks the main gate; the poll would have asked the pre-download service.
  EXPECT_EQ(PollsAsked(), 0);
}

}  // namespace
