// The real launcher on a private X server with a system tray and a notification service, used
// with real clicks and keys at the places the skins' own layout gives: the first close asks
// and its answer hides the launcher into the tray; a second start, the tray icon and its menu
// bring it back or end it; the settings switch the language to Korean and back, and every
// text follows; the stand-in game's notice reaches the notification service; the game folder
// chosen in the settings is stored and the check and the game run there. Pictures of each
// window go to the test artefacts.
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/launcher_context.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/options_box.h"
#include "Launcher/windows/setting_form.h"
#include "Platform/ui/label.h"
#include "support/desktop_session.h"
#include "support/json_files.h"
#include "support/launcher_driver.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

extern char** environ;

namespace {

using testing_support::DemoRelease;
using testing_support::LauncherDriver;
using testing_support::ReadJsonFile;
using testing_support::SkinView;

constexpr char kTrayTitle[] = "Kestrune Launcher";

ui::Window* CloseQuestion() {
  return new ktn::OptionsBox("STRING_SHUT_OPTION_NOTICE", "shutdown_options",
                             {"STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT"}, 0,
                             "STRING_CONFIRM");
}

// The settings window with the tab's page scrolled into view.
std::function<void(ui::Window&)> OnTab(int tab) {
  return [tab](ui::Window& window) { static_cast<ktn::SettingForm&>(window).SelectTab(tab); };
}

class LauncherSettingsTrayTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(display_.ok());
    ASSERT_TRUE(session_.ok());
  }

  // The demo release, served.
  DemoRelease& Demo(testing_support::DemoOptions options = {}) {
    demo_ = std::make_unique<DemoRelease>(std::move(options));
    EXPECT_TRUE(demo_->made());
    EXPECT_TRUE(demo_->Serve());
    return *demo_;
  }

  // The launcher's forms as it builds them, so the driver can place the controls their code
  // makes.
  LauncherDriver::FormMaker SettingWindow() {
    return [this] { return new ktn::SettingForm(ktn::WindowsDeps{context_, engine_}); };
  }
  LauncherDriver::FormMaker CloseConfirmation() {
    return [this] {
      auto* box = new ktn::MsgBox(context_.flags);
      box->SetTitle({"STRING_NOTICE", true});
      box->SetContent({"STRING_CLOSE_CONFIRM_FOR_DOWNLOAD", true});
      box->SetButtons("STRING_CANCEL", "STRING_CONFIRM", true);
      return box;
    };
  }

  std::string EnvConfigPath() const { return demo_->Field("launcher") + "/save/EnvConfig.json"; }

  // Closes the main window with its close button: a confirmation comes first while an update
  // runs, and is confirmed.
  void ClickClose(LauncherDriver& launcher, platform::NativeWindow main, const char* picture) {
    launcher.Click(launcher.ControlRect(main, SkinView("main"), "btn_close"));
    if (platform::NativeWindow box = launcher.WaitForWindow("MsgBox", 1500)) {
      EXPECT_TRUE(launcher.Screenshot(main, picture));
      launcher.Click(launcher.ControlRect(box, CloseConfirmation(), "btn_yes"));
    }
  }

  testing_support::XvfbDisplay display_{"1600x900x24"};
  testing_support::DesktopSession session_;
  std::unique_ptr<DemoRelease> demo_;
  // What the forms above are made over; the launcher under test runs in its own process.
  ktn::LauncherContext context_;
  ktn::DownloadManager downloads_;
  ktn::Engine engine_{context_, downloads_};
};

