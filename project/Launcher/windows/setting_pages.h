// The three pages of the settings window. The general page edits the window's pending
// settings (language, start with the session, what closing does, automatic updates, the two
// speed limits); the game-files page stores a new game folder at once and repairs the game;
// the version page shows the versions, starts the updates and opens the agreements. Buttons
// that start work cancel the window first.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "Launcher/core/settings_records.h"
#include "Launcher/windows/folder_dialog.h"
#include "Platform/ui/list_box.h"

namespace ui {
class Button;
class CheckBox;
class Combo;
class Option;
class RichEdit;
}  // namespace ui

namespace ktn {

class SettingForm;

namespace SettingComponents {

// The languages of the language list, as indices of LanguageCodes, in the order shown; index
// 2 (Japanese) is left out when the list is built.
extern const std::array<int, 18> LanguageDisplayOrder;
inline constexpr int kSkippedLanguage = 2;

// The limits of a speed field, in KB/s.
inline constexpr int32_t kMinSpeed = 100;
inline constexpr int32_t kMaxSpeed = 10240;

// A speed field's text as a number: leading blanks, one optional sign, then decimal digits;
// whatever follows them is ignored, and a text without digits reads 0. Values beyond the
// 32-bit range saturate at its ends instead of wrapping.
int32_t ReadSpeedText(const std::string& text);

// One tab header, filled from "setting/tab_label.xml".
class TabLabel : public ui::ListContainerElement {};

class TabPage : public ui::ListContainerElement {
 public:
  // After the page's skin file has been built into it and the page joined the window.
  virtual void Init(const std::string& name, SettingForm* form);
  // Shows the engine's state again (the buttons that it allows, the versions).
  virtual void Refresh() {}

 protected:
  SettingForm* form_ = nullptr;
};

class TabPageNormal : public TabPage {
 public:
  void Init(const std::string& name, SettingForm* form) override;
  void ClosePopups() override;

 private:
  void InitLanguageList();
  // A limit switch and its field; every piece must be in the skin.
  void InitSpeedGroup(const std::string& prefix, bool EnvSettings::*limit,
                      int32_t EnvSettings::*speed);
  // A boolean pending setting that follows one option (or check box) being selected.
  void BindSelection(ui::Option* option, bool EnvSettings::*field, bool value);
  void OnLanguageSelected();
  // While typing: anything above the limit shows as the limit.
  static void OnSpeedEditChanged(ui::RichEdit* field);
  // Leaving the field, or Return in it: the value, kept within the limits, is stored.
  void OnSpeedEditKillFocus(ui::RichEdit* field, int32_t EnvSettings::*speed);

  ui::Combo* languageCombo_ = nullptr;
};

class TabPageResource : public TabPage {
 public:
  void Init(const std::string& name, SettingForm* form) override;
  void Refresh() override;
  // The chooser's answer: a folder that holds the game's executable becomes the game folder
  // and is stored at once; any other folder is refused with a notice.
  void OnGameFolderChosen(bool ok, const std::string& path);

 private:
  void OnFindGameClick();
  void OnRepairClick();

  ui::Label* gamePathLabel_ = nullptr;
  ui::Button* findGameButton_ = nullptr;
  ui::Button* repairButton_ = nullptr;
  FolderDialog folderDialog_;
};

class TabPageVersion : public TabPage {
 public:
  void Init(const std::string& name, SettingForm* form) override;
  void Refresh() override;

 private:
  void OnLauncherUpdateClick();
  void OnGameUpdateClick();
  bool OnLinkClick(const ui::EventArgs& args);

  ui::Button* launcherUpdateButton_ = nullptr;
  ui::Label* launcherVersionLabel_ = nullptr;
  ui::Button* gameUpdateButton_ = nullptr;
  ui::Label* gameVersionLabel_ = nullptr;
};

}  // namespace SettingComponents
}  // namespace ktn
