// The settings window over the real main window: the speed fields as they are typed into,
// its keys, the language list, the buttons each engine state allows, the game folder, the
// work its buttons start (refused while the game runs), the links, the tabs that follow the
// scrolling, and what a confirm hands to the engine (the speed cap of a running transfer,
// the autostart entry).
#include "Launcher/windows/setting_form.h"
#include "Launcher/engine/engine.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Launcher/core/common_config.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/engine/context_settings.h"
#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/setting_pages.h"
#include "Platform/system/named_lock.h"
#include "Platform/ui/combo.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/rich_edit.h"
#include "support/nginx_server.h"
#include "support/scoped_env.h"
#include "transfer/download_harness.h"
#include "windows/main_window_harness.h"

namespace ktn {
namespace {

using SettingComponents::LanguageDisplayOrder;
using SettingComponents::TabPageResource;

// Typing into the focused field of the window, and clearing it with the keys.
void Type(ui::Window* window, const std::string& text) {
  // One call for each character is what makes this typing: a longer string handed over in a single
  // call counts as a paste. The split is by byte, so the text has to be ASCII.
  for (char c : text) window->HandleChar(std::string(1, c));
}

void Clear(ui::Window* window, ui::RichEdit* field) {
  // Focus comes first because the keys go to the focused field, and End because Backspace removes
  // what lies before the caret. The length is read once at the start; it equals the number of key
  // presses as long as the text is ASCII, as in these number fields.
  field->SetFocus();
  window->HandleKeyDown(ui::kKeyEnd, 0);
  for (size_t n = field->GetText().size(); n > 0; --n) window->HandleKeyDown(ui::kKeyBackSpace, 0);
}

class SettingFormTest : public MainWindowHarness {
 protected:
  SettingFormTest() : MainWindowHarness({.onScreen = true}) {}
  void TearDown() override {
    MainWindowHarness::TearDown();
    // The opener is global, and the test of the links installs one that refers to a vector on its
    // own stack, so it must not stay installed beyond that test.
    SetUrlOpener(nullptr);
  }

  // The settings window as the main window's settings button opens it.
  SettingForm* OpenSettings() {
    // A test may open the settings several times; the main window is created for the first call
    // and reused afterwards.
    if (!MainForm::Get()) OpenMainForm();
    ClickControl(form_, "btn_settings");
    SettingForm* settings = nullptr;
    // The window is ready for input once it is visible, which takes turns of the event loop. On a
    // timeout the failure is recorded here, but what is returned may be null, so callers assert on
    // the result before using it.
    EXPECT_TRUE(SpinUntil([&] {
      settings = OpenWindow<SettingForm>();
      return settings && settings->IsWindowVisible();
    }));
    // Clicks are aimed at the centre of a control, so the positions have to be worked out before a
    // test can click.
    if (settings) settings->Layout();
    return settings;
  }

  template <typename T = ui::Control>
  static T* Get(SettingForm* settings, const std::string& name) {
    // A missing control is reported by its name, which a bare null dereference further on would
    // not tell.
    T* control = settings->FindControl<T>(name);
    EXPECT_NE(control, nullptr) << name;
    return control;
  }

