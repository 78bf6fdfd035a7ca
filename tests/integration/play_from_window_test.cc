// Installing, updating and playing the game from the real main window, the way a person does
// it: launcher.exe on the demo release, its own nginx on loopback, real pointer clicks and
// keys at the places the skin's layout gives, the GTK folder chooser, the stand-in game.
// Pictures of every page and dialog go to the test artefacts ("play_*.png").
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <thread>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_messages.h"
#include "Platform/ui/label.h"
#include "Platform/ui/window.h"
#include "support/just_booted.h"
#include "support/launcher_driver.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace {

using testing_support::DemoOptions;
using testing_support::DemoRelease;
using testing_support::GameRecord;
using testing_support::LauncherDriver;
using testing_support::ReadFile;
using testing_support::SkinView;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr int kSlowMs = 60000;

const SkinView kMain("main");

SkinView AssetPage(const char* file) {
  return SkinView("main", {{"tab_assets", std::string("main/") + file}});
}

// The game button as the player should see it.
std::function<void(ui::Control&)> GameButton(const std::string& captionKey, bool enabled) {
  return [captionKey, enabled](ui::Control& control) {
    auto& button = static_cast<ui::Label&>(control);
    button.SetText("");
    button.SetTextKey(captionKey);
    button.SetEnabled(enabled);
  };
}

// Bytes written into the files being downloaded into the launcher's update folder (resume
// records left out), by the files' sizes: the blocks a file holds are no measure, since a
// large part reserves all of its blocks when it starts.
uintmax_t DownloadedBytes(const std::string& launcherFolder) {
  std::error_code error;
  uintmax_t total = 0;
  for (const auto& entry :
       std::filesystem::recursive_directory_iterator(launcherFolder + "/update", error)) {
    struct stat st;
    if (entry.path().extension() != ".cfg" && lstat(entry.path().c_str(), &st) == 0 &&
        S_ISREG(st.st_mode))
      total += static_cast<uintmax_t>(st.st_size);
  }
  return total;
}

// md5sum, not the program's own hashing, is the judge.
std::string Md5Of(const std::string& path) {
  return testing_support::RunCommand("md5sum '" + path + "'").substr(0, 32);
}

class PlayFromWindowTest : public ::testing::Test {
 protected:
  // The main window is 1340 x 750: a screen wider than that shows all of it.
  testing_support::XvfbDisplay display_{"1600x900x24"};

  // Waits until the screen shows the control as dressed.
  static bool Shows(LauncherDriver& launcher, platform::NativeWindow window, const SkinView& view,
                    const std::string& name, const std::function<void(ui::Control&)>& dress,
                    int timeoutMs = kSlowMs) {
    return LauncherDriver::WaitFor(
        [&] { return launcher.MatchControl(window, view, name, dress) > 0.98; }, timeoutMs);
  }

  // A click on the control, then the pointer goes out of the way, so no control stays hot.
  static void ClickOn(LauncherDriver& launcher, platform::NativeWindow window, const SkinView& view,
                      const std::string& name) {
    const ui::UiRect rect = launcher.ControlRect(window, view, name);
    ASSERT_FALSE(rect.IsEmpty()) << name;
    launcher.Click(rect);
    launcher.MoveTo(2, 2);
  }

  // The game's command line and what it was told.
  static void ExpectGameStarted(const GameRecord& game, const std::string& gameFolder) {
    ASSERT_TRUE(game.started);
    EXPECT_EQ(game.folder, gameFolder);
    ASSERT_EQ(game.args.size(), 4u);
    EXPECT_EQ(game.args[0], gameFolder + "/ZORV.exe");
    EXPECT_EQ(game.args[1], Md5Of(gameFolder + "/version_map.txt"));
    EXPECT_EQ(game.args[2], "win");
    EXPECT_EQ(game.args[3], "0|1");
  }

  static bool QueriesAnswered(const GameRecord& game) {
    return game.Received(ktn::WM_GAME_PREDOWNLOAD_STATUS) && game.Received(ktn::WM_GAME_PING);
  }
};

