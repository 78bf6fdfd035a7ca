// The settings window: three tabs on the left, the three pages one below the other in a
// scrolling list on the right. A tab scrolls its page into view and scrolling moves the tab
// highlight along. The pages edit a pending copy of the settings, which only the confirm
// hands to Engine::ApplySettings. Answers 1 (confirmed) or 0 (cancelled: its
// buttons, Esc, the system close, hiding the launcher, and the page buttons that start work).
#pragma once

#include <string>

#include "Launcher/core/settings_records.h"
#include "Launcher/windows/dialog.h"
#include "Launcher/windows/windows_deps.h"

namespace ui {
class ListBox;
}

namespace ktn {

class SettingForm : public Dialog {
 public:
  // The pages read the settings and the engine's state from deps; confirm hands the pending
  // settings to its engine.
  explicit SettingForm(WindowsDeps deps) : deps_(deps) {}

  std::string GetWindowClassName() const override { return "SettingForm"; }
  std::string GetSkinFolder() override { return "setting"; }
  std::string GetSkinFile() override { return "skin.xml"; }
  void InitWindow() override;
  // Esc leaves a speed field being edited (committing it) before it cancels the window;
  // Return commits the field it is in and confirms, except in the download speed field,
  // where it only commits. While the language list is open its keys are the list's.
  bool OnKeyDown(int key, unsigned modifiers) override;

  // Highlights the tab and scrolls its page into view; an index outside 0..2 does nothing.
  void SelectTab(int index);
  int GetCurrentTab() const { return currentTab_; }
  // What the pages edit; applied on confirm, dropped otherwise.
  EnvSettings& PendingSettings() { return pending_; }
  void RefreshPages();
  WindowsDeps Deps() const { return deps_; }

 protected:
  void Cancel() override { CloseWithResult(0); }

 private:
  bool OnButtonClick(const ui::EventArgs& args);
  bool OnTabEvent(const ui::EventArgs& args);
  bool OnPagesScrolled(const ui::EventArgs& args);
  void HighlightTab(int index);
  void Confirm();

  WindowsDeps deps_;
  ui::ListBox* tabs_ = nullptr;
  ui::ListBox* pages_ = nullptr;
  int currentTab_ = -1;
  // A scroll that a tab started moves no highlight until it ends.
  bool tabScrolling_ = false;
  EnvSettings pending_;
};

}  // namespace ktn
