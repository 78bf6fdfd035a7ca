// The main window's game button, headless: caption, enabled state and state page from the
// engine's state, the updates it starts by itself, what a click does and the telemetry it
// sends, and the caption around a pause.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/disk_space_checks.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/system/named_lock.h"

#include "Launcher/windows/msg_box.h"
#include "windows/main_window_harness.h"

namespace ktn {
namespace {

using enum StateType;

class GameButtonTest : public MainWindowHarness {
 protected:
  GameButtonTest() : MainWindowHarness({.telemetrySink = true, .gameFolder = true}) {}
  void SetUp() override {
    MainWindowHarness::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  }
};

// One step of the caption table: the inputs put in place before a state is entered, then the
// caption, enabled flag and page the window must show afterwards.
struct StateRow {
  const char* name;
  StateType type;
  UpdatePhase phase;
  // installed and interrupted go to Install(), paused to the download manager, and pending only
  // decides whether the target version differs from the local one.
  bool paused, installed, interrupted, pending;
  const char* caption;
  bool enabled;
  AssetPage page;
};

TEST_F(GameButtonTest, CaptionEnabledStateAndPageFollowTheEngine) {
  // At start: PLAY, disabled, the empty page.
  EXPECT_EQ(Caption(), "STRING_START_GAME");
  EXPECT_FALSE(GameButton()->IsEnabled());
  EXPECT_EQ(CurrentPage(), AssetPage::None);

  constexpr auto G = UpdatePhase::Game;
  constexpr auto L = UpdatePhase::Launcher;
  // In order: a launcher-phase row keeps the caption of the row before it.
  const StateRow rows[] = {
      {"launcher check at start", PrepareState, L, 0, 0, 0, 0, "STRING_START_GAME", false,
       AssetPage::Check},
      {"nothing installed, ready", EnterGameState, G, 0, 0, 0, 0, "STRING_GET_GAME", true,
       AssetPage::Setup},
      {"no state, nothing installed", NoState, G, 0, 0, 0, 0, "STRING_GET_GAME", true,
       AssetPage::Setup},
      {"launcher download keeps the caption", DownloadFilesState, L, 0, 0, 0, 0, "STRING_GET_GAME",
       false, AssetPage::Download},
      {"launcher remote map", RequestRemoteState, L, 1, 0, 0, 0, "STRING_GET_GAME", false,
       AssetPage::Check},
      {"game check", CheckVersionState, G, 0, 0, 0, 0, "STRING_START_GAME", false,
       AssetPage::Check},
      {"game check, paused", PrepareState, G, 1, 0, 0, 0, "STRING_DLC_PAUSED", false,
       AssetPage::Check},
      {"patch list", RequestPatchState, G, 0, 0, 0, 0, "STRING_START_GAME", false,
       AssetPage::Download},
      {"download, paused", DownloadFilesState, G, 1, 0, 0, 0, "STRING_DLC_PAUSED", false,
       AssetPage::Download},
      {"apply", ApplyUpdateState, G, 0, 1, 0, 0, "STRING_START_GAME", false, AssetPage::Download},
      {"interrupted update", EnterGameState, G, 0, 1, 1, 1, "STRING_DOWNLOAD_CONTINUE", true,
       AssetPage::None},
      {"interrupted first install", ExceptionState, G, 0, 0, 1, 0, "STRING_DOWNLOAD_CONTINUE", true,
       AssetPage::None},
      {"update pending", EnterGameState, G, 0, 1, 0, 1, "STRING_UPDATE_GAME", true,
       AssetPage::None},
      {"current", EnterGameState, G, 0, 1, 0, 0, "STRING_START_GAME", true, AssetPage::None},
      {"error, current, paused", ExceptionState, G, 1, 1, 0, 0, "STRING_START_GAME", true,
       AssetPage::None},
      {"pre-download as the state", PreDownloadState, G, 0, 1, 0, 0, "STRING_START_GAME", true,
       AssetPage::None},
  };
  // Nothing here may start anything by itself.
  context_.flags.messageBoxShown = true;
  for (const StateRow& row : rows) {
    SCOPED_TRACE(row.name);
    downloads_.SetPausedFlag(row.paused);
    Install(row.installed, row.interrupted);
    context_.texts.localGameVersion.Set("10077_1_0");
    context_.texts.targetGameVersion.Set(row.pending ? "10077_1_1" : "10077_1_0");
    EnterState(row.type, row.phase);
    EXPECT_EQ(Caption(), row.caption);
    EXPECT_EQ(GameButton()->IsEnabled(), row.enabled);
    EXPECT_EQ(CurrentPage(), row.page);
  }
  EXPECT_EQ(misc_.KeptTasks(), 0u);
}

struct AutoRow {
  const char* name;
  // boxOpen and boxShown block different things: a box that was shown and closed stops the
  // automatic continue but not a pending update, which is stopped by a box still open. autoUpdate
  // matters to the pending update alone; the first row continues with it off.
  bool interrupted, pending, autoUpdate, errorShown, boxOpen, boxShown, gameRunning;
  // Stands for two results at once: five tasks posted to Misc, and launchAfterCheck set.
  bool starts;
};

TEST_F(GameButtonTest, AnInterruptedDownloadOrAPendingUpdateStartsByItselfOnlyWhenAllowed) {
  const AutoRow rows[] = {
      {"interrupted", 1, 0, 0, 0, 0, 0, 0, true},
      {"interrupted, a box was shown this run", 1, 0, 1, 0, 0, 1, 0, false},
      {"interrupted, an error is shown", 1, 0, 1, 1, 0, 0, 0, false},
      {"interrupted, the game runs", 1, 0, 1, 0, 0, 0, 1, false},
      {"pending, auto update", 0, 1, 1, 0, 0, 0, 0, true},
      {"pending, a box was shown but is closed", 0, 1, 1, 0, 0, 1, 0, true},
      {"pending, a box is open", 0, 1, 1, 0, 1, 1, 0, false},
      {"pending, no auto update", 0, 1, 0, 0, 0, 0, 0, false},
      {"pending, an error is shown", 0, 1, 1, 1, 0, 0, 0, false},
      {"pending, the game runs", 0, 1, 1, 0, 0, 0, 1, false},
      {"current", 0, 0, 1, 0, 0, 0, 0, false},
  };
  LauncherContext& context = context_;
  for (const AutoRow& row : rows) {
    SCOPED_TRACE(row.name);
    Install(true, row.interrupted);
    context.texts.localGameVersion.Set("10077_1_0");
    context.texts.targetGameVersion.Set(row.pending ? "10077_1_1" : "10077_1_0");
    context.settings.UpdateEnvSettings([&](EnvSettings& s) { s.autoUpdate = row.autoUpdate; });
    context.flags.errorShown = row.errorShown;
    context.flags.messageBoxOpen = row.boxOpen;
    context.flags.messageBoxShown = row.boxShown;
    context.flags.launchAfterCheck = false;
    std::unique_ptr<platform::NamedLock> game;
    if (row.gameRunning) {
      ASSERT_EQ(platform::NamedLock::TryAcquire(platform::kGameInstanceLock, &game), 0);
    }
    EnterState(EnterGameState);
    // A check, then the four click events.
    EXPECT_EQ(misc_.TakeTasks().size(), row.starts ? 5u : 0u);
    EXPECT_EQ(context.flags.launchAfterCheck.load(), row.starts);
  }

  // The automatic continue sends the continue click's events; a server that turns the launch
  // after a check off is obeyed.
  context.settings.serverSettings.DisableAutoEnterGame = true;
  context.flags.errorShown = context.flags.messageBoxOpen = context.flags.messageBoxShown = false;
  Install(true, true);
  EnterState(EnterGameState);
  EXPECT_FALSE(context.flags.launchAfterCheck);
  std::vector<platform::Task> tasks = misc_.TakeTasks();
  ASSERT_EQ(tasks.size(), 5u);
  tasks.erase(tasks.begin());
  EXPECT_EQ(SendTelemetry(std::move(tasks)),
            (std::vector<std::string>{"detail 16", "callback click_launch_continue_download_game",
                                      "uiclick click_button continue", "launcher continue"}));
}

struct ClickRow {
  const char* name;
  const char* caption;  // the button's caption when clicked
  // The value launchAfterCheck must have after the click while the server turns the automatic
  // launch off. It is not looked at in rows without telemetry.
  bool launchWhenServerSaysNo;
  std::vector<std::string> telemetry;  // empty: nothing starts
};

TEST_F(GameButtonTest, AClickActsOnTheCaptionAndSendsItsEventsInOrder) {
  LauncherContext& context = context_;
  // The launch after the check obeys the server only for continue and update.
  context.settings.serverSettings.DisableAutoEnterGame = true;
  const ClickRow rows[] = {
      {"install",
       "STRING_GET_GAME",
       true,
       {"detail 14", "callback click_launch_download_game", "uiclick click_button install",
        "launcher install"}},
      {"play",
       "STRING_START_GAME",
       true,
       {"detail 18", "callback click_launch_play_game", "uiclick click_button play",
        "launcher play"}},
      {"continue",
       "STRING_DOWNLOAD_CONTINUE",
       false,
       {"detail 16", "callback click_launch_continue_download_game",
        "uiclick click_button continue", "launcher continue"}},
      {"update",
       "STRING_UPDATE_GAME",
       false,
       {"detail 20", "callback click_launch_update_game", "uiclick click_button update",
        "launcher update"}},
      {"paused", "STRING_DLC_PAUSED", false, {}},
      {"no action", "STRING_SETTING", false, {}},
  };
  for (const ClickRow& row : rows) {
    SCOPED_TRACE(row.name);
    GameButton()->SetTextKey(row.caption);
    GameButton()->SetEnabled(true);
    context.flags.launchAfterCheck = !row.launchWhenServerSaysNo;
    ClickControl(form_, GameButton());
    std::vector<platform::Task> tasks = misc_.TakeTasks();
    if (row.telemetry.empty()) {
      EXPECT_TRUE(tasks.empty());
      continue;
    }
    // The check comes first; it is not run here.
    ASSERT_EQ(tasks.size(), 5u);
    EXPECT_EQ(context.flags.launchAfterCheck.load(), row.launchWhenServerSaysNo);
    tasks.erase(tasks.begin());
    EXPECT_EQ(SendTelemetry(std::move(tasks)), row.telemetry);
  }
  EXPECT_TRUE(std::filesystem::is_directory(gameFolder_)) << "the install made the game folder";
  EXPECT_TRUE(port_.MessageBoxes().empty());
  Drain();
  EXPECT_EQ(ui::GetWindowList().size(), 1u) << "no box was shown";
}

// A disk query that ignores the path and reports 1 GiB free of 100 GiB.
bool LittleFree(const std::string&, uint64_t& total, uint64_t& free) {
  // The shift is done in 64 bits because 100 << 30 does not fit a 32-bit integer.
  total = uint64_t{100} << 30;
  free = uint64_t{1} << 30;
  return true;
}

TEST_F(GameButtonTest, AClickThatCannotActShowsWhyAndStartsNothing) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    const char* caption;
    const char* box;
  } cases[] = {
      {"the game runs", [] {}, "STRING_START_GAME", "STRING_ERROR_EXCEED_MAX_GAME_INSTANCE"},
      {"the disk is too full", [] { SetDiskFreeQuery(&LittleFree); }, "STRING_GET_GAME",
       "STRING_ERROR_NEED_DISKSPACE"},
      // A folder inside a file can never be made.
      {"the game folder cannot be made",
       [this] {
         testing_support::WriteFile(dir_.Sub("file"), "x");
         context_.settings.UpdateEnvSettings(
             [&](EnvSettings& s) { s.gamePath = dir_.Sub("file/Kestrune Game"); });
       },
       "STRING_GET_GAME", "STRING_ERROR_CREATE_GAME_PATH"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<platform::NamedLock> game;
    if (c.box == std::string("STRING_ERROR_EXCEED_MAX_GAME_INSTANCE")) {
      ASSERT_EQ(platform::NamedLock::TryAcquire(platform::kGameInstanceLock, &game), 0);
    }
    SetDiskFreeQuery(&PlentyFree);
    c.arrange();
    GameButton()->SetTextKey(c.caption);
    GameButton()->SetEnabled(true);
    ClickControl(form_, GameButton());
    ASSERT_TRUE(SpinUntil([&] { return OpenWindow<MsgBox>() != nullptr; }));
    MsgBox* box = OpenWindow<MsgBox>();
    // The text, up to what the box fills in.
    const std::string text = GetLanguageTable().GetStringUtf8(c.box);
    EXPECT_EQ(box->FindControl<ui::Label>("content")->GetText().rfind(
                  text.substr(0, text.find("%ls")), 0),
              0u);
    EXPECT_FALSE(box->FindControl("btn_no")->IsVisible()) << "a single confirm button";
    EXPECT_TRUE(misc_.TakeTasks().empty()) << "no check and no telemetry";
    box->Close();
    ASSERT_TRUE(SettleToMainWindow());
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.Sub("file/Kestrune Game")));
}