TEST_F(LauncherSettingsTrayTest, TheFirstCloseAsksHideGoesToTheTrayAndTheWindowComesBack) {
  DemoRelease& demo = Demo();
  // A fresh install: no settings file yet.
  ASSERT_EQ(unlink(EnvConfigPath().c_str()), 0);
  LauncherDriver launcher(demo, "en", session_.Environment());
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  const platform::NativeWindow icon = session_.WaitForTrayIcon(kTrayTitle);
  ASSERT_NE(icon, 0u) << "the icon is in the tray";

  ClickClose(launcher, main, "close_confirm_en.png");
  const platform::NativeWindow question = launcher.WaitForWindow("OptionsBox");
  ASSERT_NE(question, 0u) << launcher.Log();
  EXPECT_TRUE(launcher.Screenshot(main, "close_question_en.png"));
  auto nameOptions = [](ui::Window& box) {
    auto* list = box.FindControl<ui::Box>("option_vlist");
    for (size_t i = 0; list && i < list->GetCount(); ++i)
      list->GetItemAt(i)->SetName("option_" + std::to_string(i));
  };
  // Exit first, then the tray after all, then OK.
  launcher.Click(launcher.ControlRect(question, CloseQuestion, "option_1", nameOptions));
  launcher.Click(launcher.ControlRect(question, CloseQuestion, "option_0", nameOptions));
  launcher.Click(launcher.ControlRect(question, CloseQuestion, "btn_ok"));
  ASSERT_TRUE(launcher.WaitUntilHidden(main));
  EXPECT_TRUE(launcher.IsRunning());
  EXPECT_TRUE(ReadJsonFile(EnvConfigPath())["closeToHide"].asBool()) << "the answer is stored";

  // A second start brings the hidden window back and ends.
  EXPECT_EQ(launcher.RunSecondInstance(), 0);
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return launcher.IsVisible(main); }));

  // The next close hides without asking; a double-click on the tray icon brings it back.
  launcher.Click(launcher.ControlRect(main, SkinView("main"), "btn_close"));
  ASSERT_TRUE(launcher.WaitUntilHidden(main));
  EXPECT_EQ(launcher.WaitForWindow("OptionsBox", 500), 0u) << "asked once";
  EXPECT_EQ(launcher.WaitForWindow("MsgBox", 10), 0u);
  launcher.DoubleClick(launcher.WindowRect(icon));
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return launcher.IsVisible(main); }));

  // The icon's menu, at the pointer: its last item ends the launcher, without a question.
  const ui::UiRect at = launcher.WindowRect(icon);
  launcher.MoveTo((at.left + at.right) / 2, (at.top + at.bottom) / 2);
  ASSERT_EQ(testing_support::RunProgram({"xdotool", "click", "3"}), 0);
  const platform::NativeWindow menu = launcher.WaitForWindow("Launcher.exe");
  ASSERT_NE(menu, 0u) << "the menu is up";
  EXPECT_TRUE(launcher.Screenshot(menu, "tray_menu_en.png"));
  launcher.Key("Up Return");
  EXPECT_EQ(launcher.WaitExit(), 0);
  EXPECT_TRUE(ReadJsonFile(EnvConfigPath())["closeToHide"].asBool());
}