TEST_F(PlayFromWindowTest, InstallsIntoAChosenFolderPausesContinuesAndPlays) {
  ASSERT_TRUE(display_.ok());
  // A slow host: the download lasts long enough to pause it, and the maps take a moment, so
  // the check shows.
  DemoOptions options;
  options.cdnDirectives = "limit_rate 100k; location ~ version_map\\.txt$ { limit_rate 300; }";
  DemoRelease demo(options);
  ASSERT_TRUE(demo.Serve());
  TempDir place;
  const std::string games = place.Sub("Games");
  std::filesystem::create_directories(games);
  const std::string gameFolder = games + "/Kestrune Game";
  const std::string launcherFolder = demo.Field("launcher");

  LauncherDriver launcher(demo);
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  launcher.MoveTo(2, 2);

  // The launcher checks its own files first.
  const SkinView check = AssetPage("tab_asset_check.xml");
  ASSERT_TRUE(Shows(launcher, main, check, "progress", nullptr)) << launcher.Log();
  EXPECT_TRUE(launcher.Screenshot(main, "play_check_en.png"));

  // Not installed: INSTALL, and the install folder below.
  const SkinView setup = AssetPage("tab_asset_setup.xml");
  ASSERT_TRUE(Shows(launcher, main, kMain, "btn_game", GameButton("STRING_GET_GAME", true)))
      << launcher.Log();
  ASSERT_TRUE(Shows(launcher, main, setup, "text_set_path", [&](ui::Control& c) {
    static_cast<ui::Label&>(c).SetText(demo.Field("game"));
  }));
  EXPECT_TRUE(launcher.Screenshot(main, "play_setup_page_en.png"));

  // The install-folder dialog, and the chooser over it: the path typed into its location.
  ClickOn(launcher, main, setup, "btn_set_path");
  const platform::NativeWindow dialog = launcher.WaitForWindow("SetupPathForm");
  ASSERT_NE(dialog, 0u) << launcher.Log();
  EXPECT_TRUE(LauncherDriver::WaitFor(
      [&] { return launcher.MatchControl(dialog, SkinView("setup"), "btn_ok", nullptr) > 0.98; }));
  EXPECT_TRUE(launcher.Screenshot(dialog, "play_setup_dialog_en.png"));
  ClickOn(launcher, dialog, SkinView("setup"), "btn_change");
  const platform::NativeWindow chooser =
      launcher.WaitForWindowTitled(launcher.LanguageText("STRING_SELECT_PATH"));
  ASSERT_NE(chooser, 0u) << launcher.Log();
  EXPECT_TRUE(launcher.ChooseFolder(chooser, games, "play_folder_chooser_en.png"));
  ASSERT_TRUE(LauncherDriver::WaitFor([&] {
    return ReadFile(launcherFolder + "/save/EnvConfig.json").find(gameFolder) != std::string::npos;
  })) << launcher.Log();
  ASSERT_TRUE(launcher.WaitUntilHidden(chooser));
  ASSERT_TRUE(Shows(launcher, dialog, SkinView("setup"), "text_set_path",
                    [&](ui::Control& c) { static_cast<ui::Label&>(c).SetText(gameFolder); }));
  EXPECT_TRUE(launcher.Screenshot(dialog, "play_setup_dialog_chosen_en.png"));

  // Install: the download runs into the launcher's update folder.
  ClickOn(launcher, dialog, SkinView("setup"), "btn_ok");
  ASSERT_TRUE(launcher.WaitUntilHidden(dialog));
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return DownloadedBytes(launcherFolder) > 0; }))
      << launcher.Log();
  const SkinView download = AssetPage("tab_asset_download.xml");
  ASSERT_TRUE(Shows(launcher, main, kMain, "btn_game", GameButton("STRING_START_GAME", false)));
  // The figures arrive: the bar moves.
  ASSERT_TRUE(LauncherDriver::WaitFor([&] {
    return launcher.MatchControl(main, download, "progress", [](ui::Control& c) {
      static_cast<ui::Progress&>(c).SetValue(0);
    }) < 0.97;
  }));
  EXPECT_TRUE(launcher.Screenshot(main, "play_download_en.png"));

  // Pause: the button turns to continue, the caption to PAUSED and the files stop growing.
  ClickOn(launcher, main, download, "btn_download_ctrl");
  ASSERT_TRUE(Shows(launcher, main, download, "btn_download_ctrl",
                    [](ui::Control& c) { c.ApplyStyleClasses("btn_continue"); }));
  ASSERT_TRUE(Shows(launcher, main, kMain, "btn_game", GameButton("STRING_DLC_PAUSED", false)));
  uintmax_t paused = DownloadedBytes(launcherFolder);
  // What was under way when the pause came may still land; then nothing more.
  ASSERT_TRUE(LauncherDriver::WaitFor([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    const uintmax_t now = DownloadedBytes(launcherFolder);
    const bool still = now == paused;
    paused = now;
    return still;
  }));
  std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  EXPECT_EQ(DownloadedBytes(launcherFolder), paused) << "the files grew while paused";
  EXPECT_FALSE(std::filesystem::exists(gameFolder + "/version_map.txt"));
  EXPECT_TRUE(launcher.Screenshot(main, "play_download_paused_en.png"));

  // Continue: the files grow again and the caption is the download's again.
  ClickOn(launcher, main, download, "btn_download_ctrl");
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return DownloadedBytes(launcherFolder) > paused; }))
      << launcher.Log();
  EXPECT_TRUE(Shows(launcher, main, kMain, "btn_game", GameButton("STRING_START_GAME", false)));

  // The install completes: the map is committed and PLAY is offered.
  ASSERT_TRUE(LauncherDriver::WaitFor(
      [&] { return std::filesystem::exists(gameFolder + "/version_map.txt"); }, 120000))
      << launcher.Log();
  EXPECT_EQ(ReadFile(gameFolder + "/version_map.txt"), ReadFile(demo.Cdn("version_map.txt")));
  ASSERT_TRUE(Shows(launcher, main, kMain, "btn_game", GameButton("STRING_START_GAME", true)))
      << launcher.Log();
  EXPECT_TRUE(launcher.Screenshot(main, "play_ready_en.png"));

  // PLAY: a check, then the game starts and the main window hides.
  ClickOn(launcher, main, kMain, "btn_game");
  ASSERT_TRUE(launcher.WaitForGameRecord(QueriesAnswered, kSlowMs)) << launcher.Log();
  ExpectGameStarted(launcher.ReadGameRecord(), gameFolder);
  EXPECT_TRUE(launcher.WaitUntilHidden(main));
  EXPECT_TRUE(launcher.IsRunning());
}

