// The pre-download area of a headless main window with the launcher's own skin and language
// files: the engine's page choice and refresh arguments, pause and continue, the figures, the
// dot animation, the hover popup, the clicks on the button and the hint, and the answers to
// the game's questions.
#include <cairo.h>
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/file_names.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/main_form.h"
#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/predlc_form.h"
#include "Launcher/windows/predlc_popup_form.h"
#include "Launcher/windows/predownload_pages.h"
#include "Platform/ui/label.h"
#include "support/test_artifacts.h"
#include "windows/main_window_harness.h"

namespace ktn {
namespace {

using MainComponents::TabPreDlc;
using MainComponents::TabPreDlcDownload;

// The three button pictures that ButtonLook can tell apart. Continue is the play picture; it
// stands both for a stalled transfer on the download page and for an offer that finds an
// unfinished pre-download.
enum class Look { Download, Continue, Pause };

// The expected texts are looked up at the moment of the call, so after a language switch the same
// key gives the new language's text and the tests need no literal strings.
std::string Text(const char* key) {
  return LanguageText(key);
}

class PreDownloadPagesTest : public MainWindowHarness {
 protected:
  // OpenMainForm provides form_, which the next step dereferences. The no-fatal-failure guard ends
  // the set-up when the window could not be opened, instead of running on with a null form.
  void SetUp() override {
    MainWindowHarness::SetUp();
    ASSERT_NO_FATAL_FAILURE(OpenMainForm());
    tabs_ = form_->FindControl<ui::TabBox>("tab_predlc");
    ASSERT_NE(tabs_, nullptr);
    // The tests address the pages by index: 0 offers nothing, 1 is the offer, 2 the download, 3
    // the finish. A changed page count would shift those meanings, so it stops the set-up.
    ASSERT_EQ(tabs_->GetCount(), 4u);
  }

  // Stands in for the engine's page message. For page 2 the argument is the phase: 0 while the
  // next version is prepared, 1 while its files download, -1 when a check stopped it.
  void ShowPage(int page, int argument) { Send(WM_LAUNCHER_PREDOWNLOAD_STATE, page, argument); }
  // The pre-download in its download step, on the download page at the phase.
  void Downloading(int phase) {
    // The step has to be published as well as the page shown, because byte and speed reports are
    // taken by the download page only while the pre-download is in its Download step.
    PublishPreDownloadStep(PreDownloadStep::Download);
    ShowPage(2, phase);
  }

  ui::Control* Page(int index) { return tabs_->GetItemAt(static_cast<size_t>(index)); }
  TabPreDlcDownload* DownloadPage() { return dynamic_cast<TabPreDlcDownload*>(Page(2)); }
  template <typename T = ui::Control>
  T* Find(int page, const std::string& name) {
    // The search starts at the page and not at the window, since names such as text_info and
    // btn_download_ctrl occur on more than one page. The cast requires that each page asked for is
    // a container.
    return static_cast<ui::Box*>(Page(page))->FindSubControl<T>(name);
  }
  std::string Title() { return Find<ui::Label>(2, "text_title")->GetText(); }
  std::string Percent() { return Find<ui::Label>(2, "text_info")->GetText(); }

  Look ButtonLook(int page) {
    // Reads the picture of the normal state, so a pointer resting on the button does not change
    // the result. The name is matched as a part of the string because the image text may hold more
    // than the file name.
    const std::string normal =
        Find(page, "btn_download_ctrl")->GetStateImage(ui::ControlState::Normal);
    if (normal.find("btn_predlc_play_normal") != std::string::npos) return Look::Continue;
    if (normal.find("btn_predlc_pause_normal") != std::string::npos) return Look::Pause;
    // A picture that is none of the three adds a failure that prints the image string, and
    // Download is returned just so that the caller can go on.
    EXPECT_NE(normal.find("btn_predlc_download_normal"), std::string::npos) << normal;
    return Look::Download;
  }

  // The game's messages that the posts so far deliver.
  std::vector<testing_support::RecordedMessage> GameAnswers() {
    // The record is cleared before the queued tasks run, so the result holds what those tasks post
    // and nothing older. Calling it and ignoring the result is therefore a way to drop everything
    // pending, as the test of the game's questions does.
    port_.Clear();
    misc_.RunTasks();
    return port_.GameMessages();
  }
  std::vector<uint64_t> StatusesSent() {
    std::vector<uint64_t> statuses;
    for (const auto& m : GameAnswers()) {
      // The status travels in lParam. Other messages to the game are passed over, so a test can
      // compare the whole list and also notice a status that was sent twice.
      if (m.message == WM_GAME_PREDOWNLOAD_STATUS) statuses.push_back(m.lParam);
    }
    return statuses;
  }

