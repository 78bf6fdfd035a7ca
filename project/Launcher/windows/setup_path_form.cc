#include "Launcher/windows/setup_path_form.h"

#include "Launcher/core/disk_space_checks.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/context_settings.h"
#include "Launcher/windows/size_text.h"
#include "Platform/ui/label.h"

namespace ktn {

std::string SetupPathForm::GetWindowTitle() const {
  std::string title = ui::SkinResources().GetText("STRING_INSTALL_GAME");
  return title.empty() ? Dialog::GetWindowTitle() : title;
}

void SetupPathForm::InitWindow() {
  GetRoot()->AttachClick(
      ToWeakCallback([this](const ui::EventArgs& args) { return OnButtonClick(args); }));
  pathLabel_ = FindControl<ui::Label>("text_set_path");
  needSpaceLabel_ = FindControl<ui::Label>("lable_need_space");
  freeSpaceLabel_ = FindControl<ui::Label>("lable_free_space");
  ShowPath(context_.settings.GetEnvSettings().gamePath, false);
}

void SetupPathForm::ShowPath(const std::string& folder, bool store) {
  uint64_t total = 0;
  uint64_t free = 0;
  if (!GetDiskFreeBytes(folder, total, free)) {
    ShowMessageBox("STRING_ERROR_NOTICE", "STRING_ERROR_INVALID_DISKSPACE", "", "STRING_CONFIRM",
                   nullptr, false);
    return;
  }
  // A folder that ends with "/" (the root) takes the name without a second separator.
  const std::string installFolder = store ? JoinPath(folder, kGameFolderName) : folder;
  if (store) {
    const std::string refused = StoreGameFolder(context_, installFolder);
    if (!refused.empty()) {
      ShowMessageBox("STRING_ERROR_NOTICE", refused, "", "STRING_CONFIRM", nullptr, false);
      return;
    }
  }
  if (pathLabel_) pathLabel_->SetText(installFolder);
  if (needSpaceLabel_) {
    needSpaceLabel_->SetText(
        FillLanguageText("STRING_INSTALL_NEED_SPACE", FormatSizeText(kRequiredFreeBytes)));
  }
  if (freeSpaceLabel_) {
    freeSpaceLabel_->SetText(FillLanguageText("STRING_INSTALL_FREE_SPACE", FormatSizeText(free)));
    freeSpaceLabel_->SetStateTextColor(ui::ControlState::Normal,
                                       free < kRequiredFreeBytes ? "red" : "graya2");
    freeSpaceLabel_->Invalidate();
  }
}

bool SetupPathForm::OnButtonClick(const ui::EventArgs& args) {
  if (args.sender && args.sender->GetName() == "btn_change") {
    OnChangeClick();
  } else {
    AnswerClick(args, {{"btn_ok", 1}, {"btn_close", 0}});
  }
  return true;
}

void SetupPathForm::OnChangeClick() {
  // The chooser starts where the game would go now.
  const std::string gamePath = context_.settings.GetEnvSettings().gamePath;
  std::string start;
  std::string name;
  SplitPath(gamePath, start, name);
  folderDialog_.Open(this, start, ToWeakCallback([this](bool ok, const std::string& path) {
                       OnFolderChosen(ok, path);
                     }));
}

void SetupPathForm::OnFolderChosen(bool ok, const std::string& path) {
  // The answer may come when this dialog is no longer open; then nothing is stored.
  if (ok && IsOpen()) ShowPath(path, true);
}

bool SetupPathForm::OnKeyDown(int key, unsigned modifiers) {
  // Return is the dialog's own: the focused button never sees it.
  if (!IsEnterKey(key)) return Dialog::OnKeyDown(key, modifiers);
  // The same result as btn_ok gives.
  CloseWithResult(1);
  return true;
}

}  // namespace ktn