  // Waits for the window's answer once it closed.
  std::vector<int> AnswersAfterClose() {
    // The answer is delivered after the window has left the list, so the queue is drained once
    // more before the answers are read.
    SpinUntil([] { return OpenWindow<SettingForm>() == nullptr; });
    Drain();
    return Answers();
  }
};

TEST_F(SettingFormTest, SpeedFieldsCapWhileTypingAndStoreWithinTheLimitsOnLeaving) {
  enum class Input { Clear, Type, Paste };
  struct Step {
    Input input;
    std::string text;
    std::string shown;  // the field right after the step
  };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    std::string committed;  // the field once left
    int32_t stored;
  };
  // The upper limit acts on each keystroke, the lower one only on leaving the field: a 5 typed on
  // the way to 512 must not turn into 100. The pasted number 12345678901234567890 is above the
  // largest signed 64-bit value, so the conversion has to saturate and not wrap.
  const std::vector<Case> cases = {
      {"99999 shows the limit from the fifth digit on",
       {{Input::Clear, "", ""}, {Input::Type, "9999", "9999"}, {Input::Type, "9", "10240"}},
       "10240",
       10240},
      {"a sixth digit into 10240",
       {{Input::Clear, "", ""}, {Input::Type, "102405", "10240"}},
       "10240",
       10240},
      {"an empty field stores the least", {{Input::Clear, "", ""}}, "100", 100},
      {"50 stays while typing and is raised on leaving",
       {{Input::Clear, "", ""}, {Input::Type, "50", "50"}},
       "100",
       100},
      {"twenty digits pasted saturate at the limit",
       {{Input::Clear, "", ""}, {Input::Paste, "12345678901234567890", "10240"}},
       "10240",
       10240},
      {"a paste with letters is refused whole",
       {{Input::Clear, "", ""}, {Input::Type, "512", "512"}, {Input::Paste, "12ab", "512"}},
       "512",
       512},
      {"leading zeros go", {{Input::Clear, "", ""}, {Input::Type, "00700", "700"}}, "700", 700},
  };
  // Pairs each field with the setting it writes, so both fields go through the same rows and a
  // field wired to the other's setting would be found.
  const struct {
    const char* field;
    int32_t EnvSettings::*speed;
  } fields[] = {{"text_speed", &EnvSettings::downloadSpeed},
                {"predlc_text_speed", &EnvSettings::predlcSpeed}};
  // Set before the window opens, because a speed field is enabled only while its limit is switched
  // on.
  context_.settings.UpdateEnvSettings([](EnvSettings& s) {
    s.downloadLimit = true;
    s.predlcLimit = true;
  });
  SettingForm* settings = OpenSettings();
  ASSERT_NE(settings, nullptr);
  for (const auto& f : fields) {
    auto* field = Get<ui::RichEdit>(settings, f.field);
    ASSERT_NE(field, nullptr);
    EXPECT_EQ(field->GetText(), "4096");
    EXPECT_TRUE(field->IsEnabled());
    int changes = 0;
    field->AttachEvent(ui::UiEventType::TextChange, [&changes](const ui::EventArgs&) {
      ++changes;
      return true;
    });
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(f.field) + ": " + c.name);
      for (const Step& step : c.steps) {
        if (step.input == Input::Clear) Clear(settings, field);
        if (step.input == Input::Type) Type(settings, step.text);
        if (step.input == Input::Paste) settings->HandleChar(step.text);
        EXPECT_EQ(field->GetText(), step.shown);
      }
      // Losing the focus is what commits the field: it raises or fills in the number and writes it
      // to the pending settings. Thus 50 becomes 100 here, and so does an empty field.
      settings->KillFocus();
      EXPECT_EQ(field->GetText(), c.committed);
      EXPECT_EQ(settings->PendingSettings().*f.speed, c.stored);
    }
    // Each keystroke is one change: the field's own replacements raise none.
    Clear(settings, field);
    // Reset after clearing, since the Backspace presses may count as changes themselves. The five
    // keys give 9, 99, 999, 9999 and 10240; replacing 99999 by the limit must not add a sixth.
    changes = 0;
    Type(settings, "99999");
    EXPECT_EQ(changes, 5);
    settings->KillFocus();
  }
  EXPECT_EQ(context_.settings.GetEnvSettings().downloadSpeed, 4096) << "nothing applied yet";
}

TEST_F(SettingFormTest, EscAndReturnCommitAFieldBeforeTheyCancelOrConfirm) {
  struct Case {
    const char* name;
    const char* field;
    int key;
    bool staysOpen;
    int32_t downloadSpeed;  // applied
    int32_t predlcSpeed;
  };
  // The two fields treat the keys differently. In the download field Esc and Return just end the
  // editing; in the pre-download field the same key also closes the window. That is why 700 gets
  // applied in the third row alone.
  const std::vector<Case> cases = {
      {"Esc in the download field commits and stays", "text_speed", ui::kKeyEscape, true, 4096,
       4096},
      {"Return in the download field commits and stays", "text_speed", ui::kKeyReturn, true, 4096,
       4096},
      {"Return in the pre-download field commits and confirms", "predlc_text_speed", ui::kKeyReturn,
       false, 4096, 700},
      {"Esc in the pre-download field cancels", "predlc_text_speed", ui::kKeyEscape, false, 4096,
       4096},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from the default settings; without this the 700 confirmed in the third row
    // would still be there when the fourth expects 4096.
    context_.settings.SetEnvSettings(EnvSettings{});
    context_.settings.UpdateEnvSettings([](EnvSettings& s) {
      s.downloadLimit = true;
      s.predlcLimit = true;
    });
    SettingForm* settings = OpenSettings();
    ASSERT_NE(settings, nullptr);
    auto* field = Get<ui::RichEdit>(settings, c.field);
    Clear(settings, field);
    Type(settings, "700");
    settings->HandleKeyDown(c.key, 0);
    EXPECT_EQ(field->GetText(), "700");
    EXPECT_EQ(settings->GetFocus(), nullptr);
    if (c.staysOpen) {
      EXPECT_TRUE(settings->IsOpen());
      // The first key put 700 into the pending settings. The second Esc then drops them, so the
      // applied speed checked below is still 4096.
      EXPECT_EQ(settings->PendingSettings().downloadSpeed, 700);
      // A second Esc, now with no field in focus, cancels.
      settings->HandleKeyDown(ui::kKeyEscape, 0);
    }
    ASSERT_TRUE(SpinUntil([] { return OpenWindow<SettingForm>() == nullptr; }));
    Drain();
    EXPECT_EQ(context_.settings.GetEnvSettings().downloadSpeed, c.downloadSpeed);
    EXPECT_EQ(context_.settings.GetEnvSettings().predlcSpeed, c.predlcSpeed);
    // The main window is disabled while the settings are open, so closing by either key has to
    // enable it again.
    EXPECT_TRUE(form_->IsWindowEnabled());
  }
}