  // A click at the centre of the control, through the window's own pointer handling.
  void Click(ui::Control* control) { ClickControl(form_, control); }

  // Leaves an unfinished pre-download of a next version on disk.
  void LeaveUnfinishedPreDownload() {
    // The offer counts as unfinished when the folder named after the version text holds the
    // temporary map, so the text and the folder must use the same name. An empty JSON object is
    // enough as the map's content.
    context_.texts.preDownloadVersion.Set("10077_1_2");
    const std::string folder = JoinPath(GetPreDownloadFolder(), "10077_1_2");
    ASSERT_TRUE(CreateDirectories(folder));
    testing_support::WriteFile(JoinPath(folder, kTmpPreDownloadMapName), "{}");
  }

  ui::TabBox* tabs_ = nullptr;
};

// The recorded lParam is an unsigned 64-bit number, so the enum values are converted once here to
// be compared with it directly.
constexpr uint64_t kPausedStatus = static_cast<uint64_t>(PreDownloadStatus::Paused);
constexpr uint64_t kDownloadingStatus = static_cast<uint64_t>(PreDownloadStatus::Downloading);

TEST_F(PreDownloadPagesTest, PagesFollowTheEnginesChoiceAndItsRefreshArguments) {
  EXPECT_EQ(tabs_->GetCurSel(), 0) << "nothing is offered at first";
  struct Step {
    const char* name;
    int64_t page;
    int64_t argument;
    StateType state;
    int shown;
    Look look;
    const char* title;  // of the download page; null when it is not shown
  };
  using enum StateType;
  // The rows run in order on one window and build on each other. Page 7 with argument -11 shows
  // the download title only because the row before left page 2 at phase 1; moving a row changes
  // what the next ones start from.
  const std::vector<Step> steps = {
      {"the offer", 1, 0, EnterGameState, 1, Look::Download, nullptr},
      {"preparing the next version", 2, 0, EnterGameState, 2, Look::Pause, "STRING_CHECK_ASSET"},
      {"its files download", 2, 1, EnterGameState, 2, Look::Pause, "STRING_PREDLC_DOWNLOAD"},
      {"a relayout keeps the phase", 7, -11, EnterGameState, 2, Look::Pause,
       "STRING_PREDLC_DOWNLOAD"},
      {"a new check stops it: the page stays", -1, -1, PrepareState, 2, Look::Continue,
       "STRING_PREDLC_PAUSE"},
      {"while the main update runs it stays stalled", 2, 1, DownloadFilesState, 2, Look::Continue,
       "STRING_PREDLC_PAUSE"},
      {"the patch list is no busy update", 2, 1, RequestPatchState, 2, Look::Pause,
       "STRING_PREDLC_DOWNLOAD"},
      {"an unknown page keeps the current one", 9, 1, EnterGameState, 2, Look::Pause,
       "STRING_PREDLC_DOWNLOAD"},
      {"the end", 3, 0, EnterGameState, 3, Look::Download, nullptr},
      {"nothing left to offer", 0, 0, EnterGameState, 0, Look::Download, nullptr},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.name);
    // The state comes before the page message, because the page decides on that message whether it
    // runs or stalls. With DownloadFilesState published, page 2 at phase 1 shows the play picture
    // and the pause title.
    PublishCurrentState(step.state, UpdatePhase::Game);
    ShowPage(static_cast<int>(step.page), static_cast<int>(step.argument));
    EXPECT_EQ(tabs_->GetCurSel(), step.shown);
    // Rows without a title check just the selected tab, so the Look given in them is not compared
    // with anything.
    if (step.title) {
      EXPECT_EQ(ButtonLook(2), step.look);
      EXPECT_EQ(Title(), Text(step.title));
    }
  }
  EXPECT_EQ(Find<ui::Label>(3, "text_info")->GetText(), Text("STRING_PREDLC_FINISH"));

