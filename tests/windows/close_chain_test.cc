// Closing the main window: the confirmation while an update runs, the question after a fresh
// install and its stored answer, and hiding or ending the launcher as that answer says. And
// what hiding and showing do to the dialogs over the window, also on a second start.
#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Launcher/app/entry.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/options_box.h"
#include "Launcher/windows/predlc_form.h"
#include "Launcher/windows/setup_path_form.h"
#include "Platform/ui/key_codes.h"
#include "windows/main_window_harness.h"

// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <gdk/gdkx.h>

#include "support/xvfb_gtk_environment.h"

namespace ktn {
namespace {

// Hidden means the launcher still runs without a visible window, whereas Exited means that it has
// ended.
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
    // The predicate stores the window it finds, so box is set as soon as the wait succeeds.
    ASSERT_TRUE(SpinUntil([&] { return (box = OpenWindow<MsgBox>()) != nullptr; }));
    EXPECT_EQ(box->FindControl<ui::Label>("content")->GetTextKey(),
              "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD");
    // Laid out by hand before the click, so that the buttons have their places by then.
    box->Layout();
    ClickControl(box, answer == 1 ? "btn_yes" : "btn_no");
    Drain();
  }

  // Takes the index of an option, where 0 hides to the tray and 1 exits, or kEscape to leave the
  // question unanswered. An option is only selected by the click on it; btn_ok then gives the
  // answer.
  void AnswerQuestion(int answer) {
    OptionsBox* box = nullptr;
    ASSERT_TRUE(SpinUntil([&] { return (box = OpenWindow<OptionsBox>()) != nullptr; }));
    EXPECT_EQ(box->FindControl<ui::Label>("content")->GetTextKey(), "STRING_SHUT_OPTION_NOTICE");
    box->Layout();
    // Tested before the list is used, because kEscape is -1 and no index for GetItemAt.
    if (answer == kEscape) {
      box->HandleKeyDown(ui::kKeyEscape, 0);
    } else {
      ClickControl(box, box->FindControl<ui::Box>("option_vlist")->GetItemAt(answer));
      ClickControl(box, "btn_ok");
    }
    Drain();
  }