TEST_F(SettingFormTest, TheLanguageListOffersEveryLanguageFileButJapaneseInItsOrder) {
  // Every language file of the resources, by code.
  std::set<std::string> files;
  if (DIR* d = opendir((kResources + "lang").c_str())) {
    while (dirent* e = readdir(d)) {
      std::string name = e->d_name;
      // The length test guards the substring and leaves out the entries . and .. as well as a bare
      // .ini, which would give an empty code.
      if (name.size() > 4 && name.substr(name.size() - 4) == ".ini")
        files.insert(name.substr(0, name.size() - 4));
    }
    closedir(d);
  }
  // The folder and the table must agree in number before their entries are compared, so a language
  // file without a table entry, or the reverse, stops the test here. Japanese is in both and is
  // missing from the list alone.
  ASSERT_EQ(files.size(), LanguageCodes.size());
  const std::vector<std::string> order = {"en", "fr",    "de",    "ru", "pt_BR", "es",
                                          "it", "zh_CN", "zh_TW", "ko", "id",    "tr",
                                          "th", "ms",    "vi",    "ar", "pl"};
  struct Case {
    int32_t languageType;
    std::string selectedCode;
  };
  // Type 2 is Japanese, which the list leaves out, and 40 lies outside the table; both show
  // English as the selected entry.
  for (const Case& c : {Case{3, "ko"}, Case{0, "en"}, Case{2, "en"}, Case{40, "en"}}) {
    SCOPED_TRACE(c.languageType);
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.languageType = c.languageType; });
    SettingForm* settings = OpenSettings();
    ASSERT_NE(settings, nullptr);
    auto* combo = Get<ui::Combo>(settings, "combo_set_language");
    ASSERT_NE(combo, nullptr);
    ui::ListBox* list = combo->GetListBox();
    ASSERT_EQ(list->GetCount(), order.size());
    for (size_t i = 0; i < order.size(); ++i) {
      auto* item = dynamic_cast<ui::ListContainerElement*>(list->GetItemAt(i));
      // The item's data holds the index into the language tables, which differs from its place in
      // the list: Deutsch stands at place 2 and carries 15. Reading the place as a language type
      // would pick the wrong language.
      const int index = std::stoi(item->GetDataID());
      EXPECT_EQ(LanguageCodes[index], order[i]);
      EXPECT_TRUE(files.count(order[i])) << order[i];
      EXPECT_EQ(item->GetText(), GetLanguageTable().GetStringUtf8(LanguageNameKeys[index]));
      EXPECT_FALSE(item->GetText().empty());
    }
    const auto* selected = list->GetItemAt(static_cast<size_t>(combo->GetCurSel()));
    EXPECT_EQ(LanguageCodes[std::stoi(selected->GetDataID())], c.selectedCode);
    // Showing English for a type that the list cannot show does not count as a choice, so the
    // pending type stays 2 or 40 until the user picks an entry.
    EXPECT_EQ(settings->PendingSettings().languageType, c.languageType) << "shown, not chosen";
    settings->HandleKeyDown(ui::kKeyEscape, 0);
    ASSERT_TRUE(SpinUntil([] { return OpenWindow<SettingForm>() == nullptr; }));
  }
  EXPECT_EQ(LanguageDisplayOrder.back(), 2) << "Japanese is listed last and left out";

  // Picking Deutsch and confirming switches the interface once the window has gone.
  SettingForm* settings = OpenSettings();
  auto* combo = Get<ui::Combo>(settings, "combo_set_language");
  // Place 2, counted from 0, is Deutsch in the order above, and its item's data turns this into
  // language type 15.
  combo->SelectItem(2, true);
  EXPECT_EQ(settings->PendingSettings().languageType, 15);
  ClickControl(settings, "btn_confirm");
  // The switch is deferred until the window has closed, so the test waits for it. By then the flag
  // that announced the change has been cleared again.
  EXPECT_TRUE(SpinUntil([] { return CurrentLanguage.Get() == "de"; }));
  EXPECT_EQ(context_.settings.GetEnvSettings().languageCode, "de");
  EXPECT_EQ(GetLanguageTable().GetStringUtf8("STRING_TAB_NORMAL"), "Allgemein");
  EXPECT_FALSE(context_.flags.languageChanged);
}