TEST_F(PlayFromWindowTest, UpdatesAnInstalledOlderVersionThroughPatchesAndPlays) {
  ASSERT_TRUE(display_.ok());
  DemoOptions options;
  options.installed = "old";
  options.cdnDirectives = "limit_rate 200k;";
  DemoRelease demo(options);
  ASSERT_TRUE(demo.Serve());
  const std::string gameFolder = demo.Field("game");
  // The player starts updates: nothing starts by itself.
  WriteFile(demo.Field("launcher") + "/save/EnvConfig.json",
            "{\"gamePath\": \"" + gameFolder + "\", \"autoUpdate\": false}\n");

  LauncherDriver launcher(demo, "ko");
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  // As for a player whose launcher starts at login: the machine booted a minute ago (where
  // this machine can make time namespaces), and the ready state's poll finds the newer
  // version at once, not half an hour later.
  if (!testing_support::ClockNamespacePrefix().empty()) {
    EXPECT_LT(launcher.ClockSeconds(), 10 * 60);
  }
  launcher.MoveTo(2, 2);
  ASSERT_TRUE(Shows(launcher, main, kMain, "btn_game", GameButton("STRING_UPDATE_GAME", true)))
      << launcher.Log();
  EXPECT_NE(demo.AccessLog().find("GET /gate/pre_download"), std::string::npos) << demo.AccessLog();
  EXPECT_TRUE(launcher.Screenshot(main, "play_update_ko.png"));

  ClickOn(launcher, main, kMain, "btn_game");
  ASSERT_TRUE(Shows(launcher, main, kMain, "btn_game", GameButton("STRING_START_GAME", false)));
  const SkinView download = AssetPage("tab_asset_download.xml");
  EXPECT_TRUE(Shows(launcher, main, download, "btn_download_ctrl", nullptr));
  EXPECT_TRUE(launcher.Screenshot(main, "play_update_download_ko.png"));

  // The update asked for a launch afterwards: the game starts once the patches are applied.
  ASSERT_TRUE(launcher.WaitForGameRecord(QueriesAnswered, 120000)) << launcher.Log();
  EXPECT_EQ(ReadFile(gameFolder + "/version_map.txt"), ReadFile(demo.Cdn("version_map.txt")));
  ExpectGameStarted(launcher.ReadGameRecord(), gameFolder);
  EXPECT_TRUE(launcher.WaitUntilHidden(main));
  const std::string log = demo.AccessLog();
  EXPECT_NE(log.find(".patch HTTP"), std::string::npos) << "updated through patches";
  EXPECT_EQ(log.find("GET /cdn/ZORV_Data/world.pak "), std::string::npos)
      << "a patched file is never fetched whole";
}