  // The offer tells whether it starts or continues; its button keeps its size either way.
  ui::Control* offerButton = Find(1, "btn_download_ctrl");
  ShowPage(1, 0);
  form_->Layout();
  // Taken as a copy, since the second layout below writes new positions and a reference would then
  // be compared with itself.
  const ui::UiRect before = offerButton->GetPos();
  EXPECT_EQ(ButtonLook(1), Look::Download);
  EXPECT_EQ(Find<ui::Label>(1, "text_info")->GetText(), Text("STRING_PREDLC_BEFORE"));
  LeaveUnfinishedPreDownload();
  // The same page is sent again because the offer looks for unfinished files when it is shown;
  // creating the files alone changes nothing on the window.
  ShowPage(1, 0);
  form_->Layout();
  EXPECT_EQ(ButtonLook(1), Look::Continue);
  EXPECT_EQ(Find<ui::Label>(1, "text_info")->GetText(), Text("STRING_PREDLC_CONTINUE"));
  EXPECT_EQ(offerButton->GetPos(), before);
}

TEST_F(PreDownloadPagesTest, PauseAndContinueReturnToThePhaseBeforeThePause) {
  // Both phases are paused, because the title after continuing has to come from the phase before
  // the pause. Phase 0 must return to the checking text and not to the downloading one.
  for (int phase : {0, 1}) {
    SCOPED_TRACE(phase);
    Downloading(phase);
    const std::string running = Text(phase == 0 ? "STRING_CHECK_ASSET" : "STRING_PREDLC_DOWNLOAD");
    // Gives the page 90 seconds left at 2 MiB a second, so that the zero pair expected after the
    // pause is an effect of the pause and not just the starting value.
    Send(WM_LAUNCHER_DOWNLOAD_SPEED, 90, 2 << 20);
    // The manager's flag is changed before the message goes out, since the page also consults that
    // flag and would otherwise see a pause message while the manager still reports a running
    // transfer.
    downloads_.SetPausedFlag(true);
    Send(WM_LAUNCHER_PAUSE_CHANGED, 0, 1);
    EXPECT_EQ(ButtonLook(2), Look::Continue);
    EXPECT_EQ(Title(), Text("STRING_PREDLC_PAUSE"));
    EXPECT_TRUE(context_.flags.preDownloadPaused);
    // The game is told of the pause without having asked, and exactly once: the list comparison
    // fails on a missing status as well as on a repeated one.
    EXPECT_EQ(StatusesSent(), std::vector<uint64_t>{kPausedStatus});
    EXPECT_EQ(DownloadPage()->SpeedForGame(), (std::pair<int32_t, int32_t>{0, 0}));

    downloads_.SetPausedFlag(false);
    Send(WM_LAUNCHER_PAUSE_CHANGED, 0, 0);
    EXPECT_EQ(ButtonLook(2), Look::Pause);
    EXPECT_EQ(Title(), running);
    EXPECT_FALSE(context_.flags.preDownloadPaused);
    EXPECT_EQ(StatusesSent(), std::vector<uint64_t>{kDownloadingStatus});
  }
}

TEST_F(PreDownloadPagesTest, ByteReportsShowTheTruncatedPercentTheBarAndTheSizes) {
  struct Case {
    const char* name;
    int languageType;
    int64_t total;
    int64_t done;
    const char* percent;
    double bar;
    const char* size;
  };
  // In the first row 999 of 1000 gives 99.9: the text is cut to 99% while the bar keeps the
  // fraction. Both sizes round to 0.98KB, as 999/1024 is 0.976 and 1000/1024 is 0.977. The last
  // row needs 64-bit operands because 3 << 30 does not fit a 32-bit int.
  const std::vector<Case> cases = {
      {"999 of 1000 is not done yet", 0, 1000, 999, "99%", 99.9, "( 0.98KB/ 0.98KB)"},
      {"Turkish puts the sign first", 10, 2 << 20, 1 << 20, "%50", 50, "( 1.00M/ 2.00M)"},
      {"0 of 0 leaves the percent and fills the bar", 0, 0, 0, "", 100, "( 0.00KB/ 0.00KB)"},
      {"all done", 0, int64_t{3} << 30, int64_t{3} << 30, "100%", 100, "( 3.00G/ 3.00G)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.languageType = c.languageType; });
    Downloading(1);
    // Emptied so that the 0 of 0 row can prove that the report left the label alone; otherwise the
    // percentage of the previous row would still stand there.
    Find<ui::Label>(2, "text_info")->SetText("");
    Send(WM_LAUNCHER_DOWNLOAD_BYTES, c.total, c.done);
    EXPECT_EQ(Percent(), c.percent);
    EXPECT_NEAR(Find<ui::Progress>(2, "progress")->GetValue(), c.bar, 0.01);
    EXPECT_EQ(DownloadPage()->BytesForGame(), (std::pair<int64_t, int64_t>{c.total, c.done}));
    // The popup shows the sizes the last report gave.
    form_->Layout();
    form_->HandleMouseMove(CentreOf(Find(2, "text_title")));
    auto* popup = OpenWindow<PreDlcPopupForm>();
    ASSERT_NE(popup, nullptr);
    EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_size")->GetText(), c.size);
    form_->HandleMouseLeave();
  }
  // Back to language type 0, because the checks below expect the sign after the number.
  context_.settings.UpdateEnvSettings([](EnvSettings& s) { s.languageType = 0; });

  // A report with more done than there is is dropped: neither the page, nor a relayout, nor
  // the game ever sees more than 100%.
  Send(WM_LAUNCHER_DOWNLOAD_BYTES, 1000, 500);
  Send(WM_LAUNCHER_DOWNLOAD_BYTES, 1000, 1500);
  EXPECT_EQ(Percent(), "50%");
  EXPECT_NEAR(Find<ui::Progress>(2, "progress")->GetValue(), 50, 0.01);
  Send(WM_LAUNCHER_RELAYOUT);
  EXPECT_EQ(Percent(), "50%");
  Send(WM_GAME_QUERY_PREDOWNLOAD_BYTES);
  const auto answers = GameAnswers();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].wParam, 1000u);
  EXPECT_EQ(answers[0].lParam, 500u);
}