TEST_F(SettingFormTest, TheLanguageListOpensAtTheChosenLanguageHighlighted) {
  struct Case {
    int32_t languageType;
    int shownAt;  // its place in the list
  };
  // Deutsch can go to the top; Korean lies in the list's last screen, which scrolls no
  // further.
  for (const Case& c : {Case{15, 2}, Case{3, 9}, Case{0, 0}}) {
    SCOPED_TRACE(c.languageType);
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.languageType = c.languageType; });
    SettingForm* settings = OpenSettings();
    ASSERT_NE(settings, nullptr);
    auto* combo = Get<ui::Combo>(settings, "combo_set_language");
    ClickControl(settings, combo);
    ASSERT_TRUE(combo->IsDropDownOpen());
    ui::ListBox* list = combo->GetListBox();
    // The selected entry is what the settings hold, the hot one is what the keys move. On opening
    // both have to be the same entry.
    ASSERT_EQ(combo->GetCurSel(), c.shownAt);
    EXPECT_EQ(combo->GetHotItem(), c.shownAt);
    const int top = list->GetItemStartOffset(static_cast<size_t>(c.shownAt));
    // The list scrolls the entry to the top as far as its range allows. An entry near the end has
    // an offset above the range, so the range is the expected position and the entry appears lower
    // in the view.
    EXPECT_EQ(list->GetScrollPos().cy, std::min(top, list->GetScrollRange().cy));
    const ui::UiRect& item = list->GetItemAt(static_cast<size_t>(c.shownAt))->GetPos();
    const ui::UiRect& view = list->GetPos();
    EXPECT_GE(item.top, view.top);
    EXPECT_LE(item.bottom, view.bottom);
    // The keys start from it.
    settings->HandleKeyDown(ui::kKeyDown, 0);
    EXPECT_EQ(combo->GetHotItem(), c.shownAt + 1);
    // The first Esc closes the open list and leaves the window alone; the second then cancels the
    // window.
    settings->HandleKeyDown(ui::kKeyEscape, 0);
    EXPECT_FALSE(combo->IsDropDownOpen());
    settings->HandleKeyDown(ui::kKeyEscape, 0);
    ASSERT_TRUE(SpinUntil([] { return OpenWindow<SettingForm>() == nullptr; }));
  }
}

TEST_F(SettingFormTest, EachEngineStateAllowsItsButtonsAndTheVersionsAreShown) {
  using enum StateType;
  struct Case {
    StateType type;
    UpdatePhase phase;
    bool findGame, repair, updates;
  };
  // The phase matters as much as the state. PrepareState and DownloadFilesState leave the choice
  // of the game folder open while the launcher itself updates, but lock it in the game phase. A
  // running pre-download locks none of the buttons.
  const std::vector<Case> cases = {
      {NoState, UpdatePhase::Launcher, true, true, true},
      {PrepareState, UpdatePhase::Launcher, true, false, false},
      {DownloadFilesState, UpdatePhase::Launcher, true, false, false},
      {PrepareState, UpdatePhase::Game, false, false, false},
      {RequestPatchState, UpdatePhase::Game, false, false, false},
      {DownloadFilesState, UpdatePhase::Game, false, false, false},
      {ApplyUpdateState, UpdatePhase::Game, false, false, false},
      {EnterGameState, UpdatePhase::Game, true, true, true},
      {ExceptionState, UpdatePhase::Game, true, true, true},
      {PreDownloadState, UpdatePhase::Game, true, true, true},
  };
  context_.texts.launcherVersion.Set("1.0.7");
  context_.texts.gameVersionDisplay.Set("2.3.4");
  SettingForm* settings = OpenSettings();
  ASSERT_NE(settings, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(static_cast<int>(c.type)) +
                 (c.phase == UpdatePhase::Game ? " game" : " launcher"));
    PublishCurrentState(c.type, c.phase);
    // The main window refreshes an open settings window on every state change.
    form_->HandleMessage(WM_LAUNCHER_STATE_CHANGED, 0, 0);
    EXPECT_EQ(Get(settings, "btn_find_game")->IsEnabled(), c.findGame);
    EXPECT_EQ(Get(settings, "btn_repair_game")->IsEnabled(), c.repair);
    EXPECT_EQ(Get(settings, "btn_launcher_update")->IsEnabled(), c.updates);
    EXPECT_EQ(Get(settings, "btn_game_update")->IsEnabled(), c.updates);
  }
  // The labels carry a translated prefix, so the literal text holds for the English interface this
  // test runs in.
  EXPECT_EQ(Get<ui::Label>(settings, "label_launcher_version")->GetText(),
            "Current version: 1.0.7");
  EXPECT_EQ(Get<ui::Label>(settings, "label_game_version")->GetText(), "Current version: 2.3.4");
  context_.texts.launcherVersion.Set("1.0.0");
  context_.texts.gameVersionDisplay.Set("");
}

