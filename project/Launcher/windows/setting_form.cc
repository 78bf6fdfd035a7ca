/*
 * Builds the settings window and keeps its tab list and scrolling page list in step. InitWindow
 * copies the current settings into pending_ before it creates the pages, because the general page
 * fills its controls from that copy; Confirm later hands it to the engine. While a tab's own
 * scroll runs, tabScrolling_ makes OnPagesScrolled leave the highlight alone. Keys are handled by
 * focus, since a speed field writes its number to pending_ only when it loses the focus or gets
 * Return.
 */
#include "Launcher/windows/setting_form.h"
#include "Launcher/engine/engine.h"

#include <array>
#include <memory>

#include "Launcher/core/launcher_context.h"
#include "Launcher/windows/setting_pages.h"
#include "Platform/ui/combo.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/list_box.h"

namespace ktn {
namespace {

struct TabSpec {
  const char* textKey;
  const char* pageFile;
};

// The position is the tab's index everywhere: MakePage must create the matching page type for it,
// and SelectTab takes its upper bound from this array's size.
constexpr std::array<TabSpec, 3> kTabs = {{
    {"STRING_TAB_NORMAL", "setting/tab_page0.xml"},
    {"STRING_TAB_RESOURCE", "setting/tab_page1.xml"},
    {"STRING_TAB_VERSION", "setting/tab_page2.xml"},
}};

std::unique_ptr<SettingComponents::TabPage> MakePage(size_t index) {
  switch (index) {
    case 0:
      return std::make_unique<SettingComponents::TabPageNormal>();
    case 1:
      return std::make_unique<SettingComponents::TabPageResource>();
    default:
      return std::make_unique<SettingComponents::TabPageVersion>();
  }
}

}  // namespace

void SettingForm::InitWindow() {
  pending_ = deps_.context.settings.GetEnvSettings();
  GetRoot()->AttachClick(
      ToWeakCallback([this](const ui::EventArgs& args) { return OnButtonClick(args); }));
  tabs_ = FindControl<ui::ListBox>("setting_btns");
  if (tabs_) {
    auto tabEvent = [this](const ui::EventArgs& args) { return OnTabEvent(args); };
    tabs_->AttachSelect(ToWeakCallback(tabEvent));
    // A click on the tab that is selected already raises no Select, and still brings its
    // page back into view.
    tabs_->AttachClick(ToWeakCallback(tabEvent));
  }
  pages_ = FindControl<ui::ListBox>("setting_pages");
  if (pages_) {
    pages_->SetKeyboardEnabled(false);
    auto scrolled = [this](const ui::EventArgs& args) { return OnPagesScrolled(args); };
    pages_->AttachEvent(ui::UiEventType::ScrollChange, ToWeakCallback(scrolled));
    pages_->AttachEvent(ui::UiEventType::ScrollEnd, ToWeakCallback(scrolled));
  }
  currentTab_ = -1;
  for (size_t i = 0; i < kTabs.size(); ++i) {
    if (tabs_) {
      auto* label = tabs_->InsertItem(std::make_unique<SettingComponents::TabLabel>(), i);
      ui::SkinResources().FillBoxFromXmlCached(label, "setting/tab_label.xml");
      label->SetName(std::to_string(i));
      if (auto* name = label->FindSubControl<ui::Label>("tab_name"))
        name->SetTextKey(kTabs[i].textKey);
    }
    if (pages_) {
      auto* page = pages_->InsertItem(MakePage(i), i);
      ui::SkinResources().FillBoxFromXml(page, kTabs[i].pageFile);
      // Init looks controls up by name, so the page must have been filled from its XML first.
      page->Init(std::to_string(i), this);
    }
  }
  if (tabs_) tabs_->SelectItem(0, false, false);
  if (pages_) pages_->SelectItem(0, false, false);
  Invalidate();
  SelectTab(0);
}

void SettingForm::HighlightTab(int index) {
  if (!tabs_) return;
  // The list's selection goes along with the look, so a click on another tab is a new
  // selection whatever moved the highlight.
  tabs_->SelectItem(index, false, false);
  for (size_t i = 0; i < tabs_->GetCount(); ++i) {
    auto* label = dynamic_cast<ui::ListContainerElement*>(tabs_->GetItemAt(i));
    if (!label) continue;
    // The skin draws a disabled name black: the current tab's.
    if (auto* name = label->FindSubControl<ui::Label>("tab_name"))
      name->SetEnabled(static_cast<int>(i) != index);
  }
}

void SettingForm::SelectTab(int index) {
  if (index < 0 || index >= static_cast<int>(kTabs.size())) return;
  HighlightTab(index);
  if (pages_) {
    // Offsets are known once the pages have been laid out.
    Layout();
    // Distances are counted from where a running scroll is heading, not from where it is now. From
    // 300 to a page starting at 800 it goes down 500; from 800 back to 0 it goes up 800.
    const int position = pages_->GetScrollTarget().cy;
    const int target = pages_->GetItemStartOffset(static_cast<size_t>(index));
    if (target > position) {
      pages_->LineDown(target - position);
    } else {
      pages_->LineUp(position - target);
    }
  }
  currentTab_ = index;
}

bool SettingForm::OnTabEvent(const ui::EventArgs& args) {
  if (!tabs_) return true;
  int index = -1;
  if (args.type == ui::UiEventType::Select && args.sender == tabs_) {
    index = tabs_->GetCurSel();
  } else if (args.type == ui::UiEventType::Click) {
    // The sender may be a control deep inside a tab label, so the walk goes up until a parent is
    // the tab list itself. A click elsewhere in the list finds no index and is dropped.
    for (ui::Control* c = args.sender; c && index < 0; c = c->GetParent()) {
      if (c->GetParent() == tabs_) index = tabs_->GetItemIndex(c);
    }
  }
  if (index < 0) return true;
  // Set before SelectTab, so that scroll events of the move it starts already find the mark.
  tabScrolling_ = true;
  SelectTab(index);
  // The page was in place already: no scroll started, so none will end the mark.
  if (!pages_ || !pages_->IsScrolling()) tabScrolling_ = false;
  return true;
}

bool SettingForm::OnPagesScrolled(const ui::EventArgs& args) {
  if (!pages_ || args.sender != pages_) return true;
  if (args.type == ui::UiEventType::ScrollEnd) {
    tabScrolling_ = false;
    return true;
  }
  if (tabScrolling_) return true;
  pages_->ClosePopups();
  const int position = pages_->GetScrollPos().cy;
  int visible = 0;
  // The last page starting at or above the scroll position wins. With starts 0, 400 and 900 and
  // position 500, page 2 fails and page 1 is taken; if none fits, 0 stays.
  for (int i = static_cast<int>(pages_->GetCount()) - 1; i >= 0; --i) {
    if (pages_->GetItemStartOffset(static_cast<size_t>(i)) <= position) {
      visible = i;
      break;
    }
  }
  if (visible != currentTab_) {
    currentTab_ = visible;
    HighlightTab(visible);
  }
  return true;
}

bool SettingForm::OnButtonClick(const ui::EventArgs& args) {
  if (!args.sender) return true;
  const std::string& name = args.sender->GetName();
  if (name == "btn_confirm") {
    Confirm();
  } else if (name == "btn_cancel" || name == "btn_close") {
    Cancel();
  }
  return true;
}

void SettingForm::Confirm() {
  // Pending settings are applied only while the window is open, and before the result closes it.
  if (!IsOpen()) return;
  deps_.engine.ApplySettings(pending_);
  CloseWithResult(1);
}

void SettingForm::RefreshPages() {
  if (!pages_) return;
  for (size_t i = 0; i < pages_->GetCount(); ++i) {
    if (auto* page = dynamic_cast<SettingComponents::TabPage*>(pages_->GetItemAt(i)))
      page->Refresh();
  }
}

bool SettingForm::OnKeyDown(int key, unsigned modifiers) {
  ui::Control* focus = GetFocus();
  if (auto* combo = dynamic_cast<ui::Combo*>(focus); combo && combo->IsDropDownOpen()) return false;
  // Copied before KillFocus, because the tests below ask which field had the focus when the key
  // came.
  const std::string focusName = focus ? focus->GetName() : std::string();
  if (key == ui::kKeyEscape) {
    // Losing the focus commits a speed field at once.
    if (focus) KillFocus();
    if (focusName != "text_speed") Cancel();
    return true;
  }
  if (!IsEnterKey(key)) return Dialog::OnKeyDown(key, modifiers);
  if (focusName == "text_speed") {
    // The dialog takes the key before the field sees it, so it is passed on by hand here.
    focus->OnKeyDown(key, modifiers);
    KillFocus();
    return true;
  }
  // The field must commit before Confirm reads pending_; otherwise a number just typed would be
  // missing from the applied settings.
  if (focus) KillFocus();
  Confirm();
  return true;
}

}  // namespace ktn
