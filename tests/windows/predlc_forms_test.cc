// The pre-download confirmation (its sizes, its keys and buttons, the Arabic order of its
// rows) and the hover popup (where it goes, kept on the screen, and that it leaves the main
// window alone).
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "Launcher/windows/predlc_form.h"
#include "Launcher/windows/predlc_popup_form.h"
#include "Launcher/windows/size_text.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/label.h"
#include "support/scoped_tmpfs.h"
#include "windows/dialog_fixture.h"

namespace ktn {
namespace {

// Opens the pre-download confirmation over the owner window and checks its texts, answers and row
// order, then the hover popup's placement and its life beside the main window. The confirmation is
// a dialog: it disables the owner until it is left and gives one answer, 1 or 0, in a later task.
// The popup holds nothing and answers nothing; ShowAt finds the main window by itself, and the
// page updates it through setters. The placement rule is tested on plain rectangles, without a
// window.
class PreDlcFormTest : public DialogTest {
 protected:
  PreDlcForm* Open() {
    auto* form = new PreDlcForm(context_);
    if (!form->Show(owner_, Recorder())) return nullptr;
    form->Layout();
    return form;
  }
};

// The unit goes by the byte count: KB below 1 << 20, M below 1 << 30, G from there on without an
// upper end. The number has two decimals and is padded on the left to five characters, hence the
// space in " 1.50G" but not in "900.00M".
TEST(SizeTextTest, FollowsTheSizeRule) {
  struct Case {
    uint64_t bytes;
    const char* text;
  };
  // The unit is chosen before rounding: 1048575 bytes are 1023.999 KB, which prints as
  // "1024.00KB", and one byte more gives " 1.00M".
  const std::vector<Case> cases = {
      {0, " 0.00KB"},
      {512, " 0.50KB"},
      {(1u << 20) - 1, "1024.00KB"},
      {1u << 20, " 1.00M"},
      {900ull << 20, "900.00M"},
      {(1ull << 30) * 3 / 2, " 1.50G"},
      {2ull << 30, " 2.00G"},
      {12345ull << 30, "12345.00G"},
  };
  for (const Case& c : cases) EXPECT_EQ(FormatSizeText(c.bytes), c.text) << c.bytes;
}

TEST_F(PreDlcFormTest, ShowsThePreDownloadSizeAndTheRoomOnItsDrive) {
  // A drive of a known size makes the free room exact: an empty 3 GiB tmpfs must read " 3.00G".
  // Mounting needs rights that not every machine grants, so the test is skipped where it fails.
  testing_support::ScopedTmpfs drive(dir_.Sub("update"), "3g");
  if (!drive.ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  // One size on each side of 1 GiB, so that both the M and the G form reach the label.
  for (int64_t size : {int64_t{900} << 20, int64_t{2} << 30}) {
    SCOPED_TRACE(size);
    context_.flags.preDownloadSize = size;
    PreDlcForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->FindControl<ui::Label>("text_size_value")->GetText(),
              size == int64_t{900} << 20 ? "900.00M" : " 2.00G");
    // The pre-download folder does not exist yet: the room is its drive's.
    EXPECT_EQ(form->FindControl<ui::Label>("text_space_value")->GetText(), " 3.00G");
    form->Close();
    ASSERT_TRUE(SettleToMainWindow());
  }
}

// Return confirms and Esc cancels for the form as a whole, and the focused button has no say in
// it.
TEST_F(PreDlcFormTest, ConfirmAndCancelAnswerOnceWhateverHasTheFocus) {
  struct Case {
    const char* name;
    std::function<void(PreDlcForm*)> act;
    int answer;
  };
  const std::vector<Case> cases = {
      {"confirm", [](PreDlcForm* f) { ClickControl(f, "btn_confirm"); }, 1},
      {"cancel", [](PreDlcForm* f) { ClickControl(f, "btn_cancel"); }, 0},
      {"the close button", [](PreDlcForm* f) { ClickControl(f, "btn_close"); }, 0},
      {"Return without a focus", [](PreDlcForm* f) { f->HandleKeyDown(ui::kKeyReturn, 0); }, 1},
      {"Return while cancel has the focus",
       [](PreDlcForm* f) {
         // With cancel focused, Return must still answer 1. The second Return meets a form that
         // has already answered and must add nothing.
         f->FindControl("btn_cancel")->SetFocus();
         f->HandleKeyDown(ui::kKeyReturn, 0);
         f->HandleKeyDown(ui::kKeyReturn, 0);
       },
       1},
      {"Esc while confirm has the focus",
       [](PreDlcForm* f) {
         f->FindControl("btn_confirm")->SetFocus();
         f->HandleKeyDown(ui::kKeyEscape, 0);
       },
       0},
      {"the system close", [](PreDlcForm* f) { f->OnSysCommand(ui::kSysCommandClose); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    answers_->clear();
    PreDlcForm* form = Open();
    ASSERT_NE(form, nullptr);
    EXPECT_FALSE(owner_->IsWindowEnabled());
    c.act(form);
    EXPECT_TRUE(owner_->IsWindowEnabled());
    // Run before the comparison, so that the posted answer has arrived and a second one would be
    // counted.
    ASSERT_TRUE(SettleToMainWindow());
    EXPECT_EQ(Answers(), std::vector<int>{c.answer});
  }
}

// In Arabic the value is item 0 and its caption item 1 of a right-aligned row; in the other two
// languages it is the reverse, aligned left. Korean comes after Arabic to show that the order is
// not carried over into the next form.
TEST_F(PreDlcFormTest, ArabicPutsEachValueLeftOfItsCaptionInRightAlignedRows) {
  struct Case {
    const char* code;
    int languageType;
    bool mirrored;
  };
  const std::vector<Case> cases = {{"en", 0, false}, {"ar", 13, true}, {"ko", 3, false}};
  context_.flags.preDownloadSize = int64_t{2} << 30;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    // The texts' language and the stored languageType are switched together and before the form
    // opens, so that it never meets a mix of the two.
    StartLanguage(c.code);
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.languageType = c.languageType; });
    PreDlcForm* form = Open();
    ASSERT_NE(form, nullptr);
    for (const char* row : {"size", "space"}) {
      SCOPED_TRACE(row);
      auto* box = form->FindControl<ui::Box>(std::string(row) + "_box");
      ui::Control* title = form->FindControl(std::string("text_") + row + "_title");
      ui::Control* value = form->FindControl(std::string("text_") + row + "_value");
      ASSERT_NE(box, nullptr);
      EXPECT_EQ(box->GetItemIndex(value), c.mirrored ? 0 : 1);
      EXPECT_EQ(box->GetItemIndex(title), c.mirrored ? 1 : 0);
      EXPECT_EQ(box->GetHorAlign(), c.mirrored ? ui::HorAlign::Right : ui::HorAlign::Left);
      // Where they stand on the panel: the row hugs the side its language reads from.
      const ui::UiRect panel = box->GetParent()->GetPos();
      // The item order alone does not prove where things are drawn, so the laid-out positions are
      // compared too. The row must reach more than 100 pixels past the panel's middle on its own
      // side, which a centred short row would not.
      if (c.mirrored) {
        EXPECT_LT(value->GetPos().right, title->GetPos().left);
        EXPECT_GT(box->GetPos().right, (panel.left + panel.right) / 2 + 100);
      } else {
        EXPECT_LT(title->GetPos().right, value->GetPos().left);
        EXPECT_LT(box->GetPos().left, (panel.left + panel.right) / 2 - 100);
      }
    }
    form->Close();
    ASSERT_TRUE(SettleToMainWindow());
  }
}

// Unclamped, x is the main window's right edge less the popup's width and the gap, and y is the
// main window's top plus the area's top, less the gap and the popup's height. For the first case
// that is 1440 - 318 - 5 = 1117 and 100 + 420 - 5 - 212 = 303.
TEST(PreDlcPopupPlacementTest, BesideThePageAndNeverOffTheScreen) {
  const ui::UiSize popup{318, 212};
  const ui::UiRect anchor{1000, 420, 1305, 484};  // the pre-download area in the main window
  const ui::UiRect screen{0, 0, 1920, 1080};
  struct Case {
    const char* name;
    ui::UiRect main;
    ui::UiRect screen;
    ui::UiPoint at;
  };
  // Worked values before clamping: a right edge of 140 gives x -183 and one of 320 gives -3, both
  // raised to 0; a top of -300 gives y -97, raised to 0. A right edge of 2340 gives 2017, cut to
  // 1920 - 318 = 1602, and a top of 1000 gives 1203, cut to 868. With an empty screen the 2017
  // stays.
  const std::vector<Case> cases = {
      {"above the area, inside the right edge",
       {100, 100, 1440, 850},
       screen,
       {1440 - 318 - 5, 100 + 420 - 5 - 212}},
      {"a main window far to the left puts it at x 0", {-1200, 100, 140, 850}, screen, {0, 303}},
      {"a right edge nearer than the popup's width", {-1000, 100, 320, 850}, screen, {0, 303}},
      {"an area too close to the top puts it at y 0", {100, -300, 1440, 450}, screen, {1117, 0}},
      {"a main window past the screen's right edge",
       {1000, 100, 2340, 850},
       screen,
       {1920 - 318, 303}},
      {"a main window below the screen", {100, 1000, 1440, 1750}, screen, {1117, 1080 - 212}},
      {"no screen known keeps only the left and top", {1000, 100, 2340, 850}, {}, {2017, 303}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ui::UiPoint at = PlacePreDlcPopup(c.main, anchor, popup, 5, c.screen);
    EXPECT_EQ(at.x, c.at.x);
    EXPECT_EQ(at.y, c.at.y);
  }
}

class PreDlcPopupTest : public DialogTest {};

TEST_F(PreDlcPopupTest, OpensOverTheMainWindowWithTheTextsAndLeavesItAlone) {
  // Moved off the origin so that window and screen coordinates differ; a popup placed without the
  // main window's own position would miss the expected rectangle.
  owner_->MoveWindow(40, 30);
  const ui::UiRect anchor{1000, 420, 1305, 484};
  PreDlcPopupForm* popup =
      PreDlcPopupForm::ShowAt(anchor, "( 1.20G/ 12.34G)", "01:23:45", " 5.20M/S");
  ASSERT_NE(popup, nullptr);
  EXPECT_EQ(popup->GetClassName(), "PreDlcPopupForm");
  EXPECT_EQ(popup->GetOwner(), owner_);
  const ui::UiRect main = owner_->GetWindowRect();
  EXPECT_EQ(popup->GetWindowRect(),
            (ui::UiRect{main.right - 318 - 5, 30 + 420 - 5 - 212, main.right - 5, 30 + 420 - 5}));
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_size")->GetText(), "( 1.20G/ 12.34G)");
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_time")->GetText(), "01:23:45");
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_speed")->GetText(), " 5.20M/S");
  EXPECT_TRUE(owner_->IsWindowEnabled()) << "the popup is no dialog";

  // The page writes new values into it while it is open.
  popup->SetSizeText("( 2.00G/ 12.34G)");
  popup->SetTimeAndSpeed("00:59:00", " 6.00M/S");
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_size")->GetText(), "( 2.00G/ 12.34G)");
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_time")->GetText(), "00:59:00");
  EXPECT_EQ(popup->FindControl<ui::Label>("text_dlc_speed")->GetText(), " 6.00M/S");
  popup->Close();
  ASSERT_TRUE(SettleToMainWindow());

  // Without the main window there is nothing to open it over.
  owner_->Close();
  // The close has to be complete before ShowAt is tried again. It must then return null and leave
  // no window behind, so the page has to check the pointer before using it.
  ASSERT_TRUE(SpinUntil([] { return ui::GetWindowList().empty(); }));
  EXPECT_EQ(PreDlcPopupForm::ShowAt(anchor, "a", "b", "c"), nullptr);
  EXPECT_TRUE(ui::GetWindowList().empty());
}

}  // namespace
}  // namespace ktn