TEST_F(GameButtonTest, AResumeBringsBackTheCaptionThePauseHid) {
  DownloadManager& manager = downloads_;
  auto pause = [&](bool paused) {
    manager.SetPausedFlag(paused);
    form_->HandleMessage(WM_LAUNCHER_PAUSE_CHANGED, 0, paused ? 1 : 0);
  };
  // The launcher's own download keeps the caption the button had: the install's.
  EnterState(EnterGameState);
  ASSERT_EQ(Caption(), "STRING_GET_GAME");
  EnterState(DownloadFilesState, UpdatePhase::Launcher);
  pause(true);
  EXPECT_EQ(Caption(), "STRING_DLC_PAUSED");
  EXPECT_FALSE(GameButton()->IsEnabled());
  pause(false);
  EXPECT_EQ(Caption(), "STRING_GET_GAME");

  // The game's download.
  EnterState(DownloadFilesState);
  ASSERT_EQ(Caption(), "STRING_START_GAME");
  pause(true);
  EXPECT_EQ(Caption(), "STRING_DLC_PAUSED");
  EXPECT_EQ(CurrentPage(), AssetPage::Download);
  pause(false);
  EXPECT_EQ(Caption(), "STRING_START_GAME");

  // The state changed after the pause flag was set and before the pause message came: the
  // button already read "paused" when the pause message arrived, which is no caption to
  // come back to.
  manager.SetPausedFlag(true);
  EnterState(ApplyUpdateState);
  form_->HandleMessage(WM_LAUNCHER_PAUSE_CHANGED, 0, 1);
  pause(false);
  EXPECT_EQ(Caption(), "STRING_START_GAME");

  // The download failed while paused: the caption its state set stays after the resume.
  Install(true, true);
  EnterState(DownloadFilesState);
  pause(true);
  context_.flags.messageBoxShown = true;
  EnterState(ExceptionState);
  ASSERT_EQ(Caption(), "STRING_DOWNLOAD_CONTINUE");
  pause(false);
  EXPECT_EQ(Caption(), "STRING_DOWNLOAD_CONTINUE");

  // A pause of the pre-download while it downloads leaves the button alone.
  PublishPreDownloadStep(PreDownloadStep::Download);
  EnterState(EnterGameState);
  const std::string idle = Caption();
  form_->HandleMessage(WM_LAUNCHER_PAUSE_CHANGED, 0, 1);
  EXPECT_EQ(Caption(), idle);
}

