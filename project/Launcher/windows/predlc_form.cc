/*
 * Shows the pre-download's size beside the free disk space and turns a click or Return into an
 * answer. Both figures are read once, while the window is being set up, and do not follow later
 * changes. For one language type the rows are mirrored before the figures are filled in.
 */
#include "Launcher/windows/predlc_form.h"

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"
#include "Launcher/windows/size_text.h"
#include "Platform/ui/label.h"

namespace ktn {
namespace {

// The languageType of Arabic, whose rows read from the right.
constexpr int kArabicLanguageType = 13;

// Right-aligns the row and puts its value before its caption.
void MirrorRow(ui::Box* row, ui::Control* value) {
  if (!row) return;
  row->SetHorAlign(ui::HorAlign::Right);
  // Index 0 puts the value first in the row, so the caption follows it.
  if (value) row->SetItemIndex(value, 0);
  row->Relayout();
}

}  // namespace

void PreDlcForm::InitWindow() {
  GetRoot()->AttachClick(
      ToWeakCallback([this](const ui::EventArgs& args) { return OnButtonClick(args); }));
  sizeValue_ = FindControl<ui::Label>("text_size_value");
  spaceValue_ = FindControl<ui::Label>("text_space_value");
  // Both values are emptied first, so no text from the skin stays in the free space label when the
  // disk query in ShowSizes fails.
  if (sizeValue_) sizeValue_->SetText("");
  if (spaceValue_) spaceValue_->SetText("");
  if (context_.settings.GetEnvSettings().languageType == kArabicLanguageType) {
    MirrorRow(FindControl<ui::Box>("size_box"), sizeValue_);
    MirrorRow(FindControl<ui::Box>("space_box"), spaceValue_);
  }
  ShowSizes();
}

void PreDlcForm::ShowSizes() {
  if (sizeValue_) {
    sizeValue_->SetText(
        FormatSizeText(static_cast<uint64_t>(context_.flags.preDownloadSize.load())));
  }
  if (!spaceValue_) return;
  uint64_t total = 0;
  uint64_t free = 0;
  // Queried for the pre-download folder, not the game's; total is required by the call but not
  // shown.
  if (GetDiskFreeBytes(GetPreDownloadFolder(), total, free)) {
    spaceValue_->SetText(FormatSizeText(free));
  }
}

bool PreDlcForm::OnButtonClick(const ui::EventArgs& args) {
  AnswerClick(args, {{"btn_confirm", 1}, {"btn_cancel", 0}, {"btn_close", 0}});
  return true;
}

bool PreDlcForm::OnKeyDown(int key, unsigned modifiers) {
  // Return is the dialog's own: the focused button never sees it.
  if (!IsEnterKey(key)) return Dialog::OnKeyDown(key, modifiers);
  // Gives the same answer as a click on btn_confirm.
  CloseWithResult(1);
  return true;
}

}  // namespace ktn
