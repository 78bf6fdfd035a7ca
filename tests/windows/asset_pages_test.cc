// The state pages of the main window, headless: which page the engine's figures reach, the
// download page's texts, the check page's count, the pause button and the install started
// from the setup page's dialog.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "Launcher/engine/transfer/download_manager.h"

#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/setup_path_form.h"
#include "Platform/ui/key_codes.h"
#include "windows/main_window_harness.h"

namespace ktn {
namespace {

using enum StateType;

// Binary units, held in 64 bits because 3 * kGiB does not fit in 32-bit int. Halving it gives
// exactly the 1.50G a test below expects.
constexpr uint64_t kGiB = uint64_t{1} << 30;
constexpr uint64_t kMiB = uint64_t{1} << 20;

class AssetPagesTest : public MainWindowHarness {
 protected:
  AssetPagesTest() : MainWindowHarness({.telemetrySink = true, .gameFolder = true}) {}
  void SetUp() override {
    MainWindowHarness::SetUp();
    // A fatal failure inside OpenMainForm returns only from that helper. The wrapper makes SetUp
    // stop as well, and gtest then skips the test body, which needs an open form.
    ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  }

  void ShowDownloadPage(UpdatePhase phase = UpdatePhase::Game) {
    EnterState(DownloadFilesState, phase);
    ASSERT_EQ(CurrentPage(), AssetPage::Download);
  }
  // A percentage from 0 to 100: one byte in four reads as 25.
  double Bar() const { return PageControl<ui::Progress>("progress")->GetValue(); }
  // The download page, found whether it is shown or not.
  ui::Box* DownloadPage() const {
    // The enum value doubles as the index of the page in the tab box, so the order of AssetPage
    // and the order of the pages must stay the same.
    return dynamic_cast<ui::Box*>(AssetTabs()->GetItemAt(static_cast<size_t>(AssetPage::Download)));
  }
};

TEST_F(AssetPagesTest, DownloadFiguresReachOnlyTheDownloadPageThatIsShown) {
  struct Case {
    const char* name;
    StateType state;
    bool preDownload;
    PreDownloadStep step;
    // The download state alone does not decide this: beside a pre-download the figures get through
    // in the FetchMap step but not in the Download step.
    bool reaches;
  } cases[] = {
      {"the download page", DownloadFilesState, false, PreDownloadStep::Stopped, true},
      {"a pre-download that fetches its map", DownloadFilesState, true, PreDownloadStep::FetchMap,
       true},
      {"a pre-download that downloads", DownloadFilesState, true, PreDownloadStep::Download, false},
      {"the check page", CheckVersionState, false, PreDownloadStep::Stopped, false},
  };
  // Both labels are looked up once, on the download page itself, because in the last case another
  // page is shown. The pointers stay in use through every state change of the loop.
  auto* info = DownloadPage()->FindSubControl<ui::Label>("text_download_info");
  auto* speed = DownloadPage()->FindSubControl<ui::Label>("text_download_speed");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.preDownload) {
      // Published before the state is entered, so the pre-download step already stands when the
      // page is chosen.
      PublishPreDownloadStep(c.step);
    } else {
      PublishNoPreDownload();
    }
    EnterState(c.state);
    // Entering a state can rewrite these labels by itself, so the marker text goes in afterwards.
    // Any other text found below then comes from the two messages.
    info->SetText("before");
    speed->SetText("before");
    // Total first, then the bytes done. The speed message carries the seconds left, then the bytes
    // per second.
    form_->HandleMessage(WM_LAUNCHER_DOWNLOAD_BYTES, 4 * kMiB, 2 * kMiB);
    form_->HandleMessage(WM_LAUNCHER_DOWNLOAD_SPEED, 10, 1024);
    EXPECT_EQ(info->GetText() != "before", c.reaches);
    EXPECT_EQ(speed->GetText() != "before", c.reaches);
  }
}

