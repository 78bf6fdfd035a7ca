// The message box and the showing of box requests: texts by key or as text, the buttons a
// request asks for, the swap of looks, the growth of the card, every way of answering, and
// boxes that stack, follow one another or cannot be shown at all.
#include "Launcher/windows/msg_box.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Launcher/core/launcher_messages.h"
#include "Platform/ui/key_codes.h"
#include "windows/dialog_fixture.h"

namespace ktn {
namespace {

// Each test puts real MsgBox windows over the fixture's owner window through ShowMessageBoxRequest
// or ShowMessageBox, acts on them with clicks, keys or closes, and reads what came back from
// Answers. An answer is delivered in a later task, so the checks come in two steps: what must hold
// right after the act, then what holds once SpinUntil, Drain or SettleToMainWindow has let the
// queued tasks run. answers_, the owner's enabled state and context_.flags.messageBoxOpen are
// shared by the boxes of one test, so loops clear the answers before a case whose answers they
// count.
std::string Text(const std::string& key) {
  return GetLanguageTable().GetStringUtf8(key);
}

// The no key comes before the yes key, in the order ShowMessageBox takes them too. An empty key
// leaves that button out: Request(content, "", "STRING_CONFIRM") gives a box with only btn_yes.
// The callback and the owner stay at their defaults.
MessageBoxRequest Request(std::string contentKey, std::string noKey, std::string yesKey) {
  MessageBoxRequest request;
  request.titleKey = "STRING_ERROR_NOTICE";
  request.contentKey = std::move(contentKey);
  request.noKey = std::move(noKey);
  request.yesKey = std::move(yesKey);
  return request;
}

// Opens boxes over the owner window and counts what they send back to the launcher.
class MessageBoxTest : public DialogTest {
 protected:
  // Shows the request and returns the box it opened.
  MsgBox* Open(MessageBoxRequest request) {
    // Overwrites whatever callback the request carried. A test that needs its own callback has to
    // call ShowMessageBoxRequest itself.
    request.callback = Recorder();
    ShowMessageBoxRequest(context_, std::move(request));
    MsgBox* box = OpenWindow<MsgBox>();
    // Laid out at once, so that tests can read positions and heights straight away. A null box is
    // passed on for the caller's ASSERT_NE to report.
    if (box) box->Layout();
    return box;
  }

