// The pre-download confirmation: what a pre-download does, how much it takes and how much
// room its drive has. Answers 1 (confirm, Return) or 0 (cancel, the close button, Esc, the
// system close).
#pragma once

#include <string>

#include "Launcher/windows/dialog.h"

namespace ui {
class Label;
}

namespace ktn {

class LauncherContext;

class PreDlcForm : public Dialog {
 public:
  // The size shown is the pre-download's in the context's flags.
  explicit PreDlcForm(const LauncherContext& context) : context_(context) {}

  std::string GetWindowClassName() const override { return "PreDlcForm"; }
  std::string GetSkinFolder() override { return "predlc"; }
  std::string GetSkinFile() override { return "skin.xml"; }
  void InitWindow() override;
  bool OnKeyDown(int key, unsigned modifiers) override;

 protected:
  void Cancel() override { CloseWithResult(0); }

 private:
  bool OnButtonClick(const ui::EventArgs& args);
  // The pre-download's size, and the room free on the drive of the pre-download folder (left
  // empty when it cannot be found).
  void ShowSizes();

  const LauncherContext& context_;
  ui::Label* sizeValue_ = nullptr;
  ui::Label* spaceValue_ = nullptr;
};

}  // namespace ktn