  Outcome Now() {
    // Asked first, so that form_ is not touched once the launcher has ended.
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
    LauncherContext& context = context_;
    context.flags.firstRun = c.freshInstall;
    context.flags.askShutdownOption = c.freshInstall;
    context.settings.UpdateEnvSettings([&](EnvSettings& s) { s.closeToHide = c.closeToHide; });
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
      EXPECT_EQ(context.settings.GetEnvSettings().closeToHide, *c.stored);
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
  context_.flags.firstRun = true;
  context_.flags.askShutdownOption = true;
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

// On the X server: mapped, and the stacking order of the top-level windows.
class OnScreen {
 public:
  OnScreen() : x_(platform::XConnection::Open()) {}
  bool ok() const { return x_ != nullptr; }
  platform::XConnection& x() { return *x_; }
  bool Mapped(platform::NativeWindow window) { return x_->IsVisible(window); }
  // Whether upper lies above lower.
  bool LiesOver(platform::NativeWindow upper, platform::NativeWindow lower) {
    const std::vector<platform::NativeWindow> windows = x_->TopLevelWindows();
    const auto up = std::find(windows.begin(), windows.end(), upper);
    const auto low = std::find(windows.begin(), windows.end(), lower);
    return up != windows.end() && low != windows.end() && up < low;
  }

 private:
  std::unique_ptr<platform::XConnection> x_;
};

// A key as the keyboard makes it: it reaches whichever window holds the X focus.
void RunXdotoolKey(const std::string& key) {
  int code = -1;
  testing_support::RunCommand("xdotool key " + key, &code);
  EXPECT_EQ(code, 0);
}

platform::NativeWindow XidOf(GtkWidget* window) {
  GdkWindow* gdk = gtk_widget_get_window(window);
  return gdk ? gdk_x11_window_get_xid(gdk) : 0;
}

class DialogsOverTheMainWindowTest : public CloseChainTest {
 protected:
  // The window the player answers in each case: the box or dialog, or the chooser over the
  // install-folder dialog.
  struct Opened {
    ui::Window* dialog = nullptr;
    GtkWidget* chooser = nullptr;
    platform::NativeWindow Front() const { return chooser ? XidOf(chooser) : dialog->GetHandle(); }
  };

  enum class Kind { CloseConfirmation, PreDownloadNotice, InstallFolderChooser };

  Opened Open(Kind kind) {
    Opened opened;
    switch (kind) {
      case Kind::CloseConfirmation:
        PublishCurrentState(StateType::DownloadFilesState, UpdatePhase::Game);
        RequestClose(Ask::Button);
        SpinUntil([&] { return (opened.dialog = OpenWindow<MsgBox>()) != nullptr; });
        break;
      case Kind::PreDownloadNotice: {
        auto* notice = new PreDlcForm(context_);
        EXPECT_TRUE(notice->Show(form_, Recorder()));
        opened.dialog = notice;
        break;
      }
      case Kind::InstallFolderChooser: {
        auto* setup = new SetupPathForm(context_);
        EXPECT_TRUE(setup->Show(form_, Recorder()));
        opened.dialog = setup;
        ClickControl(setup, "btn_change");
        EXPECT_TRUE(SpinUntil([&] { return setup->GetFolderDialog().IsOpen(); }));
        opened.chooser = setup->GetFolderDialog().NativeDialog();
        break;
      }
    }
    EXPECT_NE(opened.dialog, nullptr);
    return opened;
  }

  // Cancels the chooser, if any, then Esc in the dialog, handed to it as its window takes keys.
  void Dismiss(const Opened& opened) {
    if (opened.chooser) {
      gtk_dialog_response(GTK_DIALOG(opened.chooser), GTK_RESPONSE_CANCEL);
      ASSERT_TRUE(SpinUntil([&] { return opened.dialog->IsWindowEnabled(); }));
    }
    opened.dialog->HandleKeyDown(ui::kKeyEscape, 0);
    Drain();
  }
};

TEST_F(DialogsOverTheMainWindowTest,
       TheyHideWithTheWindowComeBackWithItAndALateAnswerKeepsItHidden) {
  OnScreen screen;
  ASSERT_TRUE(screen.ok());
  const std::vector<std::pair<const char*, Kind>> cases = {
      {"the close confirmation", Kind::CloseConfirmation},
      {"the pre-download notice", Kind::PreDownloadNotice},
      {"the install-folder dialog with its chooser", Kind::InstallFolderChooser},
  };
  for (const auto& [name, kind] : cases) {
    SCOPED_TRACE(name);
    OpenMainForm();
    const platform::NativeWindow main = form_->GetHandle();
    const Opened opened = Open(kind);
    ASSERT_NE(opened.dialog, nullptr);
    ASSERT_TRUE(SpinUntil([&] { return screen.Mapped(opened.Front()); }));
    const platform::NativeWindow dialog = opened.dialog->GetHandle();

    // The game starts and the launcher hides behind it: nothing of it stays on the desktop.
    PublishCurrentState(StateType::EnterGameState, UpdatePhase::Game);
    form_->HandleMessage(WM_LAUNCHER_HIDE, 0, 0);
    EXPECT_TRUE(SpinUntil([&] {
      return !screen.Mapped(main) && !screen.Mapped(dialog) && !screen.Mapped(opened.Front());
    })) << "main "
        << screen.Mapped(main) << ", dialog " << screen.Mapped(dialog);

    // Shown again from the tray: the dialog comes back over the window, with the keys.
    form_->HandleMessage(WM_LAUNCHER_SHOW, 0, 0);
    EXPECT_TRUE(SpinUntil([&] {
      return screen.Mapped(main) && screen.Mapped(dialog) && screen.Mapped(opened.Front()) &&
             testing_support::HoldsXFocus(opened.Front());
    }));
    EXPECT_TRUE(screen.LiesOver(dialog, main));
    EXPECT_TRUE(screen.LiesOver(opened.Front(), main));
    EXPECT_FALSE(form_->IsWindowEnabled()) << "the window still waits for the answer";

    // Hidden again, and the dialog is answered while its moment has passed: the launcher
    // stays behind the game.
    form_->HandleMessage(WM_LAUNCHER_HIDE, 0, 0);
    ASSERT_TRUE(SpinUntil([&] { return !screen.Mapped(main); }));
    Dismiss(opened);
    ASSERT_TRUE(SettleToMainWindow());
    SpinUntil([] { return false; }, 300);
    EXPECT_FALSE(form_->IsWindowVisible());
    EXPECT_FALSE(screen.Mapped(main));
    EXPECT_TRUE(form_->IsWindowEnabled());

    form_->Close();
    ASSERT_TRUE(SpinUntil([] { return ui::GetWindowList().empty(); }));
    Drain();
  }
}

TEST_F(DialogsOverTheMainWindowTest, ASecondStartBringsTheDialogToTheFrontWithTheKeys) {
  OnScreen screen;
  ASSERT_TRUE(screen.ok());
  for (const bool hidden : {false, true}) {
    SCOPED_TRACE(hidden ? "the launcher hidden in the tray" : "the launcher shown");
    OpenMainForm();
    const platform::NativeWindow main = form_->GetHandle();
    const Opened opened = Open(Kind::PreDownloadNotice);
    const platform::NativeWindow dialog = opened.dialog->GetHandle();
    ASSERT_TRUE(SpinUntil([&] { return screen.Mapped(dialog); }));
    // Another program is in front and has the keys.
    const platform::NativeWindow other = screen.x().CreateTopLevelWindow("other", 400, 300);
    ASSERT_NE(other, 0u);
    XMapRaised(screen.x().display(), other);
    XSync(screen.x().display(), False);
    ASSERT_TRUE(SpinUntil([&] { return screen.Mapped(other); }));
    XSetInputFocus(screen.x().display(), other, RevertToParent, CurrentTime);
    XSync(screen.x().display(), False);
    if (hidden) {
      form_->HandleMessage(WM_LAUNCHER_HIDE, 0, 0);
      ASSERT_TRUE(SpinUntil([&] { return !screen.Mapped(main) && !screen.Mapped(dialog); }));
    }

    WakeRunningLauncher();
    EXPECT_TRUE(SpinUntil([&] {
      return screen.Mapped(main) && screen.Mapped(dialog) && testing_support::HoldsXFocus(dialog) &&
             screen.LiesOver(dialog, main) && screen.LiesOver(main, other);
    })) << "dialog focused "
        << testing_support::HoldsXFocus(dialog) << ", above the window "
        << screen.LiesOver(dialog, main) << ", window above the other "
        << screen.LiesOver(main, other);
    // Esc reaches the dialog, which answers.
    const size_t before = Answers().size();
    RunXdotoolKey("Escape");
    EXPECT_TRUE(SpinUntil([&] { return Answers().size() == before + 1; }));

    XDestroyWindow(screen.x().display(), other);
    XSync(screen.x().display(), False);
    form_->Close();
    ASSERT_TRUE(SpinUntil([] { return ui::GetWindowList().empty(); }));
    Drain();
  }
}

}  // namespace
}  // namespace ktn
