/*
 * Fills the settings pages and carries the user's choices back. The general page writes only to
 * the form's pending copy, through pointers to EnvSettings members, so that one routine can serve
 * several fields; the game-files page also stores a chosen folder at once, and the version page
 * shows texts from the context. Init must run before the other methods, as it sets form_ and finds
 * the controls, which may be missing from the skin. The buttons that start a repair or an update
 * close the window with 0 first and then call the engine, so pending edits are dropped.
 */
#include "Launcher/windows/setting_pages.h"
#include "Launcher/engine/engine.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "Launcher/core/command_line.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/context_settings.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/game_launch.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/windows/setting_form.h"
#include "Launcher/windows/size_text.h"
#include "Platform/ui/combo.h"
#include "Platform/ui/label.h"
#include "Platform/ui/rich_edit.h"

namespace ktn {
namespace SettingComponents {

// Language indexes in the order the list offers them. List position and language differ, the
// second entry here being 6 and not 1, so each list item carries its index as data ID.
const std::array<int, 18> LanguageDisplayOrder = {0, 6, 15, 14, 12, 9, 8,  1,  4,
                                                  3, 7, 10, 11, 17, 5, 13, 16, 2};

namespace {

// A filled version text holds at most this many UTF-16 units.
constexpr size_t kVersionTextUnits = 259;

template <typename T>
T* Find(ui::Box* page, const std::string& name) {
  return page->FindSubControl<T>(name);
}

// The page's button of the name, its clicks running onClick while the page lives; null when
// the skin has none.
template <typename F>
ui::Button* BindButton(ui::Box* page, const std::string& name, F onClick) {
  auto* button = Find<ui::Button>(page, name);
  if (button) {
    button->AttachClick(page->ToWeakCallback([onClick](const ui::EventArgs&) {
      onClick();
      return true;
    }));
  }
  return button;
}

// While the game runs, whether or not a window of it can be brought to the front, its files
// are neither repaired nor replaced: a repair would delete them under it and an update's
// apply step would end it. The settings window is cancelled and the launcher gets out of the
// way.
bool YieldToRunningGame(SettingForm* form) {
  // True means the click has been dealt with and the caller must stop; callers therefore ask
  // before they disable a button or send an event.
  if (!IsGameRunning()) return false;
  ActivateGameWindow(form->Deps().context);
  form->CloseWithResult(0);
  PostToLauncherWindow(WM_LAUNCHER_HIDE, 0, 0);
  return true;
}

}  // namespace

// Skips leading blanks, takes one optional sign and reads digits up to the first other character:
// " 12ab" gives 12, while an empty text or "abc" gives 0.
int32_t ReadSpeedText(const std::string& text) {
  size_t at = text.find_first_not_of(" \t\r\n\v\f");
  if (at == std::string::npos) return 0;
  const bool negative = text[at] == '-';
  if (text[at] == '-' || text[at] == '+') ++at;
  int64_t value = 0;
  // One above the int32 maximum, since the negative side reaches one further: "-99999999999" ends
  // at -2147483648, the same digits without the sign at 2147483647. Capping after each digit also
  // keeps value * 10 well inside 64 bits however long the text is.
  constexpr int64_t kCap = int64_t{std::numeric_limits<int32_t>::max()} + 1;
  for (; at < text.size() && text[at] >= '0' && text[at] <= '9'; ++at)
    value = std::min(kCap, value * 10 + (text[at] - '0'));
  if (negative) return static_cast<int32_t>(std::max(-value, int64_t{INT32_MIN}));
  return static_cast<int32_t>(std::min(value, int64_t{INT32_MAX}));
}

// The derived pages call this before anything else, because the rest of their Init reads through
// form_.
void TabPage::Init(const std::string& name, SettingForm* form) {
  SetName(name);
  form_ = form;
}

// The general page.

void TabPageNormal::Init(const std::string& name, SettingForm* form) {
  TabPage::Init(name, form);
  InitLanguageList();
  if (auto* tip = Find<ui::Control>(this, "speed_tip"))
    tip->SetToolTipTextKey("STRING_DOWNLOAD_LIMIT_TIP");
  if (auto* tip = Find<ui::Control>(this, "predlc_speed_tip"))
    tip->SetToolTipTextKey("STRING_PREDLC_LIMIT_TIP");
  const EnvSettings& pending = form_->PendingSettings();
  if (auto* start = Find<ui::CheckBox>(this, "checkbox_start")) {
    // The state is set before the handlers below are attached, so filling in the page writes
    // nothing back to the pending settings.
    start->Selected(pending.automaticStart, false);
    BindSelection(start, &EnvSettings::automaticStart, true);
    start->AttachEvent(ui::UiEventType::Unselect, ToWeakCallback([this](const ui::EventArgs&) {
                         form_->PendingSettings().automaticStart = false;
                         return true;
                       }));
  }
  // Two options share one bool: selecting the first writes true, selecting the second false. A
  // pair with an option missing from the skin is skipped and the other pair is still bound.
  const struct {
    const char* on;
    const char* off;
    bool EnvSettings::*field;
  } pairs[] = {{"option_trayicon", "option_exit", &EnvSettings::closeToHide},
               {"option_on", "option_off", &EnvSettings::autoUpdate}};
  for (const auto& pair : pairs) {
    auto* on = Find<ui::Option>(this, pair.on);
    auto* off = Find<ui::Option>(this, pair.off);
    if (!on || !off) continue;
    const bool value = pending.*pair.field;
    on->Selected(value, false);
    off->Selected(!value, false);
    BindSelection(on, pair.field, true);
    BindSelection(off, pair.field, false);
  }
  // The prefix selects the controls: "" finds "text_speed" and "predlc_" finds
  // "predlc_text_speed". SettingForm::OnKeyDown compares the focus with the first of these names,
  // so renaming it changes what Esc and Return do there.
  InitSpeedGroup("", &EnvSettings::downloadLimit, &EnvSettings::downloadSpeed);
  InitSpeedGroup("predlc_", &EnvSettings::predlcLimit, &EnvSettings::predlcSpeed);
  Refresh();
}

void TabPageNormal::BindSelection(ui::Option* option, bool EnvSettings::*field, bool value) {
  option->AttachSelect(ToWeakCallback([this, field, value](const ui::EventArgs&) {
    form_->PendingSettings().*field = value;
    return true;
  }));
}

void TabPageNormal::InitLanguageList() {
  auto* box = Find<ui::Control>(this, "vbox_set_language");
  if (!box) return;
  box->SetVisible(true);
  languageCombo_ = Find<ui::Combo>(this, "combo_set_language");
  if (!languageCombo_) return;
  const int32_t current = form_->PendingSettings().languageType;
  int selected = 0;
  for (int index : LanguageDisplayOrder) {
    if (index == kSkippedLanguage) continue;
    auto* item = languageCombo_->Add(std::make_unique<ui::ListContainerElement>());
    item->ApplyStyleClasses("language_item");
    item->SetDataID(std::to_string(index));
    const size_t key = index < static_cast<int>(LanguageNameKeys.size()) ? index : 0;
    item->SetTextKey(LanguageNameKeys[key]);
    // The position is taken from the list right after the add, because the skipped language makes
    // it differ from the position in LanguageDisplayOrder.
    if (index == current) selected = static_cast<int>(languageCombo_->GetListBox()->GetCount()) - 1;
  }
  // No entry for the setting (Japanese, or a value from outside): English is shown, and the
  // setting stays until a language is picked.
  languageCombo_->SelectItem(selected, false);
  // Attached after the SelectItem above, so showing the fallback entry does not store English over
  // the setting.
  languageCombo_->GetListBox()->AttachSelect(ToWeakCallback([this](const ui::EventArgs&) {
    OnLanguageSelected();
    return true;
  }));
}

void TabPageNormal::OnLanguageSelected() {
  const int selected = languageCombo_->GetCurSel();
  auto* item = languageCombo_->GetListBox()->GetItemAt(static_cast<size_t>(selected));
  if (!item) return;
  const std::string& id = item->GetDataID();
  int32_t index = 0;
  auto [end, error] = std::from_chars(id.data(), id.data() + id.size(), index);
  // The index is stored only when the whole ID was read as a number; otherwise the language stays
  // as it was.
  if (error == std::errc() && end == id.data() + id.size())
    form_->PendingSettings().languageType = index;
}

void TabPageNormal::InitSpeedGroup(const std::string& prefix, bool EnvSettings::*limit,
                                   int32_t EnvSettings::*speed) {
  auto* noLimit = Find<ui::Option>(this, prefix + "option_nolimit_speed");
  auto* withLimit = Find<ui::Option>(this, prefix + "option_limit_speed");
  auto* field = Find<ui::RichEdit>(this, prefix + "text_speed");
  if (!noLimit || !withLimit || !field) return;
  const EnvSettings& pending = form_->PendingSettings();
  noLimit->Selected(!(pending.*limit), false);
  withLimit->Selected(pending.*limit, false);
  field->SetText(std::to_string(pending.*speed));
  field->SetEnabled(pending.*limit);
  // Makes the handler for one option. It captures by value because it runs long after this method
  // has returned. Turning the limit off only disables the field; the speed stays in the settings
  // for when the limit comes back.
  auto choose = [this, limit, field](bool on) {
    return ToWeakCallback([this, limit, field, on](const ui::EventArgs&) {
      form_->PendingSettings().*limit = on;
      field->SetEnabled(on);
      return true;
    });
  };
  noLimit->AttachSelect(choose(false));
  withLimit->AttachSelect(choose(true));
  field->AttachEvent(ui::UiEventType::TextChange, ToWeakCallback([field](const ui::EventArgs&) {
                       OnSpeedEditChanged(field);
                       return true;
                     }));
  auto commit = ToWeakCallback([this, field, speed](const ui::EventArgs&) {
    OnSpeedEditKillFocus(field, speed);
    return true;
  });
  field->AttachEvent(ui::UiEventType::KillFocus, commit);
  field->AttachEvent(ui::UiEventType::Return, commit);
}

// Only the upper bound is applied while typing. The lower one waits for the commit, so that a
// number can be built digit by digit, and an empty field is left empty for the same reason.
// Characters after the digits vanish, because the text is rewritten from the number read.
void TabPageNormal::OnSpeedEditChanged(ui::RichEdit* field) {
  const std::string text = field->GetText();
  if (text.empty()) return;
  // A text set from here raises no change of its own, so this never feeds itself.
  const std::string shown = std::to_string(std::min(ReadSpeedText(text), kMaxSpeed));
  if (shown != text) field->SetText(shown);
}

// The pending speed changes only here, so a text still being typed is not in the settings until
// the field loses the focus or gets Return. An empty text becomes kMinSpeed, and the field then
// shows exactly the number stored.
void TabPageNormal::OnSpeedEditKillFocus(ui::RichEdit* field, int32_t EnvSettings::*speed) {
  const std::string text = field->GetText();
  const int32_t value =
      text.empty() ? kMinSpeed : std::clamp(ReadSpeedText(text), kMinSpeed, kMaxSpeed);
  field->SetText(std::to_string(value));
  form_->PendingSettings().*speed = value;
}

void TabPageNormal::ClosePopups() {
  if (languageCombo_) languageCombo_->CloseDropDown();
}

// The game-files page.

void TabPageResource::Init(const std::string& name, SettingForm* form) {
  TabPage::Init(name, form);
  if (auto* tip = Find<ui::Control>(this, "local_tip"))
    tip->SetToolTipTextKey("STRING_RESOURCE_LOCAL_TIP");
  if (auto* tip = Find<ui::Control>(this, "repair_tip"))
    tip->SetToolTipTextKey("STRING_RESOURCE_REPAIR_TIP");
  gamePathLabel_ = Find<ui::Label>(this, "text_game_path");
  if (gamePathLabel_)
    gamePathLabel_->SetText(form_->Deps().context.settings.GetEnvSettings().gamePath);
  findGameButton_ = BindButton(this, "btn_find_game", [this] { OnFindGameClick(); });
  repairButton_ = BindButton(this, "btn_repair_game", [this] { OnRepairClick(); });
  Refresh();
}

void TabPageResource::Refresh() {
  // The conditions differ: a running game update blocks the choice of a folder, while a repair
  // needs the update engine idle.
  if (findGameButton_) findGameButton_->SetEnabled(!IsGameUpdateRunning());
  if (repairButton_) repairButton_->SetEnabled(IsUpdateEngineIdle());
}

void TabPageResource::OnFindGameClick() {
  // The chooser starts beside the game folder of now.
  std::string start;
  std::string name;
  SplitPath(form_->Deps().context.settings.GetEnvSettings().gamePath, start, name);
  folderDialog_.Open(form_, start, ToWeakCallback([this](bool ok, const std::string& path) {
                       OnGameFolderChosen(ok, path);
                     }));
}

void TabPageResource::OnGameFolderChosen(bool ok, const std::string& path) {
  if (!ok) return;
  if (!GameExeExists(form_->Deps().context, path)) {
    ShowMessageBox(form_->GetWeakFlag(), "STRING_ERROR_NOTICE", "STRING_ERROR_INVALID_GAME_PATH",
                   "", "STRING_CONFIRM", nullptr, false);
    return;
  }
  // Stored at once: a later cancel of the window keeps the new folder.
  const std::string refused = StoreGameFolder(form_->Deps().context, path);
  // A non-empty answer is the text key of the refusal. Returning here leaves the label and the
  // pending copy on the old path.
  if (!refused.empty()) {
    ShowMessageBox(form_->GetWeakFlag(), "STRING_ERROR_NOTICE", refused, "", "STRING_CONFIRM",
                   nullptr, false);
    return;
  }
  if (gamePathLabel_) gamePathLabel_->SetText(path);
  // The pending copy needs the new path as well, or a later confirm would hand the engine the old
  // folder along with the other settings.
  form_->PendingSettings().gamePath = path;
  SendUiClickEvent(form_->Deps().context, "setting_button", "game_path");
}

void TabPageResource::OnRepairClick() {
  if (YieldToRunningGame(form_)) return;
  if (repairButton_) repairButton_->SetEnabled(false);
  // form_ is used again after this call, here and in the update handlers of the version page, so
  // they rely on the form outliving CloseWithResult until the handler returns.
  form_->CloseWithResult(0);
  form_->Deps().engine.RepairCleanup();
  SendUiClickEvent(form_->Deps().context, "setting_button", "click_repair");
}

// The version page.

void TabPageVersion::Init(const std::string& name, SettingForm* form) {
  TabPage::Init(name, form);
  launcherUpdateButton_ =
      BindButton(this, "btn_launcher_update", [this] { OnLauncherUpdateClick(); });
  launcherVersionLabel_ = Find<ui::Label>(this, "label_launcher_version");
  if (launcherVersionLabel_) launcherVersionLabel_->SetText("");
  gameUpdateButton_ = BindButton(this, "btn_game_update", [this] { OnGameUpdateClick(); });
  gameVersionLabel_ = Find<ui::Label>(this, "label_game_version");
  if (gameVersionLabel_) gameVersionLabel_->SetText("");
  for (const char* link : {"btn_agreement", "btn_privacy"}) {
    if (auto* button = Find<ui::Button>(this, link)) {
      button->AttachClick(
          ToWeakCallback([this](const ui::EventArgs& args) { return OnLinkClick(args); }));
    }
  }
  Refresh();
}

void TabPageVersion::Refresh() {
  const bool idle = IsUpdateEngineIdle();
  if (launcherUpdateButton_) launcherUpdateButton_->SetEnabled(idle);
  if (gameUpdateButton_) gameUpdateButton_->SetEnabled(idle);
  LauncherContext& context = form_->Deps().context;
  // Puts the version in place of the "%s" in the label's language text and cuts the result to the
  // unit limit; a label missing from the skin is skipped.
  auto fill = [](ui::Label* label, const std::string& version) {
    if (label)
      label->SetText(CutToUtf16Units(FillLanguageText("STRING_VERSION_LABEL", version, "%s"),
                                     kVersionTextUnits));
  };
  fill(launcherVersionLabel_, context.texts.launcherVersion.Get());
  fill(gameVersionLabel_, context.texts.gameVersionDisplay.Get());
}

void TabPageVersion::OnLauncherUpdateClick() {
  LauncherContext& context = form_->Deps().context;
  SendLauncherDetailEvent(context, "21", "", "", "");
  SendActivityCallback(context, "click_launch_update_launcher", "", "", "");
  if (launcherUpdateButton_) launcherUpdateButton_->SetEnabled(false);
  form_->CloseWithResult(0);
  form_->Deps().engine.RestartCheck();
}

void TabPageVersion::OnGameUpdateClick() {
  // Asked before the events go out, so a click that yields to the running game is not reported as
  // a game update.
  if (YieldToRunningGame(form_)) return;
  LauncherContext& context = form_->Deps().context;
  SendLauncherDetailEvent(context, "20", "", "", "");
  SendActivityCallback(context, "click_launch_update_game", "", "", "");
  if (gameUpdateButton_) gameUpdateButton_->SetEnabled(false);
  form_->CloseWithResult(0);
  form_->Deps().engine.StartCheck(true, true);
}

// Serves both link buttons and tells them apart by control name, so these names must match the
// list in Init. A sender with another name opens nothing.
bool TabPageVersion::OnLinkClick(const ui::EventArgs& args) {
  if (!args.sender) return true;
  const std::string& name = args.sender->GetName();
  if (name == "btn_agreement") {
    form_->Deps().context.OpenLink("Service", true);
  } else if (name == "btn_privacy") {
    form_->Deps().context.OpenLink("Privacy", true);
  }
  return true;
}

}  // namespace SettingComponents
}  // namespace ktn