TEST_F(PlayFromWindowTest, AnUnreachableReleaseShowsTheErrorBoxWhoseRetryInstallsOnceItIsBack) {
  ASSERT_TRUE(display_.ok());
  DemoRelease demo;
  ASSERT_TRUE(demo.made());
  const std::string gameFolder = demo.Field("game");

  LauncherDriver launcher(demo);
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  launcher.MoveTo(2, 2);
  ASSERT_TRUE(Shows(launcher, main, kMain, "btn_game", GameButton("STRING_GET_GAME", true)))
      << launcher.Log();
  ClickOn(launcher, main, kMain, "btn_game");

  const platform::NativeWindow box = launcher.WaitForWindow("MsgBox", kSlowMs);
  ASSERT_NE(box, 0u) << launcher.Log();
  // The box's card has grown with the error's detail, as far as the window has.
  SkinView msgbox("msgbox");
  msgbox.adjust = [](ui::Window& window) {
    window.FindControl("card")->SetFixedHeight(window.GetInitSize().cy);
  };
  EXPECT_TRUE(LauncherDriver::WaitFor([&] {
    return launcher.MatchControl(box, msgbox, "btn_yes", [](ui::Control& c) {
      static_cast<ui::Label&>(c).SetTextKey("STRING_ERROR_RETRY");
    }) > 0.98;
  }));
  EXPECT_TRUE(launcher.Screenshot(box, "play_update_error_en.png"));

  // The release comes back, and Retry installs the game and starts it.
  ASSERT_TRUE(demo.Serve());
  ClickOn(launcher, box, msgbox, "btn_yes");
  ASSERT_TRUE(launcher.WaitUntilHidden(box));
  ASSERT_TRUE(launcher.WaitForGameRecord(QueriesAnswered, 120000)) << launcher.Log();
  EXPECT_EQ(ReadFile(gameFolder + "/version_map.txt"), ReadFile(demo.Cdn("version_map.txt")));
  ExpectGameStarted(launcher.ReadGameRecord(), gameFolder);
}

TEST_F(PlayFromWindowTest, AcceptingTheLauncherUpdateClosesTheWindowAndStartsTheNewLauncher) {
  ASSERT_TRUE(display_.ok());
  DemoRelease demo;
  ASSERT_TRUE(demo.made());
  // A newer launcher on the content host: the same program with a few bytes more.
  const std::string published = demo.Cdn("launcher.exe");
  const std::string newer = ReadFile(published) + "\nnewer build\n";
  std::filesystem::remove(published);
  WriteFile(published, newer);
  const std::string mapPath = demo.Cdn("launcher_version_map.txt");
  Json::Value map;
  ASSERT_TRUE(ktn::ParseJson(ReadFile(mapPath), map).Ok());
  map["list"]["launcher.exe"]["md5"] = Md5Of(published);
  map["list"]["launcher.exe"]["size"] = static_cast<Json::Int64>(newer.size());
  WriteFile(mapPath, Json::StyledWriter().write(map));
  ASSERT_TRUE(demo.Serve());

  LauncherDriver launcher(demo);
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  launcher.MoveTo(2, 2);
  const platform::NativeWindow box = launcher.WaitForWindow("MsgBox", kSlowMs);
  ASSERT_NE(box, 0u) << launcher.Log();
  SkinView msgbox("msgbox");
  msgbox.adjust = [](ui::Window& window) {
    window.FindControl<ui::Label>("title")->SetTextKey("STRING_UPDATE_NOTICE");
    window.FindControl<ui::Label>("content")->SetTextKey("STRING_UPDATE_LAUNCHER");
  };
  EXPECT_TRUE(LauncherDriver::WaitFor(
      [&] { return launcher.MatchControl(box, msgbox, "content", nullptr) > 0.98; }));
  EXPECT_TRUE(launcher.Screenshot(box, "play_launcher_update_en.png"));

  ClickOn(launcher, box, msgbox, "btn_yes");
  EXPECT_EQ(launcher.WaitExit(kSlowMs), 0) << launcher.Log();
  // The replace run puts the new launcher in place and starts it.
  const std::string installed = demo.Field("launcher") + "/launcher.exe";
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return Md5Of(installed) == Md5Of(published); }))
      << launcher.Log();
  // The first launcher has ended, so this window is the new one's (X may give it the same id).
  const platform::NativeWindow restarted = launcher.WaitForWindow("Launcher", kSlowMs);
  ASSERT_NE(restarted, 0u) << launcher.Log();
  // Drawn once it offers the install, as the game is not there yet.
  EXPECT_TRUE(Shows(launcher, restarted, kMain, "btn_game", GameButton("STRING_GET_GAME", true)));
  EXPECT_TRUE(launcher.Screenshot(restarted, "play_launcher_restarted_en.png"));
}

}  // namespace