TEST_F(LauncherSettingsTrayTest, TheSettingsSwitchTheLanguageToKoreanAndBackAndEveryTextFollows) {
  LauncherDriver launcher(Demo(), "en", session_.Environment());
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  const SkinView mainSkin("main");
  // The texts of the main window, as the skin paints them in the driver's language; the game
  // button offers the install, as on a fresh start.
  auto installCaption = [](ui::Control& control) {
    auto& button = static_cast<ui::Label&>(control);
    button.SetText("");
    button.SetTextKey("STRING_GET_GAME");
  };
  const std::pair<const char*, std::function<void(ui::Control&)>> texts[] = {
      {"wnd_title", nullptr}, {"btn_game", installCaption}};
  auto allShown = [&](double least) {
    for (const auto& [name, dress] : texts)
      if (launcher.MatchControl(main, mainSkin, name, dress) < least) return false;
    return true;
  };
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return allShown(0.99); }));
  const ui::UiRect away{0, 880, 1, 881};

  // Switches through the language list: the drop-down opens on a click, the arrows move to
  // the language and Return picks it; then the confirm.
  auto switchLanguage = [&](const std::string& arrows, const std::string& from) {
    launcher.Click(launcher.ControlRect(main, mainSkin, "btn_settings"));
    const platform::NativeWindow settings = launcher.WaitForWindow("SettingForm");
    ASSERT_NE(settings, 0u) << launcher.Log();
    launcher.MoveTo(away.left, away.top);
    EXPECT_TRUE(launcher.Screenshot(settings, "settings_general_" + from + ".png"));
    // The other two pages, each scrolled into view by its tab.
    const char* pages[] = {"settings_files_", "settings_version_"};
    for (int tab = 1; tab <= 2; ++tab) {
      launcher.Click(launcher.ControlRect(settings, SettingWindow(), std::to_string(tab)));
      launcher.WaitSteady(launcher.WindowRect(settings));
      EXPECT_TRUE(launcher.Screenshot(settings, pages[tab - 1] + from + ".png"));
    }
    launcher.Click(launcher.ControlRect(settings, SettingWindow(), "0"));
    launcher.WaitSteady(launcher.WindowRect(settings));
    // The wheel takes the pages down to the version page, which moves the highlight; a click
    // on the first tab, the one clicked last, brings its page back.
    const ui::UiRect pagesRect = launcher.ControlRect(settings, SettingWindow(), "setting_pages");
    ASSERT_FALSE(pagesRect.IsEmpty());
    const std::vector<uint32_t> top = launcher.ScreenPixels(pagesRect);
    launcher.MoveTo((pagesRect.left + pagesRect.right) / 2, (pagesRect.top + pagesRect.bottom) / 2);
    int code = -1;
    testing_support::RunCommand("xdotool click --repeat 60 --delay 10 5", &code);
    ASSERT_EQ(code, 0);
    ASSERT_TRUE(LauncherDriver::WaitFor([&] { return launcher.ScreenPixels(pagesRect) != top; }))
        << "the wheel scrolled the pages";
    launcher.WaitSteady(launcher.WindowRect(settings));
    launcher.Click(launcher.ControlRect(settings, SettingWindow(), "0"));
    launcher.MoveTo(away.left, away.top);
    EXPECT_TRUE(LauncherDriver::WaitFor([&] { return launcher.ScreenPixels(pagesRect) == top; }))
        << "the general page is back in view";
    launcher.WaitSteady(launcher.WindowRect(settings));
    launcher.Click(launcher.ControlRect(settings, SettingWindow(), "combo_set_language"));
    launcher.WaitSteady(launcher.WindowRect(settings));
    EXPECT_TRUE(launcher.Screenshot(settings, "settings_languages_" + from + ".png"));
    launcher.Key(arrows + " Return");
    launcher.Click(launcher.ControlRect(settings, SettingWindow(), "btn_confirm"));
    ASSERT_TRUE(launcher.WaitUntilHidden(settings));
  };

  // Korean is the tenth entry, English the first.
  switchLanguage("Down Down Down Down Down Down Down Down Down", "en");
  EXPECT_EQ(ReadJsonFile(EnvConfigPath())["languageType"].asInt(), 3);
  // The window open during the switch follows at once: no English text is left.
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return !allShown(0.95); }));
  for (const auto& [name, dress] : texts)
    EXPECT_LT(launcher.MatchControl(main, mainSkin, name, dress), 0.95) << name;
  launcher.SetLanguage("ko");
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return allShown(0.99); })) << "Korean everywhere";
  launcher.MoveTo(away.left, away.top);
  EXPECT_TRUE(launcher.Screenshot(main, "main_window_ko.png"));

  switchLanguage("Up Up Up Up Up Up Up Up Up", "ko");
  EXPECT_EQ(ReadJsonFile(EnvConfigPath())["languageType"].asInt(), 0);
  launcher.SetLanguage("en");
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return allShown(0.99); })) << "English again";
  EXPECT_TRUE(launcher.Screenshot(main, "main_window_en_again.png"));
}

TEST_F(LauncherSettingsTrayTest, ANoticeOfTheStandInGameReachesTheNotificationService) {
  LauncherDriver launcher(Demo(), "en", session_.Environment());
  ASSERT_TRUE(launcher.Start());
  ASSERT_NE(launcher.WaitForWindow("Launcher"), 0u) << launcher.Log();
  ASSERT_NE(session_.WaitForTrayIcon(kTrayTitle), 0u);

  // The game, started by hand beside the launcher, hands its notice over once it has found
  // the launcher's window. The text holds what markup would swallow.
  testing_support::TempDir game;
  const std::string record = game.Sub("record.txt");
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) environment.emplace_back(*e);
  environment.push_back("KTN_GAME_NOTICE=Raid at 20:00|Boss <Varn> & friends: 한국어 안내");
  environment.push_back("KTN_GAME_RECORD=" + record);
  environment.push_back("XDG_RUNTIME_DIR=" + game.path());
  std::vector<std::string> argv = {std::string(KTN_BIN_DIR) + "/ZORV.exe"};
  std::vector<char*> args = {argv[0].data(), nullptr};
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), envp.data()), 0);
  struct EndGame {
    pid_t pid;
    ~EndGame() {
      kill(pid, SIGTERM);
      waitpid(pid, nullptr, 0);
    }
  } end{pid};

  ASSERT_TRUE(LauncherDriver::WaitFor([&] {
    struct stat st;
    return stat(record.c_str(), &st) == 0 &&
           testing_support::ReadFile(record).find("copydata ") != std::string::npos;
  })) << launcher.Log();
  EXPECT_NE(testing_support::ReadFile(record).find("copydata 0"), std::string::npos)
      << "the launcher answered the notice";
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return session_.ShownNotices() == 1; }))
      << launcher.Log();
  const platform::NativeWindow balloon = launcher.WaitForWindow("Dunst");
  ASSERT_NE(balloon, 0u);
  EXPECT_TRUE(launcher.Screenshot(balloon, "tray_notice_en.png"));
  const auto notices = session_.TakeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].summary, "Raid at 20:00");
  EXPECT_EQ(notices[0].body, "Boss &lt;Varn&gt; &amp; friends: 한국어 안내")
      << "the text reaches the service as plain text";
  EXPECT_EQ(launcher.Log().find("Raid"), std::string::npos) << "another program's text";
}

