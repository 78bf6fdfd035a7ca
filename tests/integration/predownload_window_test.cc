// The pre-download as a player meets it, with the real launcher.exe on a private X server and
// the demo release: the offer of the next version appears after the ready state's poll, its
// dialog confirms with a real click, the download runs with its hover popup, is paused and
// continued, and ends on the finished page; the stand-in game, which the launcher started,
// records the statuses and byte counts it was told; and once the version is released the
// update takes the pre-downloaded files without fetching them again. Pictures of each page,
// the popup and the dialog go to the test artefacts ("predownload_*.png").
#include <gtest/gtest.h>
#include <json/json.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/launcher_messages.h"
#include "Launcher/windows/size_text.h"
#include "Platform/ui/label.h"
#include "support/json_files.h"
#include "support/launcher_driver.h"
#include "support/xvfb_display.h"

namespace {

using ktn::PreDownloadStatus;
using testing_support::DemoOptions;
using testing_support::DemoRelease;
using testing_support::GameRecord;
using testing_support::LauncherDriver;
using testing_support::ReadFile;
using testing_support::ReadJsonFile;
using testing_support::SkinView;

struct Entry {
  std::string md5;
  int64_t size = 0;
};

// The entries of a map in the flat form, by name.
std::map<std::string, Entry> MapEntries(const std::string& path) {
  std::map<std::string, Entry> entries;
  const Json::Value map = ReadJsonFile(path);
  for (const std::string& name : map.getMemberNames()) {
    if (name != "version")
      entries[name] = {map[name]["md5"].asString(), map[name]["size"].asInt64()};
  }
  return entries;
}

std::vector<uint64_t> Statuses(const GameRecord& record) {
  std::vector<uint64_t> statuses;
  for (const GameRecord::Message& m : record.messages) {
    if (m.message == ktn::WM_GAME_PREDOWNLOAD_STATUS) statuses.push_back(m.lParam);
  }
  return statuses;
}

// Whether the statuses hold the wanted ones in this order, with any others between them.
bool HoldsInOrder(const std::vector<uint64_t>& statuses,
                  const std::vector<PreDownloadStatus>& wanted) {
  size_t next = 0;
  for (uint64_t s : statuses) {
    if (next < wanted.size() && s == static_cast<uint64_t>(wanted[next])) ++next;
  }
  return next == wanted.size();
}

uint64_t LastStatus(const GameRecord& record) {
  const std::vector<uint64_t> statuses = Statuses(record);
  return statuses.empty() ? ~uint64_t{0} : statuses.back();
}

// The last byte answer, (total, done); (0, 0) when none came yet.
std::pair<uint64_t, uint64_t> LastBytes(const GameRecord& record) {
  std::pair<uint64_t, uint64_t> last{0, 0};
  for (const GameRecord::Message& m : record.messages) {
    if (m.message == ktn::WM_GAME_PREDOWNLOAD_BYTES) last = {m.wParam, m.lParam};
  }
  return last;
}

class PreDownloadWindowTest : public ::testing::Test {
 protected:
  const SkinView offer_{"main", {{"tab_predlc", "main/tab_predlc_before.xml"}}};
  const SkinView download_{"main", {{"tab_predlc", "main/tab_predlc_download.xml"}}};
  const SkinView finish_{"main", {{"tab_predlc", "main/tab_predlc_finish.xml"}}};
  const SkinView dialog_{"predlc"};
};

TEST_F(PreDownloadWindowTest, OfferConfirmPauseContinueFinishAndTheUpdateTakesThePreDownload) {
  testing_support::XvfbDisplay display("1600x900x24");
  ASSERT_TRUE(display.ok());
  DemoOptions options;
  options.installed = "new";
  options.mapForm = "flat";
  // Slow enough to pause while it runs.
  options.nextDirectives = "limit_rate 256k;";
  DemoRelease demo(options);
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.Serve());
  LauncherDriver launcher(demo);
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();