  // Counts over all that port_ has recorded, so a test that expects an exact number must call
  // port_.Clear() first.
  int StateChangedMessages() const {
    int count = 0;
    for (const auto& m : port_.LauncherMessages()) count += m.message == WM_LAUNCHER_STATE_CHANGED;
    return count;
  }
};

// Either key being set switches both captions to keys; the texts count only when both keys are
// empty. Title and content choose between key and text each for itself.
TEST_F(MessageBoxTest, ShowsKeysOrTextsAndTheButtonsTheRequestNames) {
  struct Case {
    const char* name;
    MessageBoxRequest request;
    std::string title, content, detail, yes, no;
    bool yesShown, noShown;
    const char* focused;  // "" for none
  };
  // Each row names only the fields it sets; all others keep the defaults of MessageBoxRequest,
  // which is how the rows get their empty keys.
  auto make = [](auto fill) {
    MessageBoxRequest r;
    fill(r);
    return r;
  };
  const std::vector<Case> cases = {
      {"title text when its key is empty", make([](MessageBoxRequest& r) {
         r.titleText = "x";
         r.contentText = "plain words";
         r.yesKey = "STRING_CONFIRM";
       }),
       "x", "plain words", "", Text("STRING_CONFIRM"), "", true, false, "btn_yes"},
      {"the key wins over the text", make([](MessageBoxRequest& r) {
         r.titleKey = "STRING_ERROR_NOTICE";
         r.titleText = "x";
         r.contentKey = "STRING_ERROR_INVALID_DISKSPACE";
         r.contentText = "y";
         r.noKey = "STRING_CANCEL";
         r.yesKey = "STRING_CONFIRM";
       }),
       Text("STRING_ERROR_NOTICE"), Text("STRING_ERROR_INVALID_DISKSPACE"), "",
       Text("STRING_CONFIRM"), Text("STRING_CANCEL"), true, true, "btn_yes"},
      {"captions as texts when both keys are empty", make([](MessageBoxRequest& r) {
         // Neither yesKey nor noKey is set, so "Later" and "Now" are shown as they stand.
         r.titleText = "t";
         r.noText = "Later";
         r.yesText = "Now";
       }),
       "t", "", "", "Now", "Later", true, true, "btn_yes"},
      {"a key for one caption makes both keys", make([](MessageBoxRequest& r) {
         // noKey is set, so the yes caption is taken from yesKey as well. That is empty, so
         // btn_yes is hidden in spite of yesText, and the focus falls to btn_no.
         r.noKey = "STRING_CANCEL";
         r.yesText = "ignored";
       }),
       "", "", "", "", Text("STRING_CANCEL"), false, true, "btn_no"},
      {"no caption at all shows no button", make([](MessageBoxRequest& r) { r.titleText = "t"; }),
       "t", "", "", "", "", false, false, ""},
      {"a detail box shows its detail", make([](MessageBoxRequest& r) {
         r.titleKey = "STRING_ERROR_NOTICE";
         r.hasDetail = true;
         r.detailText = "errno:32";
         r.yesKey = "STRING_ERROR_RETRY";
         r.noKey = "STRING_CANCEL";
       }),
       Text("STRING_ERROR_NOTICE"), "", "errno:32", Text("STRING_ERROR_RETRY"),
       Text("STRING_CANCEL"), true, true, "btn_yes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Open takes its request by value, so the table's row is copied and the const cases stay
    // whole.
    MsgBox* box = Open(c.request);
    ASSERT_NE(box, nullptr);
    EXPECT_EQ(box->FindControl<ui::Label>("title")->GetText(), c.title);
    EXPECT_EQ(box->FindControl<ui::Label>("content")->GetText(), c.content);
    EXPECT_EQ(box->FindControl<ui::Label>("detail")->GetText(), c.detail);
    auto* yes = box->FindControl<ui::Button>("btn_yes");
    auto* no = box->FindControl<ui::Button>("btn_no");
    EXPECT_EQ(yes->IsVisible(), c.yesShown);
    EXPECT_EQ(no->IsVisible(), c.noShown);
    // A hidden button's caption is not compared; the "" in its row only fills the column.
    if (c.yesShown) {
      EXPECT_EQ(yes->GetText(), c.yes);
    }
    if (c.noShown) {
      EXPECT_EQ(no->GetText(), c.no);
    }
    // A box without buttons has no focused control, so a null focus is turned into the empty name
    // that its row expects.
    const ui::Control* focus = box->GetFocus();
    EXPECT_EQ(focus ? focus->GetName() : std::string(), c.focused);
    box->Close();
    // The old box has to be gone before the next round, because Open looks up its box by type
    // alone.
    ASSERT_TRUE(SettleToMainWindow());
  }
}

TEST_F(MessageBoxTest, EveryWayOfAnsweringGivesOneAnswerAfterTheOwnerIsBack) {
  struct Case {
    const char* name;
    std::function<void(MsgBox*)> act;
    // 1 stands for yes and 0 for no. An empty list means that the act must leave the box open.
    std::vector<int> answers;
  };
  const std::vector<Case> cases = {
      {"yes", [](MsgBox* b) { ClickControl(b, "btn_yes"); }, {1}},
      {"no", [](MsgBox* b) { ClickControl(b, "btn_no"); }, {0}},
      {"Esc", [](MsgBox* b) { b->HandleKeyDown(ui::kKeyEscape, 0); }, {0}},
      {"system close", [](MsgBox* b) { b->OnSysCommand(ui::kSysCommandClose); }, {0}},
      {"Return reaches neither the box nor the focused yes",
       [](MsgBox* b) {
         // Both keys report that they were handled, yet the focused btn_yes is not pressed: a
         // stray Return cannot confirm a message.
         EXPECT_TRUE(b->HandleKeyDown(ui::kKeyReturn, 0));
         EXPECT_TRUE(b->HandleKeyDown(ui::kKeyKpEnter, 0));
       },
       {}},
      {"a click and a key after the answer change nothing",
       [](MsgBox* b) {
         // The first answer wins. The second click, Esc and CloseWithResult(1) all reach a box
         // that has already answered, so the list is {0} and not {0, 1, 0, 1}.
         ClickControl(b, "btn_no");
         ClickControl(b, "btn_yes");
         b->HandleKeyDown(ui::kKeyEscape, 0);
         b->CloseWithResult(1);
       },
       {0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_->clear();
    // Needed for the count of exactly one state-change message below; messages of the case before
    // would add to it.
    port_.Clear();
    // Raised by hand so that its fall can be seen when the box closes. These requests do not go
    // through ShowMessageBox, after which the flag stands raised.
    context_.flags.messageBoxOpen = true;
    MsgBox* box =
        Open(Request("STRING_ERROR_INVALID_DISKSPACE", "STRING_CANCEL", "STRING_CONFIRM"));
    ASSERT_NE(box, nullptr);
    EXPECT_FALSE(owner_->IsWindowEnabled());
    c.act(box);
    // Nothing may have changed here. Drain runs the queued tasks first, so that an answer posted
    // by mistake would show up, and the test then closes the box itself.
    if (c.answers.empty()) {
      Drain();
      EXPECT_TRUE(Answers().empty());
      EXPECT_TRUE(box->IsOpen());
      EXPECT_FALSE(owner_->IsWindowEnabled());
      EXPECT_TRUE(context_.flags.messageBoxOpen);
      box->Close();
      ASSERT_TRUE(SettleToMainWindow());
      continue;
    }
    // The owner is back at once; the answer comes later, in a task of its own.
    EXPECT_TRUE(owner_->IsWindowEnabled());
    EXPECT_FALSE(context_.flags.messageBoxOpen);
    // The callback must not run inside the click or key handler: by the time it runs, the owner is
    // enabled and the flag is down.
    EXPECT_TRUE(Answers().empty());
    ASSERT_TRUE(SettleToMainWindow());
    EXPECT_EQ(Answers(), c.answers);
    EXPECT_EQ(StateChangedMessages(), 1) << "the main window re-evaluates its button";
  }
}

// swapButtons changes images and text colours only. Swapped, btn_yes wears the gray image with
// "graydb" text and btn_no the blue one with white text, but a click on btn_yes still answers 1.
TEST_F(MessageBoxTest, SwappedButtonsExchangeTheirLooksButNotTheirMeaning) {
  for (bool swap : {false, true}) {
    SCOPED_TRACE(swap ? "swapped" : "as in the skin");
    answers_->clear();
    MessageBoxRequest request =
        Request("STRING_CLOSE_CONFIRM_FOR_DOWNLOAD", "STRING_CANCEL", "STRING_CONFIRM");
    request.swapButtons = swap;
    MsgBox* box = Open(request);
    ASSERT_NE(box, nullptr);
    auto* yes = box->FindControl<ui::Button>("btn_yes");
    auto* no = box->FindControl<ui::Button>("btn_no");
    const std::string blue = "../public/img_btn_blue_156x52_normal.png";
    const std::string gray = "../public/img_btn_gray_156x52_normal.png";
    EXPECT_EQ(yes->GetStateImage(ui::ControlState::Normal), swap ? gray : blue);
    EXPECT_EQ(no->GetStateImage(ui::ControlState::Normal), swap ? blue : gray);
    EXPECT_EQ(yes->GetStateTextColor(ui::ControlState::Normal), swap ? "graydb" : "white");
    EXPECT_EQ(no->GetStateTextColor(ui::ControlState::Normal), swap ? "white" : "graydb");
    // The hovered image is checked as well, since a swap of the normal look alone would make the
    // button change colour under the mouse.
    EXPECT_EQ(yes->GetStateImage(ui::ControlState::Hot),
              swap ? "../public/img_btn_gray_156x52_hovered.png"
                   : "../public/img_btn_blue_156x52_hovered.png");
    ClickControl(box, yes);
    ASSERT_TRUE(SpinUntil([&] { return !Answers().empty(); }));
    EXPECT_EQ(Answers(), std::vector<int>{1});
    ASSERT_TRUE(SettleToMainWindow());
  }
}

// The limit is the smaller of twice the skin's height (2 * 320 = 640) and the owner's height, but
// at least 320. For the long text an owner of 750 gives 640, one of 500 gives 500, and one of 200
// would give 200 and is raised to 320.
TEST_F(MessageBoxTest, TheCardGrowsWithItsTextUpToTwiceItsHeightOrTheOwnersHeight) {
  std::string longText;
  // 40 sentences of 49 characters, 1960 in all, are too many for a card of 640. The middling case
  // cuts this to its first 300 characters, about six sentences.
  for (int i = 0; i < 40; ++i) longText += "A long message that needs many lines to be read. ";
  struct Case {
    const char* name;
    std::string content;
    int ownerHeight;
    int height;  // 0: larger than the skin's 320 and below the limit
    bool textFits;
  };
  const std::vector<Case> cases = {
      {"a short text keeps the skin's height", "Short.", 750, 320, true},
      {"a long text stops at twice the height", longText, 750, 640, false},
      {"a lower owner lowers the limit", longText, 500, 500, false},
      {"never below the skin's height", longText, 200, 320, false},
      {"a middling text takes what it needs", longText.substr(0, 300), 750, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Resized before the box opens, because the owner's height sets the limit for the card.
    owner_->ResizeWindow({1340, c.ownerHeight});
    MessageBoxRequest request;
    request.titleKey = "STRING_ERROR_NOTICE";
    request.contentText = c.content;
    request.yesKey = "STRING_CONFIRM";
    MsgBox* box = Open(request);
    ASSERT_NE(box, nullptr);
    const int height = box->FindControl("card")->GetFixedHeight();
    if (c.height) {
      EXPECT_EQ(height, c.height);
    } else {
      // The exact height depends on the font's line breaks, so only the range is checked: grown
      // beyond the skin, but not stopped by the limit.
      EXPECT_GT(height, 320);
      EXPECT_LT(height, 640);
    }
    EXPECT_EQ(box->GetInitSize().cy, std::max(320, height)) << "the window holds the card";
    // The fixed height is only what was asked for; this checks that the layout really gave the
    // card that height.
    EXPECT_EQ(box->FindControl("card")->GetPos().Height(), height);
    // Below the limit the whole text fits the grown card.
    auto* content = box->FindControl<ui::Label>("content");
    const ui::UiRect pos = content->GetPos();
    if (c.textFits) {
      // Measured at the label's width with a height of 10000, far more than needed, so that the
      // result is the text's full height and not one cut to the label.
      EXPECT_LE(content->GetTextPart().MeasureContent({pos.Width(), 10000}).cy, pos.Height());
    }
    box->Close();
    ASSERT_TRUE(SettleToMainWindow());
  }
}

// Takes the longest word the detail has to break, and checks that the broken lines neither leave
// their label nor come near the buttons.
TEST_F(MessageBoxTest, AnUpdateErrorsDetailEndsWellAboveTheButtons) {
  // The detail of an update error as the engine writes it: the code, libcurl's words and the
  // gate request with the device id, a word too long for one line.
  const std::string request =
      "get/urls?key=WIN10KOREA_1_0_5&udid=vm-4c4c4544-0051-3510-8052-b4c04f4e3132-126";
  struct Case {
    const char* name;
    const char* language;
    std::string detail;
  };
  const std::vector<Case> cases = {
      {"a refused connection", "en",
       "-2\nRequest Failed:Couldn't connect to server(" + request + ")"},
      {"a time-out, in Korean", "ko", "-2\nRequest Failed:Timeout was reached(" + request + ")"},
      {"a short detail", "en", "-1\nRequest Failed:404(version_map.txt)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the request is filled: Text reads the language table in use at that moment.
    StartLanguage(c.language);
    MessageBoxRequest error;
    error.titleKey = "STRING_ERROR_NOTICE";
    error.contentText = Text("STRING_ERROR_UPDATE");
    error.hasDetail = true;
    error.detailText = c.detail;
    error.noKey = "STRING_CANCEL";
    error.yesKey = "STRING_ERROR_RETRY";
    MsgBox* box = Open(error);
    ASSERT_NE(box, nullptr);
    auto* detail = box->FindControl<ui::Label>("detail");
    const ui::UiRect pos = detail->GetPos();
    // The bottom of the text itself, not of its label: the label's top plus the text's full height
    // at the label's width. A label taller than its text would otherwise hide the true gap.
    const int textBottom = pos.top + detail->GetTextPart().MeasureContent({pos.Width(), 10000}).cy;
    const int buttonsTop = box->FindControl("btn_yes")->GetPos().top;
    EXPECT_LE(textBottom, pos.bottom) << "the whole detail is shown";
    // The card's own spacing: as far from the buttons as the title is from the card's top.
    EXPECT_GE(buttonsTop - textBottom, 24);
    box->Close();
    ASSERT_TRUE(SettleToMainWindow());
  }
}

// The owner is held by a count: two holders with both boxes open, one after the first closes, none
// after the second. Only the last release may enable the owner and lower the flag, or the owner
// could be used behind a box that is still open.
TEST_F(MessageBoxTest, TwoBoxesHoldTheOwnerAndTheFlagUntilTheLastCloses) {
  LauncherContext& context = context_;
  context.flags.messageBoxOpen = true;
  MsgBox* first = Open(Request("STRING_ERROR_INVALID_DISKSPACE", "", "STRING_CONFIRM"));
  MsgBox* second =
      Open(Request("STRING_CLOSE_CONFIRM_FOR_DOWNLOAD", "STRING_CANCEL", "STRING_CONFIRM"));
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_NE(first, second);
  EXPECT_EQ(first->GetOwner(), owner_);
  EXPECT_EQ(second->GetOwner(), owner_);
  EXPECT_EQ(OwnerLock::HoldersOf(owner_->GetHandle()), 2);
  EXPECT_EQ(MsgBox::OpenCount(), 2);

  // The box opened first closes first, so the hold must not depend on boxes closing in the reverse
  // of their opening order.
  ClickControl(first, "btn_yes");
  EXPECT_FALSE(owner_->IsWindowEnabled()) << "the second box still holds it";
  EXPECT_TRUE(context.flags.messageBoxOpen) << "a box is still open";
  ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 1; }));
  EXPECT_TRUE(second->IsOpen());

  second->HandleKeyDown(ui::kKeyEscape, 0);
  EXPECT_TRUE(owner_->IsWindowEnabled());
  EXPECT_FALSE(context.flags.messageBoxOpen);
  ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 2; }));
  // Answers stand in the order of closing: yes from the first box, then no from Esc on the second.
  EXPECT_EQ(Answers(), (std::vector<int>{1, 0}));
  EXPECT_EQ(MsgBox::OpenCount(), 0);
}

// The first box gives its owner back before its callback runs, and the callback takes the owner
// again for the next box. What is left of the first box's closing must not undo that second hold.
TEST_F(MessageBoxTest, ABoxOpenedFromAnAnswerFindsItsOwnerHeld) {
  MessageBoxRequest request = Request("STRING_ERROR_INVALID_DISKSPACE", "", "STRING_CONFIRM");
  // Records the answer by itself and then opens the next box from inside the callback. Shown
  // without Open, which would put Recorder in its place.
  request.callback = [this](int value) {
    answers_->push_back(value);
    MessageBoxRequest next =
        Request("STRING_CLOSE_CONFIRM_FOR_DOWNLOAD", "STRING_CANCEL", "STRING_CONFIRM");
    next.callback = Recorder();
    ShowMessageBoxRequest(context_, std::move(next));
  };
  ShowMessageBoxRequest(context_, std::move(request));
  MsgBox* first = OpenWindow<MsgBox>();
  ASSERT_NE(first, nullptr);
  ClickControl(first, "btn_yes");
  // Two windows are the owner and a single box.
  ASSERT_TRUE(SpinUntil([&] { return ui::GetWindowList().size() == 2 && OpenWindow<MsgBox>(); }));
  // Whatever the kit does when the first box's window goes, the owner stays held.
  Drain();
  MsgBox* second = OpenWindow<MsgBox>();
  ASSERT_NE(second, nullptr);
  EXPECT_NE(second, first);
  EXPECT_FALSE(owner_->IsWindowEnabled());
  ClickControl(second, "btn_no");
  EXPECT_TRUE(owner_->IsWindowEnabled());
  ASSERT_TRUE(SpinUntil([&] { return Answers().size() == 2; }));
  EXPECT_EQ(Answers(), (std::vector<int>{1, 0}));
}

// A caller waiting for its callback must hear from a box that never appeared, or it would wait for
// good. Such a request is answered 0, as if no had been chosen, and the flag is lowered because
// there is no box left to lower it.
TEST_F(MessageBoxTest, ABoxThatCannotBeShownIsAnsweredNoAndClearsTheOpenFlag) {
  LauncherContext& context = context_;
  struct Case {
    const char* name;
    std::function<void(MessageBoxRequest&)> prepare;
    std::function<void()> restore;
  };
  // Lives outside the table because the lambda of its case captures it by reference and runs only
  // later, in the loop.
  ui::Window* gone = nullptr;
  const std::vector<Case> cases = {
      {"no main window yet", [&](MessageBoxRequest&) { context.windows.mainWindow = 0; },
       [&] { context.windows.mainWindow = owner_->GetHandle(); }},
      {"its owner is gone",
       [&](MessageBoxRequest& r) {
         gone = new OwnerForm;
         ASSERT_TRUE(gone->CreateHeadless(nullptr, "Other"));
         // The weak flag is taken while the window lives and outlasts it, so the request still
         // names an owner (hasOwner) that no longer exists when the box is to be shown.
         r.owner = gone->GetWeakFlag();
         r.hasOwner = true;
         gone->Close();
         ASSERT_TRUE(SettleToMainWindow());
       },
       [] {}},
      {"its skin cannot be built",
       [&](MessageBoxRequest&) {
         // A theme with nothing but an empty global.xml: the resources can start from it, but
         // there is no layout for the box. The running resources are stopped before the others are
         // started.
         testing_support::WriteFile(dir_.Sub("bare/themes/default/global.xml"), "<Global/>");
         StopUiResources();
         StartUiResources(dir_.Sub("bare/"), nullptr, "themes/default", "en");
       },
       [] { StartLanguage("en"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_->clear();
    // Asked for through the short form, as the engine asks.
    MessageBoxRequest request;
    // Breaks the surroundings before the request is shown; the fields below are the same for every
    // case.
    c.prepare(request);
    context.flags.messageBoxOpen = true;
    request.contentKey = "STRING_ERROR_NEED_DISKSPACE";
    request.yesKey = "STRING_CONFIRM";
    request.callback = Recorder();
    ShowMessageBoxRequest(context_, std::move(request));
    EXPECT_TRUE(Answers().empty()) << "answered in a task of its own";
    ASSERT_TRUE(SpinUntil([&] { return !Answers().empty(); }));
    EXPECT_EQ(Answers(), std::vector<int>{0});
    EXPECT_FALSE(context.flags.messageBoxOpen);
    EXPECT_EQ(OpenWindow<MsgBox>(), nullptr);
    // Puts the surroundings back at once; otherwise the next case could fail to show its box for
    // this case's reason.
    c.restore();
  }

  // While another box is open the flag stays: that box is still open.
  MsgBox* open = Open(Request("STRING_ERROR_INVALID_DISKSPACE", "", "STRING_CONFIRM"));
  ASSERT_NE(open, nullptr);
  // Taken away only after the first box is up, so that the second request alone cannot be shown.
  context.windows.mainWindow = 0;
  context.flags.messageBoxOpen = true;
  // This request has no callback, so refusing it must also work with nobody to tell.
  ShowMessageBoxRequest(context_, Request("STRING_ERROR_NEED_DISKSPACE", "", "STRING_CONFIRM"));
  Drain();
  EXPECT_TRUE(context.flags.messageBoxOpen);
  EXPECT_TRUE(open->IsOpen());
}

// ShowMessageBox raises both flags before it returns, while the box itself comes up in a later
// task.
TEST_F(MessageBoxTest, TheEnginesShortFormReachesABoxAndItsAnswerComesBack) {
  LauncherContext& context = context_;
  ShowMessageBox("STRING_ERROR_NOTICE", "STRING_ERROR_INVALID_DISKSPACE", "", "STRING_CONFIRM",
                 Recorder(), false);
  EXPECT_TRUE(context.flags.messageBoxOpen);
  EXPECT_TRUE(context.flags.messageBoxShown);
  ASSERT_TRUE(SpinUntil([] { return OpenWindow<MsgBox>() != nullptr; }));
  MsgBox* box = OpenWindow<MsgBox>();
  EXPECT_EQ(box->FindControl<ui::Label>("content")->GetText(),
            Text("STRING_ERROR_INVALID_DISKSPACE"));
  // This box has no no button, yet Esc still answers 0, so a caller that offers only yes must be
  // ready for both values.
  box->HandleKeyDown(ui::kKeyEscape, 0);
  ASSERT_TRUE(SpinUntil([&] { return !Answers().empty(); }));
  EXPECT_EQ(Answers(), std::vector<int>{0});
  EXPECT_FALSE(context.flags.messageBoxOpen);
  EXPECT_TRUE(context.flags.messageBoxShown) << "a box was asked for in this run";
}

}  // namespace
}  // namespace ktn