TEST_F(SettingFormTest, AChosenGameFolderIsStoredAtOnceAndAFolderWithoutTheGameRefused) {
  const std::string game = dir_.Sub("found/Kestrune");
  // The folder counts as the game's because this file lies in it. The second folder exists but is
  // empty, so its refusal comes from the content and not from a missing path.
  testing_support::WriteFile(game + "/ZORV.exe", "game");
  const std::string empty = dir_.Sub("empty");
  ASSERT_EQ(mkdir(empty.c_str(), 0755), 0);
  context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = dir_.Sub("old"); });
  SettingForm* settings = OpenSettings();
  ASSERT_NE(settings, nullptr);
  // The page at index 1 is the one that owns the game folder row; the cast gives null if the order
  // of the pages changes, and the assertion after it reports that.
  auto* page =
      dynamic_cast<TabPageResource*>(Get<ui::ListBox>(settings, "setting_pages")->GetItemAt(1));
  ASSERT_NE(page, nullptr);
  auto* label = Get<ui::Label>(settings, "text_game_path");
  EXPECT_EQ(label->GetText(), dir_.Sub("old"));

  // Cleared before the first choice so that the search for the state message at the end sees what
  // the choices caused.
  port_.Clear();
  // Calls the handler with the result a folder dialog would give: whether it was accepted, and the
  // folder.
  page->OnGameFolderChosen(true, empty);
  MsgBox* notice = nullptr;
  ASSERT_TRUE(SpinUntil([&] { return (notice = OpenWindow<MsgBox>()) != nullptr; }));
  EXPECT_EQ(notice->GetOwner(), settings);
  EXPECT_EQ(notice->FindControl<ui::Label>("content")->GetTextKey(),
            "STRING_ERROR_INVALID_GAME_PATH");
  notice->HandleKeyDown(ui::kKeyEscape, 0);
  // A dismissed dialog must change nothing, even though the folder passed along is a valid one.
  page->OnGameFolderChosen(false, game);
  Drain();
  EXPECT_EQ(label->GetText(), dir_.Sub("old"));
  // A null value means that no settings have been saved so far, so neither the refused folder nor
  // the dismissed dialog led to a write.
  EXPECT_TRUE(StoredSettings().isNull());

  // Unlike the other choices, an accepted folder goes to the label, the pending settings, the
  // applied settings and the stored ones in one step, without waiting for a confirm.
  page->OnGameFolderChosen(true, game);
  EXPECT_EQ(label->GetText(), game);
  EXPECT_EQ(settings->PendingSettings().gamePath, game);
  EXPECT_EQ(context_.settings.GetEnvSettings().gamePath, game);
  EXPECT_EQ(StoredSettings()["gamePath"].asString(), game);
  // The cancel of the window keeps it.
  settings->HandleKeyDown(ui::kKeyEscape, 0);
  AnswersAfterClose();
  EXPECT_EQ(context_.settings.GetEnvSettings().gamePath, game);
  // The new folder can change what the main window offers, so a state message has to have been
  // posted to make it refresh.
  bool refreshed = false;
  for (const auto& m : port_.LauncherMessages())
    refreshed |= m.message == WM_LAUNCHER_STATE_CHANGED;
  EXPECT_TRUE(refreshed);
}

TEST_F(SettingFormTest, RepairAndGameUpdateAreRefusedWhileTheGameRuns) {
  const std::string game = dir_.Sub("game");
  context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = game; });
  struct Case {
    const char* name;
    const char* button;
    bool gameRuns;
    bool hides;
    bool mapRemoved;
    bool launchAfter;
  };
  // While the game runs, repair and game update hide the launcher and do no work. Otherwise repair
  // deletes the version map, the game update asks for a launch after the check, and the launcher
  // update does neither.
  const std::vector<Case> cases = {
      {"repair while the game runs", "btn_repair_game", true, true, false, false},
      {"game update while the game runs", "btn_game_update", true, true, false, false},
      {"repair", "btn_repair_game", false, false, true, false},
      {"game update", "btn_game_update", false, false, false, true},
      {"launcher update", "btn_launcher_update", false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Written anew for every row, as the repair row deletes it and the rows after it expect it to
    // be there.
    testing_support::WriteFile(game + "/version_map.txt", "{}");
    std::unique_ptr<platform::NamedLock> lock;
    // Holding the game's instance lock is how a running game is imitated; TryAcquire returns 0
    // when it got the lock. The pointer is local to the row, so the next row starts without it.
    if (c.gameRuns) {
      ASSERT_EQ(platform::NamedLock::TryAcquire(platform::kGameInstanceLock, &lock), 0);
    }
    context_.flags.launchAfterCheck = false;
    SettingForm* settings = OpenSettings();
    ASSERT_NE(settings, nullptr);
    port_.Clear();
    answers_->clear();
    // Opening the window may post work of its own, so the number is taken just before the click
    // and compared with the one after it.
    const int posts = misc_.Posts();
    // The version page's buttons are below the first page; the event is the button's own.
    Get(settings, c.button)->SendEvent(ui::UiEventType::Click);
    ASSERT_TRUE(SpinUntil([] { return OpenWindow<SettingForm>() == nullptr; }));
    Drain();
    bool hidden = false;
    for (const auto& m : port_.LauncherMessages()) hidden |= m.message == WM_LAUNCHER_HIDE;
    EXPECT_EQ(hidden, c.hides);
    struct stat st;
    // stat fails once the file is gone, so a non-zero result means that the map was removed.
    EXPECT_EQ(stat((game + "/version_map.txt").c_str(), &st) != 0, c.mapRemoved);
    EXPECT_EQ(context_.flags.launchAfterCheck, c.launchAfter);
    EXPECT_EQ(misc_.Posts() > posts, !c.gameRuns) << "a check (or its telemetry) is posted";
  }
}

