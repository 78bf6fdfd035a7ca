// The install-folder dialog before a first install: where the game goes, the room it needs
// and the room free on that drive, a button to pick another folder and the install button.
// Answers 1 (install: the button or Return) or 0 (the close button, Esc, the system close).
// A folder picked in the chooser is stored at once, whatever the answer is later.
#pragma once

#include <string>

#include "Launcher/windows/dialog.h"
#include "Launcher/windows/folder_dialog.h"

namespace ui {
class Label;
}

namespace ktn {

class LauncherContext;

// The name of the game's own folder inside the folder the player picks.
inline constexpr char kGameFolderName[] = "Kestrune Game";

class SetupPathForm : public Dialog {
 public:
  // The game folder is read from and stored into the context's settings.
  explicit SetupPathForm(LauncherContext& context) : context_(context) {}

  std::string GetWindowClassName() const override { return "SetupPathForm"; }
  std::string GetSkinFolder() override { return "setup"; }
  std::string GetSkinFile() override { return "skin.xml"; }
  // The dialog's heading: "Install the game" in the player's language.
  std::string GetWindowTitle() const override;
  void InitWindow() override;
  bool OnKeyDown(int key, unsigned modifiers) override;

  // Shows the folder and the room on its drive. With store, the install folder becomes the
  // folder joined with "Kestrune Game" and is stored as the game folder; without, the folder
  // is shown as it is. When the drive's room cannot be found a notice is shown and nothing
  // changes.
  void ShowPath(const std::string& folder, bool store);
  // The chooser over this dialog while it is open.
  const FolderDialog& GetFolderDialog() const { return folderDialog_; }

 protected:
  void Cancel() override { CloseWithResult(0); }

 private:
  bool OnButtonClick(const ui::EventArgs& args);
  void OnChangeClick();
  void OnFolderChosen(bool ok, const std::string& path);

  LauncherContext& context_;
  ui::Label* pathLabel_ = nullptr;
  ui::Label* needSpaceLabel_ = nullptr;
  ui::Label* freeSpaceLabel_ = nullptr;
  FolderDialog folderDialog_;
};

}  // namespace ktn
