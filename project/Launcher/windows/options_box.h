// A small dialog that asks for one of several options, shown as radio buttons, and answers
// the index of the chosen one: on OK and on the system close. Esc leaves without an answer.
#pragma once

#include <string>
#include <vector>

#include "Launcher/windows/dialog.h"

namespace ktn {

class OptionsBox : public Dialog {
 public:
  // The question, the radio group and the OK caption are language keys, as are the options
  // (in display order); initialIndex is selected first.
  OptionsBox(std::string contentKey, std::string group, std::vector<std::string> optionKeys,
             int initialIndex, std::string okKey);

  int GetSelectedIndex() const { return selectedIndex_; }

  std::string GetWindowClassName() const override { return "OptionsBox"; }
  std::string GetSkinFolder() override { return "optionsbox"; }
  std::string GetSkinFile() override { return "skin.xml"; }
  void InitWindow() override;
  bool OnSysCommand(int command) override;

 protected:
  // Leaving without a choice answers nothing.
  void Cancel() override { Close(0); }

 private:
  bool OnButtonClick(const ui::EventArgs& args);
  bool OnOptionSelected(const ui::EventArgs& args);

  std::string contentKey_;
  std::string group_;
  std::vector<std::string> optionKeys_;
  int selectedIndex_ = 0;
  std::string okKey_;
};

}  // namespace ktn