TEST_F(GameButtonTest, TheReadyStatesMessagesStartOneCheckPerStateChange) {
  LauncherContext& context = context_;
  context.settings.UpdateEnvSettings([](EnvSettings& s) { s.autoUpdate = true; });
  Install(true, false);
  context.texts.localGameVersion.Set("10077_1_0");
  context.texts.targetGameVersion.Set("10077_1_1");
  // The ready state's entry, then the newer version its poll found, both handled before the
  // engine took the check: one check and one set of click events.
  EnterState(EnterGameState);
  form_->HandleMessage(WM_LAUNCHER_REMOTE_VERSION_CHANGED, 0, 0);
  form_->HandleMessage(WM_LAUNCHER_RELAYOUT, 0, 0);
  std::vector<platform::Task> tasks = misc_.TakeTasks();
  ASSERT_EQ(tasks.size(), 5u);
  tasks.erase(tasks.begin());
  EXPECT_EQ(SendTelemetry(std::move(tasks)),
            (std::vector<std::string>{"detail 20", "callback click_launch_update_game",
                                      "uiclick click_button update", "launcher update"}));

  // The check ran and failed; the ready state is back with the update still pending.
  EnterState(PrepareState);
  EnterState(EnterGameState);
  EXPECT_EQ(misc_.TakeTasks().size(), 5u) << "a new state change starts again";

  // A newer version found later in a ready state that started nothing.
  context.texts.targetGameVersion.Set("10077_1_0");
  EnterState(EnterGameState);
  ASSERT_EQ(misc_.TakeTasks().size(), 0u);
  context.texts.targetGameVersion.Set("10077_1_2");
  form_->HandleMessage(WM_LAUNCHER_REMOTE_VERSION_CHANGED, 0, 0);
  EXPECT_EQ(misc_.TakeTasks().size(), 5u);
}

TEST_F(GameButtonTest, TitlesShowTheGameTitleTheVersionAndTheChannelTitles) {
  LauncherContext& context = context_;
  context.texts.gameVersionDisplay.Set("1.0.77.1.1");
  context.channel.titles = {{"title_main", "KESTRUNE"}};
  EnterState(EnterGameState);
  EXPECT_EQ(form_->FindControl<ui::Label>("wnd_title")->GetText(), "Kestrune");
  EXPECT_EQ(form_->FindControl<ui::Label>("text_version")->GetText(), "1.0.77.1.1");
  EXPECT_EQ(form_->FindControl<ui::Label>("text_title_main")->GetText(), "KESTRUNE");
  EXPECT_EQ(form_->FindControl<ui::Label>("text_title_sub")->GetText(), "");
}

}  // namespace
}  // namespace ktn
