// Closing the main window: the confirmation while an update runs, the question after a fresh
// install and its stored answer, and hiding or ending the launcher as that answer says.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "Launcher/core/launcher_messages.h"
#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/options_box.h"
#include "Platform/ui/key_codes.h"
#include "windows/main_window_harness.h"

namespace ktn {
namespace {

enum class Outcome { Shown, Hidden, Exited };

// How a close is asked for: the close button, or the window manager's close.
enum class Ask { Button, SystemClose };

// An answer to the close question: an option's index, or Esc (no answer).
constexpr int kEscape = -1;

class CloseChainTest : public MainWindowHarness {
 protected:
  CloseChainTest() : MainWindowHarness({.onScreen = true}) {}

  void RequestClose(Ask ask) {
    if (ask == Ask::Button) {
      ClickControl(form_, "btn_close");
    } else {
      form_->OnSysCommand(ui::kSysCommandClose);
    }
  }

  // Answers the confirmation that must be open now: 1 its confirm, 0 its cancel.
  void AnswerConfirmation(int answer) {
    MsgBox* box = nullptr;
    ASSERT_TRUE(SpinUntil([&] { return (box = OpenWindow<MsgBox>()) != nullptr; }));
    EXPECT_EQ(box->FindControl<ui::Label>("content")->GetTextKey(),
              "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD");
    box->Layout();
    ClickControl(box, answer == 1 ? "btn_yes" : "btn_no");
    Drain();
  }

  void AnswerQuestion(int answer) {
    OptionsBox* box = nullptr;
    ASSERT_TRUE(SpinUntil([&] { return (box = OpenWindow<OptionsBox>()) != nullptr; }));
    EXPECT_EQ(box->FindControl<ui::Label>("content")->GetTextKey(), "STRING_SHUT_OPTION_NOTICE");
    box->Layout();
    if (answer == kEscape) {
      box->HandleKeyDown(ui::kKeyEscape, 0);
    } else {
      ClickControl(box, box->FindControl<ui::Box>("option_vlist")->GetItemAt(answer));
      ClickControl(box, "btn_ok");
    }
    Drain();
  }