TEST_F(LauncherSettingsTrayTest, TheGameFolderChosenInTheSettingsIsStoredAndTheCheckRunsThere) {
  testing_support::DemoOptions options;
  options.installed = "old";
  DemoRelease& demo = Demo(options);
  // The same game, copied to another folder, which the player then points the launcher at.
  // Nothing updates by itself meanwhile.
  const std::string original = demo.Field("game");
  testing_support::TempDir elsewhere;
  const std::string moved = elsewhere.Sub("Kestrune Moved");
  ASSERT_EQ(testing_support::RunProgram({"cp", "-a", original, moved}), 0);
  const std::string originalMap = testing_support::ReadFile(original + "/version_map.txt");
  testing_support::WriteFile(
      EnvConfigPath(),
      "{\"gamePath\": \"" + original + "\", \"autoUpdate\": false, \"closeToHide\": false}");

  LauncherDriver launcher(demo, "en", session_.Environment());
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  launcher.Click(launcher.ControlRect(main, SkinView("main"), "btn_settings"));
  const platform::NativeWindow settings = launcher.WaitForWindow("SettingForm");
  ASSERT_NE(settings, 0u);
  launcher.Click(launcher.ControlRect(settings, SettingWindow(), "1"));
  launcher.WaitSteady(launcher.WindowRect(settings));
  launcher.Click(launcher.ControlRect(settings, SettingWindow(), "btn_find_game", OnTab(1)));

  // The folder is typed into the chooser's location field.
  const platform::NativeWindow chooser = launcher.WaitForWindowTitled("Choose the game folder");
  ASSERT_NE(chooser, 0u) << launcher.Log();
  EXPECT_TRUE(launcher.ChooseFolder(chooser, moved, "settings_chooser_en.png"));
  ASSERT_TRUE(LauncherDriver::WaitFor([&] {
    return ReadJsonFile(EnvConfigPath())["gamePath"].asString() == moved;
  })) << launcher.Log();
  launcher.WaitSteady(launcher.WindowRect(settings));
  launcher.MoveTo(0, 880);
  EXPECT_TRUE(launcher.Screenshot(settings, "settings_files_chosen_en.png"));
  EXPECT_GT(launcher.MatchControl(settings, SkinView("setting"), "wnd_title", nullptr), 0.99);

  // The game's update from the version page checks the chosen folder and starts the game
  // there; the first folder stays as it was.
  launcher.Click(launcher.ControlRect(settings, SettingWindow(), "2"));
  launcher.WaitSteady(launcher.WindowRect(settings));
  launcher.Click(launcher.ControlRect(settings, SettingWindow(), "btn_game_update", OnTab(2)));
  ASSERT_TRUE(launcher.WaitUntilHidden(settings));
  ASSERT_TRUE(launcher.WaitForGameRecord(
      [](const testing_support::GameRecord& r) { return r.started; }, 60000))
      << launcher.Log();
  EXPECT_EQ(launcher.ReadGameRecord().folder, moved);
  EXPECT_NE(testing_support::ReadFile(moved + "/version_map.txt"), originalMap)
      << "the chosen folder was updated";
  EXPECT_EQ(testing_support::ReadFile(original + "/version_map.txt"), originalMap);
}

}  // namespace