TEST_F(SettingFormTest, LinksOpenThroughTheDesktopOnlyAsWebAddresses) {
  std::vector<std::string> opened;
  SetUrlOpener([&](const std::string& url) {
    opened.push_back(url);
    return true;
  });
  ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  // One web address and one file path: the path must not reach the opener at all. The list
  // compared below holds everything the opener was called with.
  context_.channel.links = {{"Service", "https://example.test/terms"},
                            {"Privacy", "file:///etc/passwd"}};
  SettingForm* settings = OpenSettings();
  ASSERT_NE(settings, nullptr);
  Get(settings, "btn_agreement")->SendEvent(ui::UiEventType::Click);
  Get(settings, "btn_privacy")->SendEvent(ui::UiEventType::Click);
  EXPECT_EQ(opened, std::vector<std::string>{"https://example.test/terms"});
  EXPECT_TRUE(settings->IsOpen());
  context_.channel.links.clear();
}

TEST_F(SettingFormTest, TheTabsScrollTheirPageIntoViewAndFollowTheWheel) {
  SettingForm* settings = OpenSettings();
  ASSERT_NE(settings, nullptr);
  auto* tabs = Get<ui::ListBox>(settings, "setting_btns");
  auto* pages = Get<ui::ListBox>(settings, "setting_pages");
  ASSERT_EQ(tabs->GetCount(), 3u);
  ASSERT_EQ(pages->GetCount(), 3u);
  const char* keys[] = {"STRING_TAB_NORMAL", "STRING_TAB_RESOURCE", "STRING_TAB_VERSION"};
  for (size_t i = 0; i < 3; ++i) {
    auto* name = dynamic_cast<ui::Box*>(tabs->GetItemAt(i))->FindSubControl<ui::Label>("tab_name");
    EXPECT_EQ(name->GetText(), GetLanguageTable().GetStringUtf8(keys[i]));
  }
  // Gives the index of the selected tab, or -1 when none is. With two selected it gives the later
  // one.
  auto highlighted = [&] {
    int lit = -1;
    for (size_t i = 0; i < 3; ++i)
      if (dynamic_cast<ui::ListContainerElement*>(tabs->GetItemAt(i))->IsSelected()) lit = i;
    return lit;
  };
  EXPECT_EQ(settings->GetCurrentTab(), 0);
  EXPECT_EQ(highlighted(), 0);

  // The third tab: a smooth scroll to the version page, the highlight staying on it.
  const int target = pages->GetItemStartOffset(2);
  ASSERT_GT(target, 0);
  ClickControl(settings, tabs->GetItemAt(2));
  EXPECT_TRUE(pages->IsScrolling());
  // Gathered on every turn of the wait. A scroll from the first page to the third passes the
  // second, and a highlight that followed the position would show tab 1 on the way and make this
  // false.
  bool steady = true;
  ASSERT_TRUE(SpinUntil([&] {
    steady &= highlighted() == 2 && settings->GetCurrentTab() == 2;
    return !pages->IsScrolling();
  }));
  EXPECT_TRUE(steady) << "the highlight does not move during the tab's scroll";
  EXPECT_EQ(pages->GetScrollPos().cy, target);

  // Back to the first; at the top already, the first tab starts no scroll.
  ClickControl(settings, tabs->GetItemAt(0));
  ASSERT_TRUE(SpinUntil([&] { return !pages->IsScrolling(); }));
  EXPECT_EQ(pages->GetScrollPos().cy, 0);
  ClickControl(settings, tabs->GetItemAt(0));
  EXPECT_FALSE(pages->IsScrolling());

  // The wheel over the pages moves the highlight once a page's start is reached.
  const ui::UiRect& r = pages->GetPos();
  const ui::UiPoint over{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  const int second = pages->GetItemStartOffset(1);
  // The highlight is checked before each notch, so it must stay on the first tab until the second
  // page's start has been reached. The bound of 1000 ends the loop if the wheel moves nothing.
  for (int steps = 0; pages->GetScrollPos().cy < second && steps < 1000; ++steps) {
    EXPECT_EQ(highlighted(), 0);
    settings->HandleScroll(over, 1);
  }
  EXPECT_EQ(highlighted(), 1);
  EXPECT_EQ(settings->GetCurrentTab(), 1);
  for (int steps = 0; pages->GetScrollPos().cy < target && steps < 1000; ++steps)
    settings->HandleScroll(over, 1);
  EXPECT_EQ(highlighted(), 2);

  // The wheel moved the highlight away from the tab last clicked: a click on that tab
  // brings its page back.
  ClickControl(settings, tabs->GetItemAt(0));
  ASSERT_TRUE(SpinUntil([&] { return !pages->IsScrolling(); }));
  EXPECT_EQ(pages->GetScrollPos().cy, 0);
  EXPECT_EQ(highlighted(), 0);

  // Scrolled within the current tab's page: its click scrolls the page back to its start.
  settings->HandleScroll(over, 1);
  // Makes sure that the single notch did move the page and stayed within it; otherwise the click
  // would test one of the cases above again.
  ASSERT_GT(pages->GetScrollPos().cy, 0);
  ASSERT_EQ(highlighted(), 0);
  ClickControl(settings, tabs->GetItemAt(0));
  ASSERT_TRUE(SpinUntil([&] { return !pages->IsScrolling(); }));
  EXPECT_EQ(pages->GetScrollPos().cy, 0);
  EXPECT_EQ(settings->GetCurrentTab(), 0);
}

TEST_F(SettingFormTest, ChoicesGoIntoThePendingSettingsAndOnlyAConfirmAppliesThem) {
  SettingForm* settings = OpenSettings();
  ASSERT_NE(settings, nullptr);
  EXPECT_FALSE(form_->IsWindowEnabled());
  // Captures the pointer variable by reference, so the same helper works on the new window after
  // settings has been assigned again.
  auto select = [&](const char* name) { Get<ui::Option>(settings, name)->Selected(true, true); };
  select("option_trayicon");
  select("option_off");
  select("option_limit_speed");
  EXPECT_TRUE(Get(settings, "text_speed")->IsEnabled());
  select("option_nolimit_speed");
  EXPECT_FALSE(Get(settings, "text_speed")->IsEnabled());
  EXPECT_EQ(Get<ui::RichEdit>(settings, "text_speed")->GetText(), "4096") << "the number stays";
  select("predlc_option_limit_speed");
  // Refers to data inside the window and must not be read after the window is closed; the last use
  // is before the cancel.
  const EnvSettings& pending = settings->PendingSettings();
  EXPECT_TRUE(pending.closeToHide);
  EXPECT_FALSE(pending.autoUpdate);
  EXPECT_FALSE(pending.downloadLimit);
  EXPECT_TRUE(pending.predlcLimit);
  EXPECT_FALSE(context_.settings.GetEnvSettings().closeToHide);

  // Cancelled: nothing applied; confirmed, even unchanged: applied and answered 1.
  ClickControl(settings, "btn_cancel");
  Drain();
  EXPECT_FALSE(context_.settings.GetEnvSettings().closeToHide);
  EXPECT_TRUE(form_->IsWindowEnabled());
  settings = OpenSettings();
  // A reopened window starts from the applied settings, so the choice that was cancelled must not
  // show.
  EXPECT_FALSE(Get<ui::Option>(settings, "option_trayicon")->IsSelected());
  select("option_trayicon");
  ClickControl(settings, "btn_confirm");
  Drain();
  EXPECT_TRUE(context_.settings.GetEnvSettings().closeToHide);
  EXPECT_TRUE(StoredSettings()["closeToHide"].asBool());

  // Hiding the launcher cancels an open settings window.
  settings = OpenSettings();
  // Makes a pending change that differs from the applied setting. If hiding confirmed the window
  // instead of cancelling it, closeToHide would end up false.
  select("option_exit");
  form_->HandleMessage(WM_LAUNCHER_HIDE, 0, 0);
  ASSERT_TRUE(SpinUntil([] { return OpenWindow<SettingForm>() == nullptr; }));
  EXPECT_TRUE(context_.settings.GetEnvSettings().closeToHide);
}

TEST_F(SettingFormTest, AConfirmThatLetsAWaitingUpdateStartRefreshesTheGameButton) {
  struct Case {
    const char* name;
    bool autoUpdateAtOpen;
    bool chooseOn;
    bool confirm;
    bool boxOpen;
    bool refreshed;
  };
  // The refresh needs three things together: the option was off when the window opened, it is on
  // at the confirm, and no message box is open. Each of the other rows takes away one of these.
  const std::vector<Case> cases = {
      {"switched on and confirmed", false, true, true, false, true},
      {"on already when the window opened", true, true, true, false, false},
      {"switched on, then cancelled", false, true, false, false, false},
      {"confirmed without the switch", false, false, true, false, false},
      {"switched on while a box is open", false, true, true, true, false},
  };
  ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.autoUpdate = c.autoUpdateAtOpen; });
    context_.flags.messageBoxOpen = c.boxOpen;
    SettingForm* settings = OpenSettings();
    ASSERT_NE(settings, nullptr);
    if (c.chooseOn) Get<ui::Option>(settings, "option_on")->Selected(true, true);
    ClickControl(settings, c.confirm ? "btn_confirm" : "btn_cancel");
    // Cleared after the click but before the loop runs, so what is counted is handled while the
    // window finishes closing, and messages from opening it do not count.
    form_->messages.clear();
    ASSERT_TRUE(SpinUntil([] { return OpenWindow<SettingForm>() == nullptr; }));
    Drain();
    const bool refreshed = std::count(form_->messages.begin(), form_->messages.end(),
                                      WM_LAUNCHER_REMOTE_VERSION_CHANGED) > 0;
    EXPECT_EQ(refreshed, c.refreshed);
  }
  context_.flags.messageBoxOpen = false;
}

