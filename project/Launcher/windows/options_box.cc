/*
 * Builds the radio buttons from the option keys and keeps the chosen index up to date as the user
 * picks. InitWindow stores each option's position in its data ID, the select handler parses it
 * back into the selected index, and OK or the system close answers with that index.
 */
#include "Launcher/windows/options_box.h"

#include <charconv>
#include <memory>
#include <utility>

#include "Platform/ui/key_codes.h"
#include "Platform/ui/label.h"

namespace ktn {

OptionsBox::OptionsBox(std::string contentKey, std::string group,
                       std::vector<std::string> optionKeys, int initialIndex, std::string okKey)
    : contentKey_(std::move(contentKey)),
      group_(std::move(group)),
      optionKeys_(std::move(optionKeys)),
      selectedIndex_(initialIndex),
      okKey_(std::move(okKey)) {}

void OptionsBox::InitWindow() {
  GetRoot()->AttachClick(
      ToWeakCallback([this](const ui::EventArgs& args) { return OnButtonClick(args); }));
  if (auto* content = FindControl<ui::Label>("content")) content->SetTextKey(contentKey_);
  if (auto* list = FindControl<ui::Box>("option_vlist")) {
    for (size_t i = 0; i < optionKeys_.size(); ++i) {
      auto* option = list->AddAt(std::make_unique<ui::Option>(), i);
      option->ApplyStyleClasses("btn_radio");
      option->SetGroup(group_);
      option->SetTextKey(optionKeys_[i]);
      // The initial option is marked before its select handler is attached, so building the list
      // doesn't run OnOptionSelected. An initial index outside the list marks no option and
      // remains the answer until one is picked.
      option->Selected(static_cast<int>(i) == selectedIndex_, false);
      option->SetDataID(std::to_string(i));
      option->AttachSelect(
          ToWeakCallback([this](const ui::EventArgs& args) { return OnOptionSelected(args); }));
    }
  }
  if (auto* ok = FindControl<ui::Button>("btn_ok")) {
    ok->SetTextKey(okKey_);
    ok->SetFocus();
  }
}

bool OptionsBox::OnOptionSelected(const ui::EventArgs& args) {
  if (!args.sender) return true;
  const std::string& id = args.sender->GetDataID();
  int index = 0;
  // The whole ID must be a number that fits an int: "2" selects index 2, while an empty ID or "2x"
  // leaves the previous choice in place.
  auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), index);
  if (error == std::errc() && end == id.data() + id.size()) selectedIndex_ = index;
  return true;
}

bool OptionsBox::OnButtonClick(const ui::EventArgs& args) {
  if (!args.sender) return true;
  const std::string& name = args.sender->GetName();
  if (name == "btn_ok") {
    CloseWithResult(selectedIndex_);
  } else if (name == "btn_close") {
    // Unlike the system close below, this button ends the dialog without passing on the selected
    // index.
    Close(0);
  }
  return true;
}

bool OptionsBox::OnSysCommand(int command) {
  if (command != ui::kSysCommandClose) return Dialog::OnSysCommand(command);
  CloseWithResult(selectedIndex_);
  return true;
}

}  // namespace ktn