TEST_F(PreDownloadPagesTest, FiguresReachTheDownloadPageOnlyWhileThePreDownloadDownloads) {
  struct Case {
    const char* name;
    bool preDownload;
    PreDownloadStep step;
    int page;
    bool shown;
  };
  const std::vector<Case> cases = {
      {"downloading, on its page", true, PreDownloadStep::Download, 2, true},
      {"downloading, another page shown: dropped", true, PreDownloadStep::Download, 1, false},
      {"still preparing: the main update's", true, PreDownloadStep::FetchMap, 2, false},
      {"no pre-download: the main update's", false, PreDownloadStep::Stopped, 2, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Sets a known figure of 10 before the row's conditions apply. The second report says 60, so
    // reading 10 at the end means that this report was not taken over by the page.
    Downloading(1);
    Send(WM_LAUNCHER_DOWNLOAD_BYTES, 100, 10);
    if (c.preDownload) {
      PublishPreDownloadStep(c.step);
    } else {
      PublishNoPreDownload();
    }
    ShowPage(c.page, 1);
    Send(WM_LAUNCHER_DOWNLOAD_BYTES, 100, 60);
    EXPECT_EQ(DownloadPage()->BytesForGame().second, c.shown ? 60 : 10);
  }
}

TEST_F(PreDownloadPagesTest, TitleCyclesItsDotsOnTheTickWhileAdvancing) {
  Downloading(1);
  const std::string title = Text("STRING_PREDLC_DOWNLOAD");
  // The dots have a period of four ticks: one, two, three, none, then one again. The fifth tick is
  // included to show the wrap, and it leaves the count at one dot for the check at the end of the
  // test.
  for (const char* dots : {".", "..", "...", "", "."}) {
    Send(WM_LAUNCHER_TICK);
    EXPECT_EQ(Title(), title + dots);
  }
  struct Case {
    const char* name;
    StateType state;
    bool paused;
  };
  const std::vector<Case> stalled = {{"paused", StateType::EnterGameState, true},
                                     {"main update busy", StateType::ApplyUpdateState, false}};
  for (const Case& c : stalled) {
    SCOPED_TRACE(c.name);
    PublishCurrentState(c.state, UpdatePhase::Game);
    downloads_.SetPausedFlag(c.paused);
    // The page message makes the page take up the state and the flag set just before. Two ticks
    // follow, so a title that still gained dots would differ from the bare pause text.
    ShowPage(2, 1);
    Send(WM_LAUNCHER_TICK);
    Send(WM_LAUNCHER_TICK);
    EXPECT_EQ(Title(), Text("STRING_PREDLC_PAUSE"));
  }
  PublishCurrentState(StateType::EnterGameState, UpdatePhase::Game);
  downloads_.SetPausedFlag(false);
  ShowPage(2, 0);
  Send(WM_LAUNCHER_TICK);
  // Two dots after a single tick: the loop above ended at one dot, the ticks while stalled did not
  // count, and the change of phase did not reset the count.
  EXPECT_EQ(Title(), Text("STRING_CHECK_ASSET") + "..");
}

TEST_F(PreDownloadPagesTest, GameQuestionsAreAnsweredFromThePageShown) {
  struct Case {
    const char* name;
    int page;
    int phase;
    StateType state;
    bool paused;
    PreDownloadStatus status;
    std::pair<uint64_t, uint64_t> bytes;
    std::pair<uint64_t, uint64_t> speed;
  };
  using enum StateType;
  const std::pair<uint64_t, uint64_t> none{0, 0};
  // Both sizes differ and the total lies above 4294967295, so a value cut to 32 bits on its way to
  // the game, or a swapped pair, would fail the comparison.
  const std::pair<uint64_t, uint64_t> bytes{5000000000, 1200000000};
  const std::pair<uint64_t, uint64_t> speed{321, 4 << 20};
  const std::vector<Case> cases = {
      {"nothing offered", 0, 0, EnterGameState, false, PreDownloadStatus::NoStatus, none, none},
      {"the offer", 1, 0, EnterGameState, false, PreDownloadStatus::Available, none, none},
      {"downloading", 2, 1, EnterGameState, false, PreDownloadStatus::Downloading, bytes, speed},
      {"the patch list is no busy update", 2, 1, RequestPatchState, false,
       PreDownloadStatus::Downloading, bytes, speed},
      {"the main update downloads", 2, 1, DownloadFilesState, false, PreDownloadStatus::Paused,
       bytes, none},
      {"paused", 2, 1, EnterGameState, true, PreDownloadStatus::Paused, bytes, none},
      {"stopped by a check", 2, -1, EnterGameState, false, PreDownloadStatus::Paused, bytes, none},
      {"finished", 3, 0, EnterGameState, false, PreDownloadStatus::Finished, none, none},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PublishCurrentState(EnterGameState, UpdatePhase::Game);
    // Every row first gets a running download with full figures and only then its own conditions.
    // The zeros expected for the offer, the finish or a pause are thus the answer of that state,
    // not a lack of data.
    Downloading(1);
    Send(WM_LAUNCHER_DOWNLOAD_BYTES, bytes.first, bytes.second);
    Send(WM_LAUNCHER_DOWNLOAD_SPEED, speed.first, speed.second);
    PublishCurrentState(c.state, UpdatePhase::Game);
    downloads_.SetPausedFlag(c.paused);
    ShowPage(c.page, c.phase);
    // Discards what the set-up of the row caused to be sent, so that the three messages counted
    // below are the replies to the three questions.
    GameAnswers();
    Send(WM_GAME_QUERY_LAUNCHER_STATE);
    Send(WM_GAME_QUERY_PREDOWNLOAD_BYTES);
    Send(WM_GAME_QUERY_PREDOWNLOAD_SPEED);
    const auto answers = GameAnswers();
    // The replies come in the order of the questions, which is what lets the checks below pick
    // them by index. The count is asserted first to keep those indexes valid.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].message, WM_GAME_PREDOWNLOAD_STATUS);
    EXPECT_EQ(answers[0].lParam, static_cast<uint64_t>(c.status));
    EXPECT_EQ(answers[1].message, WM_GAME_PREDOWNLOAD_BYTES);
    EXPECT_EQ((std::pair{answers[1].wParam, answers[1].lParam}), c.bytes);
    EXPECT_EQ(answers[2].message, WM_GAME_PREDOWNLOAD_SPEED);
    EXPECT_EQ((std::pair{answers[2].wParam, answers[2].lParam}), c.speed);
    downloads_.SetPausedFlag(false);
  }
}

TEST_F(PreDownloadPagesTest, PopupOpensOverTheHintAndGoesWithThePointerOrThePage) {
  Downloading(1);
  Send(WM_LAUNCHER_DOWNLOAD_BYTES, int64_t{12} << 30, int64_t{3} << 30);
  Send(WM_LAUNCHER_DOWNLOAD_SPEED, 3725, 5 << 20);
  form_->Layout();
  ui::Control* title = Find(2, "text_title");
  ui::Control* percent = Find(2, "text_info");
  form_->HandleMouseMove(CentreOf(title));
  PreDlcPopupForm* popup = OpenWindow<PreDlcPopupForm>();
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_size")->GetText(), "( 3.00G/12.00G)");
  // 3725 seconds are 1 hour (3600), 2 minutes (120) and 5 seconds. The figures are padded to five
  // characters, hence the space in front of 3.00 but none in front of 12.00.
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_time")->GetText(), "01:02:05");
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_speed")->GetText(), " 5.00M/S");
  // Above the pre-download area, inside the main window's right edge.
  const ui::UiRect main = form_->GetWindowRect();
  EXPECT_EQ(popup->GetWindowRect().right, main.right - kPreDlcPopupMargin);
  // The position of the tab box is relative to the main window while the popup's rectangle is on
  // the screen, so the window's top is added before the margin is taken off.
  EXPECT_EQ(popup->GetWindowRect().bottom, main.top + tabs_->GetPos().top - kPreDlcPopupMargin);

  // New figures reach the open popup; moving inside the hint keeps it.
  Send(WM_LAUNCHER_DOWNLOAD_SPEED, 59, 1 << 20);
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_time")->GetText(), "00:00:59");
  form_->HandleMouseMove(CentreOf(percent));
  EXPECT_EQ(OpenWindow<PreDlcPopupForm>(), popup);
  downloads_.SetPausedFlag(true);
  Send(WM_LAUNCHER_PAUSE_CHANGED, 0, 1);
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_speed")->GetText(), "0KB/S");
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_time")->GetText(), "--:--:--");

  // Leaving the hint closes it.
  form_->HandleMouseMove({1, 1});
  EXPECT_EQ(OpenWindow<PreDlcPopupForm>(), nullptr);

  // Another page shown: the next tick closes it.
  form_->HandleMouseMove(CentreOf(title));
  ASSERT_NE(OpenWindow<PreDlcPopupForm>(), nullptr);
  ShowPage(3, 0);
  // The pointer has not moved, so no mouse event tells that the hint is gone. The popup outlives
  // the page change and the tick is what notices it.
  EXPECT_NE(OpenWindow<PreDlcPopupForm>(), nullptr);
  Send(WM_LAUNCHER_TICK);
  EXPECT_EQ(OpenWindow<PreDlcPopupForm>(), nullptr);
}

TEST_F(PreDownloadPagesTest, ButtonAndHintClicksStartPauseOrRefuseAndActOnlyWhileEnabled) {
  LauncherContext& context = context_;
  struct Case {
    const char* name;
    int page;
    bool unfinished;  // an earlier pre-download left its files
    StateType state;
    bool disabledFirst;
    const char* clicked;
    // What follows: a Misc request (start or pause), the dialog, the busy notice.
    bool request;
    bool dialog;
    bool notice;
  };
  using enum StateType;
  const std::vector<Case> cases = {
      {"offer: the button asks first", 1, false, EnterGameState, false, "btn_download_ctrl", false,
       true, false},
      {"offer: the hint is the button", 1, false, EnterGameState, false, "text_info", false, true,
       false},
      {"offer: an unfinished one continues at once", 1, true, EnterGameState, false,
       "btn_download_ctrl", true, false, false},
      {"offer: refused while the main update runs", 1, false, PrepareState, false, "text_title",
       false, false, true},
      {"offer: a disabled button's hint does nothing", 1, false, EnterGameState, true, "text_info",
       false, false, false},
      {"download: pause", 2, false, EnterGameState, false, "btn_download_ctrl", true, false, false},
      {"download: the hint pauses", 2, false, EnterGameState, false, "text_title", true, false,
       false},
      {"download: a disabled button's hint does nothing", 2, false, EnterGameState, true,
       "text_title", false, false, false},
      {"download: refused while the main update runs", 2, false, ApplyUpdateState, false,
       "btn_download_ctrl", false, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The files must exist before the offer is shown, because the offer decides then whether it
    // starts or continues.
    if (c.unfinished) LeaveUnfinishedPreDownload();
    PublishCurrentState(EnterGameState, UpdatePhase::Game);
    if (c.page == 2) {
      Downloading(1);
    } else {
      ShowPage(c.page, 0);
    }
    // Published after the page was shown and without showing it again, so a refusal has to come
    // from the click reading the current state.
    PublishCurrentState(c.state, UpdatePhase::Game);
    auto* button = Find<ui::Button>(c.page, "btn_download_ctrl");
    if (c.disabledFirst) button->SetEnabled(false);
    // Empties the queue of whatever showing the page posted; the count after the click is then the
    // click's own work.
    misc_.TakeTasks();
    port_.Clear();
    context.flags.preDownloadWanted = false;

    Click(Find(c.page, c.clicked));
    Drain();
    EXPECT_EQ(misc_.KeptTasks(), c.request ? 1u : 0u);
    EXPECT_EQ(OpenWindow<PreDlcForm>() != nullptr, c.dialog);
    auto* notice = OpenWindow<MsgBox>();
    EXPECT_EQ(notice != nullptr, c.notice);
    if (c.notice && notice) {
      EXPECT_EQ(notice->FindControl<ui::Label>("content")->GetText(),
                Text("STRING_ERROR_DLC_OCCUPIED"));
    }
    // A request leaves the button disabled, which keeps a second click from posting the same
    // request again. A refusal or the opening of the dialog leaves it usable.
    EXPECT_EQ(button->IsEnabled(), !c.request && !c.disabledFirst);
    // The flag belongs to a start from the offer. A pause on the download page posts a request too
    // but must leave the flag false.
    EXPECT_EQ(context.flags.preDownloadWanted.load(), c.request && c.page == 1);
    // Walks a copy of the window list, since closing a window can take it out of the list during
    // the loop.
    for (ui::Window* w : std::vector<ui::Window*>(ui::GetWindowList())) {
      if (w != form_) w->Close();
    }
    ASSERT_TRUE(SettleToMainWindow());
    // The unfinished folder stays on disk for the later rows. With the version text emptied it no
    // longer counts, so the next offer asks first again.
    context.texts.preDownloadVersion.Set("");
  }

  // The confirmation: cancel starts nothing, confirm starts with the "pre_install" event.
  PublishCurrentState(EnterGameState, UpdatePhase::Game);
  // Cancel has to come first: it leaves the button enabled for the second round, whereas a confirm
  // disables it.
  for (bool confirm : {false, true}) {
    SCOPED_TRACE(confirm);
    ShowPage(1, 0);
    misc_.TakeTasks();
    Click(Find(1, "btn_download_ctrl"));
    auto* dialog = OpenWindow<PreDlcForm>();
    ASSERT_NE(dialog, nullptr);
    ClickControl(dialog, confirm ? "btn_confirm" : "btn_cancel");
    ASSERT_TRUE(SettleToMainWindow());
    EXPECT_EQ(context.flags.preDownloadWanted.load(), confirm);
    EXPECT_EQ(misc_.KeptTasks(), confirm ? 2u : 0u) << "the start and the event";
    EXPECT_EQ(Find(1, "btn_download_ctrl")->IsEnabled(), !confirm);
  }
}

// Every text of the pages, the popup and the dialog shows whole, in every language: the
// longest the titles get (three dots), a full percentage, and large figures in the popup.
TEST_F(PreDownloadPagesTest, TextsShowWholeInEveryLanguage) {
  // Collects the texts that do not fit instead of failing at the first, so one run names all the
  // places in all the languages.
  std::vector<std::string> cut;
  auto check = [&](const std::string& where, ui::Label* label, const std::string& text) {
    ASSERT_NE(label, nullptr) << where;
    label->SetText(text);
    const ui::UiRect& room = label->GetPos();
    // Measured with far more width than a label has, so the result is the natural width of the
    // text on one line. The label's own rectangle must already be laid out when the check is
    // called.
    const ui::UiSize need = label->GetTextPart().MeasureContent({100000, room.Height()});
    if (need.cx > room.Width()) {
      cut.push_back(where + " \"" + text + "\" " + std::to_string(need.cx) + " > " +
                    std::to_string(room.Width()));
    }
  };
  // A picture of the three pages in each language, one row each, for a person to look at, with
  // the text drawn as the launcher draws it.
  const bool antiAlias = TextAntiAlias;
  TextAntiAlias = true;
  const ui::UiRect area = tabs_->GetPos();
  cairo_surface_t* sheet =
      cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3 * area.Width(),
                                 static_cast<int>(LanguageCodes.size()) * area.Height());
  cairo_t* cr = cairo_create(sheet);
  for (size_t type = 0; type < LanguageCodes.size(); ++type) {
    const std::string code = LanguageCodes[type];
    StartLanguage(code);
    context_.settings.UpdateEnvSettings(
        [&](EnvSettings& s) { s.languageType = static_cast<int>(type); });
    auto show = [&](int page) {
      ShowPage(page, 1);
      form_->Layout();
    };
    // Lays out again because the checks have just replaced texts, then clips to one cell and
    // shifts the whole window so that the area's corner meets the cell's corner. Page n goes to
    // column n - 1, so page 3 starts at twice the area's width.
    auto paint = [&](int column) {
      form_->Layout();
      cairo_save(cr);
      const int x = column * area.Width();
      const int y = static_cast<int>(type) * area.Height();
      cairo_rectangle(cr, x, y, area.Width(), area.Height());
      cairo_clip(cr);
      cairo_translate(cr, x - area.left, y - area.top);
      form_->Paint(cr);
      cairo_restore(cr);
    };
    show(1);
    check(code + " offer", Find<ui::Label>(1, "text_title"), Text("STRING_PREDLC_TITLE"));
    for (const char* key : {"STRING_PREDLC_BEFORE", "STRING_PREDLC_CONTINUE"}) {
      check(code + " offer", Find<ui::Label>(1, "text_info"), Text(key));
    }
    paint(0);
    show(3);
    check(code + " finish", Find<ui::Label>(3, "text_title"), Text("STRING_PREDLC_TITLE"));
    check(code + " finish", Find<ui::Label>(3, "text_info"), Text("STRING_PREDLC_FINISH"));
    paint(2);
    show(2);
    check(code + " download", Find<ui::Label>(2, "text_title"), Text("STRING_PREDLC_PAUSE"));
    // Type 10 is Turkish, which puts the sign first; the string is built here and not through a
    // report, so the order has to be chosen by hand.
    check(code + " download", Find<ui::Label>(2, "text_info"), type == 10 ? "%100" : "100%");
    for (const char* key : {"STRING_PREDLC_DOWNLOAD", "STRING_CHECK_ASSET"}) {
      check(code + " download", Find<ui::Label>(2, "text_title"), Text(key) + "...");
    }
    Find<ui::Progress>(2, "progress")->SetValue(100);
    paint(1);

    PreDlcPopupForm* popup =
        PreDlcPopupForm::ShowAt(tabs_->GetPos(), "(1023.99M/1023.99M)", "100:00:00", "1023.99KB/S");
    ASSERT_NE(popup, nullptr);
    popup->Layout();
    for (const char* name :
         {"text_title", "text_dlc_size_title", "text_dlc_size", "text_dlc_time_title",
          "text_dlc_time", "text_dlc_speed_title", "text_dlc_speed"}) {
      auto* label = popup->FindControl<ui::Label>(name);
      check(code + " popup " + name, label, label->GetText());
    }
    ui::Box* panel = popup->GetRoot();
    const ui::Control* last = panel->GetItemAt(panel->GetCount() - 1);
    // The labels can each be wide enough while the rows together are too tall, so the last row's
    // end is compared with the panel's bottom less its padding.
    if (last->GetPos().bottom > panel->GetPos().bottom - panel->GetPadding().bottom) {
      cut.push_back(code + " popup: its rows end below the panel");
    }
    popup->Close();
    ASSERT_TRUE(SettleToMainWindow());

    auto* dialog = new PreDlcForm(context_);
    ASSERT_TRUE(dialog->Show(form_, nullptr));
    dialog->Layout();
    for (const char* name :
         {"wnd_title", "text_size_title", "text_space_title", "btn_cancel", "btn_confirm"}) {
      auto* label = dialog->FindControl<ui::Label>(name);
      check(code + " dialog " + name, label, label->GetText());
    }
    auto* content = dialog->FindControl<ui::Label>("content");
    // The content wraps, so it is measured at the label's own width with open height. The result
    // is the height of the wrapped text, despite the variable's name, and not a number of lines.
    const int lines = content->GetTextPart().MeasureContent({content->GetPos().Width(), 100000}).cy;
    if (lines > content->GetPos().Height()) cut.push_back(code + " dialog content");
    dialog->Close();
    ASSERT_TRUE(SettleToMainWindow());
  }
  // The drawing context goes first; the surface has its own reference and stays valid for saving
  // until it is destroyed below.
  cairo_destroy(cr);
  TextAntiAlias = antiAlias;
  EXPECT_TRUE(testing_support::SaveArtifact(sheet, "predownload_pages_languages.png"));
  cairo_surface_destroy(sheet);
  EXPECT_TRUE(cut.empty()) << ::testing::PrintToString(cut);
}

}  // namespace
}  // namespace ktn