// A confirm reaches the engine: the cap of a transfer under way, and the autostart entry.
class SettingApplyTest : public DialogTest {
 protected:
  static void SetUpTestSuite() {
    server_ = new testing_support::NginxServer();
    // At 200 KiB a second one connection needs about 41 seconds for the 8 MiB file, so the
    // transfer is still under way when both rows are checked.
    server_->AddHost({"slow", "", "limit_rate 200k;"});
    testing_support::WriteFile(server_->ReleaseFolder() + "/files/big.bin",
                               testing_support::RandomBytes(8 << 20, 3));
    std::string error;
    ASSERT_TRUE(server_->Start(&error)) << error;
  }
  static void TearDownTestSuite() {
    delete server_;
    server_ = nullptr;
  }
  static testing_support::NginxServer* server_;
};

testing_support::NginxServer* SettingApplyTest::server_ = nullptr;

TEST_F(SettingApplyTest, TheConfirmedCapReachesARunningTransferAndTheAutostartEntryFollows) {
  // Autostart entries live below the user's configuration folder. Pointing it into the test's own
  // directory keeps the real entries of the account untouched.
  testing_support::ScopedEnv config("XDG_CONFIG_HOME", dir_.Sub("config"));
  const std::string entry = dir_.Sub("config/autostart/KTNLauncher.desktop");
  // Works on the engine's own download manager, so the cap read below is the one that the settings
  // window changed, not that of a second manager.
  testing_support::TransferHarness engine(engine_.downloads());
  testing_support::ResultLog results;
  engine.Run([&](DownloadManager& m) {
    m.SetContentHosts({server_->BaseUrl("slow")});
    m.FetchFromContent("files/big.bin", engine.dir().Sub("update/big.bin"), "", 8 << 20,
                       results.Callback(), nullptr, 1);
    return 0;
  });
  // The cap is meant to reach a transfer that already runs, so the windows are not opened before
  // the manager lists a running task.
  ASSERT_TRUE(SpinUntil([&] {
    return engine.Run([](DownloadManager& m) { return !m.Transfers().RunningTasks().empty(); });
  }));
  struct Case {
    const char* name;
    bool limit;
    bool autostart;
    int64_t cap;
  };
  // The field counts KiB and the engine bytes: 512 becomes 512 * 1024 = 524288, and 0 stands for
  // no cap. The order matters, as the second row proves that the cap is lifted and the entry
  // removed after the first row set them.
  for (const Case& c : {Case{"a cap of 512 and the autostart", true, true, 512 * 1024},
                        Case{"no cap and no autostart", false, false, 0}}) {
    SCOPED_TRACE(c.name);
    auto* settings = new SettingForm(WindowsDeps{context_, engine_});
    ASSERT_TRUE(settings->Show(owner_, Recorder()));
    settings->Layout();
    settings->FindControl<ui::Option>(c.limit ? "option_limit_speed" : "option_nolimit_speed")
        ->Selected(true, true);
    if (c.limit) {
      // The option has to be selected before this, since the speed field accepts input only while
      // the limit is on.
      Clear(settings, settings->FindControl<ui::RichEdit>("text_speed"));
      Type(settings, "512");
    }
    settings->FindControl<ui::CheckBox>("checkbox_start")->Selected(c.autostart, true);
    ClickControl(settings, "btn_confirm");
    ASSERT_TRUE(SettleToMainWindow());
    EXPECT_EQ(Answers().back(), 1);
    // What the confirm posted to the worker has run before this.
    EXPECT_EQ(engine.Run([](DownloadManager& m) { return m.Transfers().CapLimit(); }), c.cap);
    struct stat st;
    // stat returns 0 when the entry exists, so the first row expects the file to have been created
    // and the second to find it deleted.
    EXPECT_EQ(stat(entry.c_str(), &st) == 0, c.autostart);
  }
}

}  // namespace
}  // namespace ktn