TEST_F(AssetPagesTest, TheDownloadPageRendersSizesPercentSpeedAndTimeLeft) {
  // Numbers are padded to five characters, so 5.00 gets a leading space and 100.00 simply runs
  // wider. KB is the smallest unit: a speed of 512 reads 0.50KB/s. The time is split into hours,
  // minutes and seconds: 3725 = 1 * 3600 + 2 * 60 + 5 gives 01:02:05, and 360000 gives 100 hours
  // without wrapping into days.
  struct Case {
    const char* name;
    const char* language;
    int languageType;
    UpdatePhase phase;
    uint64_t total, done;
    uint32_t seconds;
    uint64_t speed;
    const char* info;
    const char* time;
    const char* speedText;
  } cases[] = {
      {"half of 3 GiB", "en", 0, UpdatePhase::Game, 3 * kGiB, 3 * kGiB / 2, 3725, kMiB * 3 / 2,
       "Downloading game files: 50.00% ( 1.50G/ 3.00G)", "Time left: 01:02:05", "Speed:  1.50M/s"},
      {"five percent, padded", "en", 0, UpdatePhase::Game, 100 * kMiB, 5 * kMiB, 59, 512,
       "Downloading game files:  5.00% ( 5.00M/100.00M)", "Time left: 00:00:59",
       "Speed:  0.50KB/s"},
      {"a hundred hours", "en", 0, UpdatePhase::Game, 2048, 1024, 360000, 0,
       "Downloading game files: 50.00% ( 1.00KB/ 2.00KB)", "Time left: 100:00:00",
       "Speed:  0.00KB/s"},
      {"the launcher's own files", "en", 0, UpdatePhase::Launcher, 4 * kMiB, kMiB, 3600, kMiB,
       "Updating the launcher: 25.00% ( 1.00M/ 4.00M)", "Time left: 01:00:00", "Speed:  1.00M/s"},
      {"Turkish puts the percent sign first", "tr", 10, UpdatePhase::Game, 3 * kGiB, 3 * kGiB / 2,
       61, kMiB, "Oyun dosyaları indiriliyor: %50.00 ( 1.50G/ 3.00G)", "Kalan süre: 00:01:01",
       "Hız:  1.00M/sn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Language and language number are set in every row, before the page is entered, because all
    // rows share one window and one context and would otherwise inherit the row before.
    StartLanguage(c.language);
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.languageType = c.languageType; });
    ShowDownloadPage(c.phase);
    form_->HandleMessage(WM_LAUNCHER_DOWNLOAD_BYTES, c.total, c.done);
    form_->HandleMessage(WM_LAUNCHER_DOWNLOAD_SPEED, c.seconds, c.speed);
    EXPECT_EQ(PageText("text_download_info"), c.info);
    EXPECT_EQ(PageText("text_download_time"), c.time);
    EXPECT_EQ(PageText("text_download_speed"), c.speedText);
    // Compared with a small tolerance, since the quotient is rounded in float.
    EXPECT_FLOAT_EQ(Bar(), static_cast<float>(c.done) / static_cast<float>(c.total) * 100.0f);
  }
}

TEST_F(AssetPagesTest, ByteReportsWithoutATotalOrWithMoreDoneThanTotal) {
  ShowDownloadPage();
  form_->HandleMessage(WM_LAUNCHER_DOWNLOAD_BYTES, 4 * kMiB, kMiB);
  // Kept as the baseline: the two odd reports below must leave a real text standing, not an empty
  // one.
  const std::string quarter = PageText("text_download_info");
  ASSERT_EQ(Bar(), 25);

  // More done than the total: nothing changes.
  form_->HandleMessage(WM_LAUNCHER_DOWNLOAD_BYTES, kMiB, 2 * kMiB);
  EXPECT_EQ(PageText("text_download_info"), quarter);
  EXPECT_EQ(Bar(), 25);

  // Nothing to fetch: the bar is full, the text stays.
  form_->HandleMessage(WM_LAUNCHER_DOWNLOAD_BYTES, 0, 0);
  EXPECT_EQ(PageText("text_download_info"), quarter);
  EXPECT_EQ(Bar(), 100);
}

TEST_F(AssetPagesTest, PauseAndContinueTakeOneToggleAndKeepTheFigures) {
  ShowDownloadPage();
  form_->HandleMessage(WM_LAUNCHER_DOWNLOAD_BYTES, 4 * kMiB, kMiB);
  form_->HandleMessage(WM_LAUNCHER_DOWNLOAD_SPEED, 3, kMiB);
  auto* button = PageControl<ui::Button>("btn_download_ctrl");
  // The button changes its image between pause and play; its size must not follow.
  const int width = button->GetFixedWidth();
  const int height = button->GetFixedHeight();

  // Two quick clicks: one toggle, and the button waits for the engine's answer.
  ClickControl(form_, button);
  ClickControl(form_, button);
  // The toggle is only queued and never run here; the test plays the engine's answer itself with
  // the flag and the message below.
  EXPECT_EQ(misc_.TakeTasks().size(), 1u);
  EXPECT_FALSE(button->IsEnabled());

  downloads_.SetPausedFlag(true);
  form_->HandleMessage(WM_LAUNCHER_PAUSE_CHANGED, 0, 1);
  EXPECT_TRUE(button->IsEnabled());
  EXPECT_EQ(button->GetStateImage(ui::ControlState::Normal), "../public/btn_play_normal.png");
  // One space, unlike the padded zero of a reported speed, which reads "Speed:  0.00KB/s".
  EXPECT_EQ(PageText("text_download_speed"), "Speed: 0.00KB/s");
  EXPECT_EQ(PageText("text_download_time"), "Time left: --:--:--") << "nothing left to count";
  EXPECT_EQ(button->GetFixedWidth(), width);
  EXPECT_EQ(button->GetFixedHeight(), height);

  // Shown again while paused: the last figures, not the waiting text or a zero speed; still
  // no time left.
  EnterState(DownloadFilesState);
  EXPECT_EQ(PageText("text_download_info"), "Downloading game files: 25.00% ( 1.00M/ 4.00M)");
  EXPECT_EQ(PageText("text_download_speed"), "Speed:  1.00M/s");
  EXPECT_EQ(PageText("text_download_time"), "Time left: --:--:--");

  // Any answer but 1 is a resume.
  downloads_.SetPausedFlag(false);
  form_->HandleMessage(WM_LAUNCHER_PAUSE_CHANGED, 0, 2);
  EXPECT_EQ(button->GetStateImage(ui::ControlState::Normal), "../public/btn_pause_normal.png");

  // Shown again while running: waiting for the next figures.
  EnterState(DownloadFilesState);
  // A single space, not an empty text, stands here while the page waits.
  EXPECT_EQ(PageText("text_download_info"), " ");
  EXPECT_EQ(PageText("text_download_speed"), "");
  EXPECT_EQ(PageText("text_download_time"), "Waiting…");
}

