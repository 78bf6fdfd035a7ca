/*
 * Builds a two-button question from texts stored beforehand, fits its height to them and reports
 * the answer. InitWindow reads the stored title, content, detail and captions, so these must be
 * set before Show. A file-wide count rises with each box shown and falls with each one ended; the
 * shared flag is cleared when it reaches zero.
 */
#include "Launcher/windows/msg_box.h"

#include <algorithm>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"

namespace ktn {
namespace {

// Raised only by a successful Show and lowered by OnDialogEnd, so the two must stay paired. It is
// a plain int without a lock.
int g_openBoxes = 0;

void ApplyText(ui::Label* label, const BoxText& text) {
  if (!label) return;
  if (text.isKey) {
    label->SetText("");
    label->SetTextKey(text.text);
  } else {
    label->SetText(text.text);
  }
}

}  // namespace

void MsgBox::SetButtons(std::string noCaption, std::string yesCaption, bool areKeys) {
  noCaption_ = std::move(noCaption);
  yesCaption_ = std::move(yesCaption);
  captionsAreKeys_ = areKeys;
}

bool MsgBox::Show(ui::Window* owner, ResultCallback callback, bool swapButtons) {
  // A box that fails to open returns here uncounted. The swap has to wait until after this call,
  // because it works on the button pointers that InitWindow fills in and does nothing while they
  // are null.
  if (!Dialog::Show(owner, std::move(callback))) return false;
  ++g_openBoxes;
  if (swapButtons) SwapButtonLooks();
  return true;
}

std::string MsgBox::GetWindowTitle() const {
  if (auto* title = FindControl<ui::Label>("title")) {
    std::string text = title->GetText();
    if (!text.empty()) return text;
  }
  return Dialog::GetWindowTitle();
}

int MsgBox::OpenCount() {
  return g_openBoxes;
}

void MsgBox::InitWindow() {
  GetRoot()->AttachClick(
      ToWeakCallback([this](const ui::EventArgs& args) { return OnButtonClick(args); }));
  ApplyText(FindControl<ui::Label>("title"), title_);
  ApplyText(FindControl<ui::Label>("content"), content_);
  ApplyText(FindControl<ui::Label>("detail"), detail_);
  yesButton_ = FindControl<ui::Button>("btn_yes");
  noButton_ = FindControl<ui::Button>("btn_no");
  // The two are handled as a pair: if the skin lacks either button, captions, visibility and focus
  // of the other are left as the skin has them.
  if (yesButton_ && noButton_) {
    ApplyText(yesButton_, {yesCaption_, captionsAreKeys_});
    ApplyText(noButton_, {noCaption_, captionsAreKeys_});
    auto showWhenCaptioned = [](ui::Button* button, const std::string& caption) {
      if (caption.empty()) {
        button->SetVisible(false);
      } else {
        button->SetVisibleAnimated(true);
      }
    };
    showWhenCaptioned(yesButton_, yesCaption_);
    showWhenCaptioned(noButton_, noCaption_);
    // A hidden button takes no focus: Space on it would answer for a button nobody sees.
    if (!yesCaption_.empty()) {
      // Yes takes the focus when both buttons have captions; No gets it only when it stands alone.
      yesButton_->SetFocus();
    } else if (!noCaption_.empty()) {
      noButton_->SetFocus();
    }
  }
  // Comes last because the measurement needs the final texts and skips buttons hidden above.
  AdjustHeightToContent();
}

// Sums the vertical padding with the height and vertical margins of each counted child. With
// padding 10 and 10, a child of 100 with margins 5 and 5, and one of 200 without margins, the need
// is 20 + 110 + 200 = 330. A card fixed at 300 then gets 330 under a limit of 600, but 320 under a
// limit of 320.
int CardHeightForContent(ui::Box& card, int limit) {
  const ui::UiRect& padding = card.GetPadding();
  const ui::UiSize space{card.GetFixedWidth() - padding.left - padding.right,
                         limit - padding.top - padding.bottom};
  int needed = padding.top + padding.bottom;
  for (size_t i = 0; i < card.GetCount(); ++i) {
    ui::Control* child = card.GetItemAt(i);
    // A stretched child takes the room that is left over, so it has no height of its own to add.
    if (!child->IsVisible() || child->GetFixedHeight() == ui::kSizeStretch) continue;
    needed += child->EstimateSize(space).cy + child->GetMargin().top + child->GetMargin().bottom;
  }
  return std::max(card.GetFixedHeight(), std::min(limit, needed));
}

void MsgBox::AdjustHeightToContent() {
  auto* card = FindControl<ui::Box>("card");
  if (!card) return;
  const int skinHeight = card->GetFixedHeight();
  if (skinHeight <= 0) return;
  int limit = 2 * skinHeight;
  if (ui::Window* owner = GetOwner()) {
    const int ownerHeight = owner->GetClientSize().cy;
    // For a skin height of 200, an owner 300 high gives a limit of 300, one 900 high gives 400,
    // and one 150 high still gives 200, so the card never shrinks below its skin.
    if (ownerHeight > 0) limit = std::max(skinHeight, std::min(ownerHeight, 2 * skinHeight));
  }
  const int height = CardHeightForContent(*card, limit);
  if (height == card->GetFixedHeight()) return;
  card->SetFixedHeight(height);
  // The window holds the card, so it grows with it.
  const ui::UiSize window = GetInitSize();
  // The window is only ever enlarged here; one already high enough for the card keeps its size.
  if (window.cy < height) ResizeWindow({window.cx, height});
  card->Relayout();
}

void MsgBox::SwapButtonLooks() {
  if (!yesButton_ || !noButton_) return;
  for (ui::ControlState state : {ui::ControlState::Normal, ui::ControlState::Hot,
                                 ui::ControlState::Pushed, ui::ControlState::Disabled}) {
    // Kept in a local because the next line overwrites it; the colour below is exchanged the same
    // way.
    const std::string yesImage = yesButton_->GetStateImage(state);
    yesButton_->SetStateImage(state, noButton_->GetStateImage(state));
    noButton_->SetStateImage(state, yesImage);
    const std::string yesColor = yesButton_->GetStateTextColor(state);
    yesButton_->SetStateTextColor(state, noButton_->GetStateTextColor(state));
    noButton_->SetStateTextColor(state, yesColor);
  }
  yesButton_->SetFadeHot(true);
  noButton_->SetFadeHot(true);
}

bool MsgBox::OnButtonClick(const ui::EventArgs& args) {
  AnswerClick(args, {{"btn_yes", 1}, {"btn_no", 0}, {"btn_close", 0}});
  return true;
}

bool MsgBox::OnKeyDown(int key, unsigned modifiers) {
  // Return answers nothing here, and must not reach the focused button either.
  if (IsEnterKey(key)) return true;
  return Dialog::OnKeyDown(key, modifiers);
}

void MsgBox::OnDialogEnd() {
  // Another box may still be open; the flag stays until the last one closes.
  if (--g_openBoxes == 0) flags_.messageBoxOpen = false;
  // Sent for each box that ends, even while others remain open, and after the flag has been
  // settled.
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
}

}  // namespace ktn