  // The ready state's poll finds the next version and the offer appears.
  ASSERT_TRUE(LauncherDriver::WaitFor(
      [&] {
        return launcher.MatchControl(main, offer_, "box_hint", nullptr) > 0.98 &&
               launcher.MatchControl(main, offer_, "btn_download_ctrl", nullptr) > 0.98;
      },
      30000))
      << launcher.Log();
  EXPECT_TRUE(launcher.Screenshot(main, "predownload_offer_en.png"));

  // The game runs while the next version downloads: the launcher starts it, hiding itself,
  // and comes back when asked.
  ASSERT_TRUE(launcher.SendMessage(main, ktn::WM_LAUNCHER_SHOW, 1, 1));
  ASSERT_TRUE(launcher.WaitForGameRecord([](const GameRecord& r) {
    return LastStatus(r) == static_cast<uint64_t>(PreDownloadStatus::Available);
  })) << launcher.Log();
  ASSERT_TRUE(launcher.WaitUntilHidden(main));
  ASSERT_TRUE(launcher.SendMessage(main, ktn::WM_LAUNCHER_SHOW, 0, 0));
  ASSERT_TRUE(LauncherDriver::WaitFor([&] { return launcher.IsVisible(main); }));

  // The dialog tells the size of what the pre-download fetches: the added file whole, the
  // changed one as its patch.
  const std::string next = demo.Field("release") + "/next/";
  const auto installed = MapEntries(demo.Field("game") + "/version_map.txt");
  const auto patches = MapEntries(next + "patchs/" + demo.Field("new_version") + "/patch_list.txt");
  std::vector<std::string> fetched;  // the paths the pre-download fetches
  int64_t expectedSize = 0;
  for (const auto& [name, entry] : MapEntries(next + "version_map.txt")) {
    if (installed.count(name) && installed.at(name).md5 == entry.md5) continue;
    const bool patched = patches.count(name) > 0;
    expectedSize += patched ? patches.at(name).size : entry.size;
    fetched.push_back(patched ? "patchs/" + demo.Field("new_version") + "/" + name + ".patch"
                              : name);
  }
  ASSERT_EQ(fetched.size(), 2u) << "one patch and one whole file";
  launcher.Click(launcher.ControlRect(main, offer_, "btn_download_ctrl"));
  const platform::NativeWindow form = launcher.WaitForWindow("PreDlcForm");
  ASSERT_NE(form, 0u) << launcher.Log();
  EXPECT_TRUE(LauncherDriver::WaitFor([&] {
    return launcher.MatchControl(form, dialog_, "text_size_value", [&](ui::Control& c) {
      static_cast<ui::Label&>(c).SetText(ktn::FormatSizeText(static_cast<uint64_t>(expectedSize)));
    }) > 0.98;
  })) << "the size of "
      << expectedSize << " bytes";
  EXPECT_TRUE(launcher.Screenshot(main, "predownload_dialog_en.png"));
  launcher.Click(launcher.ControlRect(form, dialog_, "btn_confirm"));
  ASSERT_TRUE(launcher.WaitUntilHidden(form));

  // It downloads; the pointer over the hint opens the popup beside the area. A quarter done
  // shows on the bar.
  ASSERT_TRUE(launcher.WaitForGameRecord([](const GameRecord& r) {
    const auto [total, done] = LastBytes(r);
    return LastStatus(r) == static_cast<uint64_t>(PreDownloadStatus::Downloading) &&
           done > total / 4 && done < total;
  })) << launcher.Log();
  const ui::UiRect hint = launcher.ControlRect(main, download_, "box_hint");
  launcher.MoveTo(hint.left + 20, (hint.top + hint.bottom) / 2);
  const platform::NativeWindow popup = launcher.WaitForWindow("PreDlcPopupForm");
  ASSERT_NE(popup, 0u) << launcher.Log();
  const ui::UiRect popupRect = launcher.WindowRect(popup);
  const ui::UiRect mainRect = launcher.WindowRect(main);
  EXPECT_EQ(popupRect.right, mainRect.right - 5);
  EXPECT_EQ(popupRect.bottom, launcher.ControlRect(main, download_, "tab_predlc").top - 5);
  EXPECT_TRUE(launcher.Screenshot(main, "predownload_popup_en.png"));