TEST_F(AssetPagesTest, TheCheckProgressFillsTheCheckPageOrTheApplyStepsBar) {
  EnterState(PrepareState);
  ASSERT_EQ(CurrentPage(), AssetPage::Check);
  // The first argument packs the count: 3 above the low 16 bits, 1 within them, shown as (1/3).
  // The second is the percentage.
  form_->HandleMessage(WM_LAUNCHER_PROGRESS, (uint64_t{3} << 16) | 1, 40);
  EXPECT_EQ(PageText("text_check_asset"), "(1/3)");
  EXPECT_EQ(Bar(), 40);
  // With no count packed in, the text is emptied but the bar still moves.
  form_->HandleMessage(WM_LAUNCHER_PROGRESS, 0, 90);
  EXPECT_EQ(PageText("text_check_asset"), "");
  EXPECT_EQ(Bar(), 90);

  // The apply step reports while the download page is shown: its bar, and no pause button.
  ShowDownloadPage();
  form_->HandleMessage(WM_LAUNCHER_PROGRESS, 0, 70);
  EXPECT_EQ(Bar(), 70);
  EXPECT_FALSE(PageControl("btn_download_ctrl")->IsVisible());
  // Any other page takes nothing.
  EnterState(EnterGameState);
  form_->HandleMessage(WM_LAUNCHER_PROGRESS, 0, 10);
}

TEST_F(AssetPagesTest, TheSetupPageInstallsIntoTheFolderItsDialogAnswers) {
  EnterState(EnterGameState);
  ASSERT_EQ(CurrentPage(), AssetPage::Setup);
  EXPECT_EQ(PageText("text_set_path"), gameFolder_);
  EXPECT_EQ(PageText("text_title"), "Install location");

  struct Case {
    const char* name;
    const char* key;  // the answer: Return installs, Escape cancels
    // Run just before the click, so the dialog opens on the settings it leaves behind.
    std::function<void()> arrange;
    bool installs;
    const char* box;  // the notice shown instead, if any
  } cases[] = {
      {"cancelled", "Escape", [] {}, false, nullptr},
      {"a folder inside a file", "Return",
       [this] {
         // A regular file stands where a parent folder is needed, so creating the game folder
         // below it must fail.
         testing_support::WriteFile(dir_.Sub("file"), "x");
         context_.settings.UpdateEnvSettings(
             [&](EnvSettings& s) { s.gamePath = dir_.Sub("file/Kestrune Game"); });
       },
       false, "STRING_ERROR_CREATE_GAME_PATH"},
      {"installed", "Return",
       [this] {
         // Puts back the good path, which the case before replaced in the shared settings.
         context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = gameFolder_; });
       },
       true, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.arrange();
    ClickControl(form_, PageControl("btn_set_path"));
    SetupPathForm* dialog = OpenWindow<SetupPathForm>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->GetOwner(), form_);
    // Wrapped in std::string to compare the characters; two plain pointers would compare
    // addresses.
    dialog->HandleKeyDown(c.key == std::string("Return") ? ui::kKeyReturn : ui::kKeyEscape, 0);
    if (!c.box) {
      ASSERT_TRUE(SettleToMainWindow());
    } else {
      ASSERT_TRUE(SpinUntil([] { return OpenWindow<MsgBox>() != nullptr; }));
      // The text key is checked, not the text, so the language does not matter.
      EXPECT_EQ(OpenWindow<MsgBox>()->FindControl<ui::Label>("content")->GetTextKey(), c.box);
      OpenWindow<MsgBox>()->Close();
      ASSERT_TRUE(SettleToMainWindow());
    }
    // Taking the tasks also empties the queue, so each case counts only its own.
    std::vector<platform::Task> tasks = misc_.TakeTasks();
    if (!c.installs) {
      EXPECT_TRUE(tasks.empty());
      continue;
    }
    // A check without a launch, then the install click's events.
    ASSERT_EQ(tasks.size(), 5u);
    EXPECT_FALSE(context_.flags.launchAfterCheck);
    EXPECT_TRUE(std::filesystem::is_directory(gameFolder_));
    // The check is dropped from the five tasks; the four left are the telemetry events, expected
    // in this order.
    tasks.erase(tasks.begin());
    EXPECT_EQ(SendTelemetry(std::move(tasks)),
              (std::vector<std::string>{"detail 14", "callback click_launch_download_game",
                                        "uiclick click_button install", "launcher install"}));
  }
}

}  // namespace
}  // namespace ktn