  Outcome Now() {
    if (Exited()) return Outcome::Exited;
    return form_->IsWindowVisible() ? Outcome::Shown : Outcome::Hidden;
  }
};

TEST_F(CloseChainTest, FirstCloseAsksItsAnswerIsStoredAndLaterClosesFollowIt) {
  using enum StateType;
  struct Case {
    const char* name;
    bool freshInstall;
    bool closeToHide;
    StateType state;
    UpdatePhase phase;
    bool preDownload;
    Ask ask;
    std::optional<int> confirmation;  // the box expected first, and its answer
    std::optional<int> question;      // the question expected next, and its answer
    Outcome outcome;
    std::optional<bool> stored;  // closeToHide in "EnvConfig.json" afterwards
    Outcome later;               // a second close, with the same engine state
  };
  const std::vector<Case> cases = {
      {"fresh install, idle: the tray is chosen",
       true,
       false,
       NoState,
       UpdatePhase::Launcher,
       false,
       Ask::Button,
       {},
       0,
       Outcome::Hidden,
       true,
       Outcome::Hidden},
      {"fresh install, ready: exit is chosen with the system close",
       true,
       false,
       EnterGameState,
       UpdatePhase::Game,
       false,
       Ask::SystemClose,
       {},
       1,
       Outcome::Exited,
       false,
       Outcome::Exited},
      {"fresh install while a download runs: confirmation, then the question", true, false,
       DownloadFilesState, UpdatePhase::Game, false, Ask::Button, 1, 0, Outcome::Hidden, true,
       Outcome::Hidden},
      {"fresh install, the question left with Esc: nothing stored, the next close exits",
       true,
       false,
       NoState,
       UpdatePhase::Launcher,
       false,
       Ask::Button,
       {},
       kEscape,
       Outcome::Shown,
       {},
       Outcome::Exited},
      {"hide is set: a running download hides at once",
       false,
       true,
       DownloadFilesState,
       UpdatePhase::Game,
       false,
       Ask::Button,
       {},
       {},
       Outcome::Hidden,
       {},
       Outcome::Hidden},
      {"exit is set: the launcher's own check asks, cancelling leaves everything",
       false,
       false,
       PrepareState,
       UpdatePhase::Launcher,
       false,
       Ask::SystemClose,
       0,
       {},
       Outcome::Shown,
       {},
       Outcome::Shown},
      {"exit is set: a pre-download beside the ready state asks, confirming exits",
       false,
       false,
       EnterGameState,
       UpdatePhase::Game,
       true,
       Ask::Button,
       1,
       {},
       Outcome::Exited,
       {},
       Outcome::Exited},
      {"exit is set, ready and nothing running: exits without asking",
       false,
       false,
       EnterGameState,
       UpdatePhase::Game,
       false,
       Ask::Button,
       {},
       {},
       Outcome::Exited,
       {},
       Outcome::Exited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    unlink(dir_.Sub("save/EnvConfig.json").c_str());
    LauncherContext& context = GetLauncherContext();
    context.firstRun = c.freshInstall;
    context.askShutdownOption = c.freshInstall;
    context.UpdateEnvSettings([&](EnvSettings& s) { s.closeToHide = c.closeToHide; });
    PublishCurrentState(c.state, c.phase);
    if (c.preDownload) {
      PublishPreDownloadStep(PreDownloadStep::Download);
    } else {
      PublishNoPreDownload();
    }
    ASSERT_NO_FATAL_FAILURE(OpenMainForm());

    RequestClose(c.ask);
    if (c.confirmation) AnswerConfirmation(*c.confirmation);
    if (c.question) AnswerQuestion(*c.question);
    Drain();
    EXPECT_EQ(OpenWindow<MsgBox>(), nullptr) << "no box beyond those expected";
    EXPECT_EQ(OpenWindow<OptionsBox>(), nullptr);
    EXPECT_EQ(Now(), c.outcome);
    const Json::Value stored = StoredSettings();
    if (c.stored) {
      ASSERT_TRUE(stored.isMember("closeToHide"));
      EXPECT_EQ(stored["closeToHide"].asBool(), *c.stored);
      EXPECT_EQ(context.GetEnvSettings().closeToHide, *c.stored);
    } else {
      EXPECT_TRUE(stored.isNull()) << "nothing is stored";
    }

    if (c.outcome != Outcome::Exited) {
      // The confirmation is answered no more: a second close follows the setting, or asks
      // the same again while the update runs.
      if (c.outcome == Outcome::Hidden) form_->HandleMessage(WM_LAUNCHER_SHOW, 0, 0);
      RequestClose(c.ask);
      if (c.later == Outcome::Shown) AnswerConfirmation(0);
      Drain();
      EXPECT_EQ(OpenWindow<OptionsBox>(), nullptr) << "the question is asked once";
      EXPECT_EQ(Now(), c.later);
    }
    if (MainForm::Get()) MainForm::Get()->Close();
    ASSERT_TRUE(SpinUntil([] { return ui::GetWindowList().empty(); }));
    Drain();
  }
}

TEST_F(CloseChainTest, TheAnswerIsSavedAndTheWindowRefreshedBeforeItHides) {
  GetLauncherContext().firstRun = true;
  GetLauncherContext().askShutdownOption = true;
  ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  port_.Clear();
  RequestClose(Ask::Button);
  AnswerQuestion(0);
  EXPECT_EQ(Now(), Outcome::Hidden);
  const auto messages = port_.LauncherMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, WM_LAUNCHER_STATE_CHANGED);
  EXPECT_TRUE(tray_->IsCreated()) << "a hidden launcher lives on in the tray";
}

}  // namespace
}  // namespace ktn