  // Pause: the button turns to continue, the game hears so and the bytes stop.
  const ui::UiRect button = launcher.ControlRect(main, download_, "btn_download_ctrl");
  launcher.Click(button);
  EXPECT_TRUE(launcher.WaitUntilHidden(popup)) << "the pointer left the hint";
  launcher.MoveTo(5, 5);
  ASSERT_TRUE(launcher.WaitForGameRecord([](const GameRecord& r) {
    return LastStatus(r) == static_cast<uint64_t>(PreDownloadStatus::Paused);
  })) << launcher.Log();
  EXPECT_TRUE(LauncherDriver::WaitFor([&] {
    return launcher.MatchControl(main, download_, "btn_download_ctrl", [](ui::Control& c) {
      c.ApplyStyleClasses("btn_continue_predlc");
    }) > 0.98;
  }));
  EXPECT_TRUE(launcher.Screenshot(main, "predownload_paused_en.png"));
  // While paused the game is told no speed.
  ASSERT_TRUE(launcher.WaitForGameRecord([](const GameRecord& r) {
    bool pausedSeen = false;
    for (const GameRecord::Message& m : r.messages) {
      if (m.message == ktn::WM_GAME_PREDOWNLOAD_STATUS) {
        pausedSeen = m.lParam == static_cast<uint64_t>(PreDownloadStatus::Paused);
      }
      if (pausedSeen && m.message == ktn::WM_GAME_PREDOWNLOAD_SPEED) {
        return m.wParam == 0 && m.lParam == 0;
      }
    }
    return false;
  }));

  // Continue, and it ends on the finished page.
  launcher.Click(button);
  launcher.MoveTo(5, 5);
  ASSERT_TRUE(launcher.WaitForGameRecord(
      [](const GameRecord& r) {
        return LastStatus(r) == static_cast<uint64_t>(PreDownloadStatus::Finished);
      },
      60000))
      << launcher.Log();
  EXPECT_TRUE(LauncherDriver::WaitFor(
      [&] { return launcher.MatchControl(main, finish_, "box_hint", nullptr) > 0.98; }));
  EXPECT_TRUE(launcher.Screenshot(main, "predownload_finish_en.png"));

  // The game was told each step, and never more done than there is.
  const GameRecord record = launcher.ReadGameRecord();
  using S = PreDownloadStatus;
  EXPECT_TRUE(HoldsInOrder(Statuses(record),
                           {S::Available, S::Downloading, S::Paused, S::Downloading, S::Finished}))
      << ::testing::PrintToString(Statuses(record));
  bool partial = false;
  for (const GameRecord::Message& m : record.messages) {
    if (m.message != ktn::WM_GAME_PREDOWNLOAD_BYTES) continue;
    EXPECT_LE(m.lParam, m.wParam);
    if (m.lParam > 0 && m.lParam < m.wParam) {
      partial = true;
      EXPECT_EQ(m.wParam, static_cast<uint64_t>(expectedSize));
    }
  }
  EXPECT_TRUE(partial);

  // Released: the update takes the pre-downloaded files and fetches none of them again.
  launcher.CloseGame();
  ASSERT_TRUE(demo.PublishNext());
  const size_t before = demo.AccessLog().size();
  ASSERT_TRUE(launcher.SendMessage(main, ktn::WM_LAUNCHER_SHOW, 1, 0));
  const std::string game = demo.Field("game") + "/version_map.txt";
  ASSERT_TRUE(LauncherDriver::WaitFor(
      [&] { return ReadFile(game) == ReadFile(next + "version_map.txt"); }, 60000))
      << launcher.Log();
  const std::string later = demo.AccessLog().substr(before);
  EXPECT_NE(later.find("GET /next/version_map.txt "), std::string::npos) << later;
  for (const std::string& path : fetched) {
    EXPECT_EQ(later.find("GET /next/" + path + " "), std::string::npos) << path << "\n" << later;
  }
}

}  // namespace
