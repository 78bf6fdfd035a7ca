// The main window's titles, its game button and the state pages below it.
#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/game_launch.h"
#include "Launcher/engine/version_texts.h"
#include "Launcher/windows/game_click_events.h"
#include "Launcher/windows/main_form.h"
#include "Platform/base/log.h"

namespace ktn {

namespace {

using MainComponents::TabAsset;
using MainComponents::TabAssetCheck;
using MainComponents::TabAssetDownload;
using MainComponents::TabAssetSetup;

// RefreshTitles unpacks titleLabels_ in this same order, as window, version, main and sub, so a
// name moved here without the other would put a text into the wrong label.
constexpr const char* kTitleLabelNames[] = {"wnd_title", "text_version", "text_title_main",
                                            "text_title_sub"};

// The states of a check: its start, the remote map and the comparison.
bool IsCheckState(StateType type) {
  return type == StateType::PrepareState || type == StateType::RequestRemoteState ||
         type == StateType::CheckVersionState;
}

// The states of a running update: the check, the patch list, the download and the apply.
bool IsUpdateState(StateType type) {
  return IsCheckState(type) || type == StateType::RequestPatchState ||
         type == StateType::DownloadFilesState || type == StateType::ApplyUpdateState;
}

std::string TitleOf(const LauncherContext& context, const std::string& name) {
  const auto& titles = context.channel.titles;
  const auto it = titles.find(name);
  return it == titles.end() ? std::string() : it->second;
}

template <typename Page>
std::unique_ptr<TabAsset> MakePage(WindowsDeps deps) {
  return std::make_unique<Page>(deps);
}

}  // namespace

void MainForm::InitTitles() {
  for (size_t i = 0; i < std::size(kTitleLabelNames); ++i)
    titleLabels_[i] = FindControl<ui::Label>(kTitleLabelNames[i]);
  RefreshTitles();
}

void MainForm::RefreshTitles() {
  auto& [window, version, main, sub] = titleLabels_;
  if (window) window->SetTextKey("STRING_GAME_TITLE");
  if (version) version->SetText(deps_.context.texts.gameVersionDisplay.Get());
  if (main) main->SetText(TitleOf(deps_.context, "title_main"));
  if (sub) sub->SetText(TitleOf(deps_.context, "title_sub"));
}

void MainForm::InitAssetPages() {
  gameButton_ = FindControl<ui::Button>("btn_game");
  assetTabs_ = FindControl<ui::TabBox>("tab_assets");
  if (!gameButton_ || !assetTabs_) {
    gameButton_ = nullptr;
    assetTabs_ = nullptr;
    return;
  }
  struct PageFile {
    std::unique_ptr<TabAsset> (*make)(WindowsDeps);
    const char* file;
  };
  // In AssetPage order.
  const PageFile pages[] = {
      {&MakePage<TabAsset>, "main/tab_asset_none.xml"},
      {&MakePage<TabAssetSetup>, "main/tab_asset_setup.xml"},
      {&MakePage<TabAssetDownload>, "main/tab_asset_download.xml"},
      {&MakePage<TabAssetCheck>, "main/tab_asset_check.xml"},
  };
  for (size_t index = 0; index < std::size(pages); ++index) {
    std::unique_ptr<TabAsset> page = pages[index].make(deps_);
    if (!ui::SkinResources().FillBoxFromXml(page.get(), pages[index].file)) {
      platform::LogError("launcher: the state page \"%s\" could not be built", pages[index].file);
    }
    if (TabAsset* added = assetTabs_->AddAt(std::move(page), index)) added->Init();
  }
  gameButton_->AttachClick(
      ToWeakCallback([this](const ui::EventArgs& args) { return OnGameButtonClick(args); }));
  savedCaptionKey_.clear();
  autoStarted_ = false;
  SetGameButtonCaption("STRING_START_GAME");
  gameButton_->SetEnabled(false);
  assetTabs_->SelectPage(static_cast<int>(AssetPage::None));
}

// Resets the pages while the tab box still holds them, then removes them and forgets the controls.
// With the pointers null, later progress messages and refreshes return early until InitAssetPages
// runs again.
void MainForm::ResetAssetPages() {
  if (gameButton_ && assetTabs_) {
    for (size_t i = 0; i < assetTabs_->GetCount(); ++i) {
      if (auto* page = dynamic_cast<TabAsset*>(assetTabs_->GetItemAt(i))) page->Reset();
    }
    assetTabs_->RemoveAll();
  }
  gameButton_ = nullptr;
  assetTabs_ = nullptr;
  for (ui::Label*& label : titleLabels_) label = nullptr;
}

// The cast gives null when another kind of page is showing, which is how callers drop figures
// meant for a page that is not in front.
template <typename Page>
Page* MainForm::CurrentAssetPage() const {
  return assetTabs_ ? dynamic_cast<Page*>(assetTabs_->GetCurrentPage()) : nullptr;
}

MainForm::GameButtonLook MainForm::DeriveGameButtonLook() const {
  LauncherContext& context = deps_.context;
  const StateType type = CurrentStateType();
  const UpdatePhase phase = CurrentStatePhase();
  GameButtonLook look{gameButton_->GetTextKey(), false, AssetPage::None};
  if (type != StateType::NoState && phase == UpdatePhase::Launcher) {
    look.page = IsCheckState(type) ? AssetPage::Check : AssetPage::Download;
  } else if (phase == UpdatePhase::Game && IsUpdateState(type)) {
    look.caption =
        AreDownloadsPaused(deps_.engine.downloads()) ? "STRING_DLC_PAUSED" : "STRING_START_GAME";
    look.page = IsCheckState(type) ? AssetPage::Check : AssetPage::Download;
  } else {
    look.enabled = true;
    const bool interrupted = HasTmpVersionMap(context);
    if (!interrupted && !GameExeExists(context, "")) {
      look.caption = "STRING_GET_GAME";
      look.page = AssetPage::Setup;
    } else if (interrupted) {
      look.caption = "STRING_DOWNLOAD_CONTINUE";
    } else if (IsGameUpdatePending(context)) {
      look.caption = "STRING_UPDATE_GAME";
    } else {
      look.caption = "STRING_START_GAME";
    }
  }
  return look;
}

// The key is more than a text: OnGameButtonClick reads it back to decide what a click does, so a
// new caption needs a branch there too.
void MainForm::SetGameButtonCaption(const std::string& key) {
  gameButton_->SetText("");
  gameButton_->SetTextKey(key);
}

void MainForm::RefreshGameButton() {
  if (!gameButton_ || !assetTabs_) return;
  LauncherContext& context = deps_.context;
  const GameButtonLook look = DeriveGameButtonLook();
  const std::string& caption = look.caption;
  SetGameButtonCaption(caption);
  gameButton_->SetEnabled(look.enabled);
  assetTabs_->SelectPage(static_cast<int>(look.page));
  if (auto* current = CurrentAssetPage<TabAsset>()) current->Refresh();

  // An interrupted download goes on by itself unless the player has met a box this run; a
  // pending update starts by itself when the player asked for that.
  bool autoStart = false;
  if (caption == "STRING_DOWNLOAD_CONTINUE") {
    autoStart = !context.flags.errorShown && !context.flags.messageBoxShown && !IsGameRunning();
  } else if (caption == "STRING_UPDATE_GAME") {
    autoStart = context.settings.GetEnvSettings().autoUpdate && !context.flags.errorShown &&
                !context.flags.messageBoxOpen && !IsGameRunning();
  }
  // One check per state change: the ready state's messages that follow it (a newer version
  // found) still show the state that the first check is about to replace.
  if (!autoStart || autoStarted_) return;
  autoStarted_ = true;
  deps_.engine.StartCheck(true, true);
  SendGameClickEvents(deps_.context, caption);
}

bool MainForm::OnGameButtonClick(const ui::EventArgs&) {
  if (!gameButton_) return true;
  std::vector<int> slots;
  if (FindFreeGameSlots(slots) > 0) {
    ShowMessageBox("STRING_ERROR_NOTICE", "STRING_ERROR_EXCEED_MAX_GAME_INSTANCE", "",
                   "STRING_CONFIRM", nullptr, false);
    return true;
  }
  LauncherContext& context = deps_.context;
  const std::string caption = gameButton_->GetTextKey();
  if (caption == "STRING_GET_GAME") {
    if (!context.CheckDiskSpaceBeforeInstall(nullptr) || !CreateGameFolder(context)) return true;
    deps_.engine.StartCheck(true, false);
  } else if (caption == "STRING_START_GAME") {
    deps_.engine.StartCheck(true, false);
  } else if (caption == "STRING_DOWNLOAD_CONTINUE" || caption == "STRING_UPDATE_GAME") {
    deps_.engine.StartCheck(true, true);
  } else {
    return true;
  }
  SendGameClickEvents(deps_.context, caption);
  return true;
}

// One progress message serves two phases, and the page in front decides its meaning: the Check
// page takes the count and the percentage, the Download page shows the percentage as the progress
// of the apply. On other pages it is dropped.
void MainForm::OnCheckProgress(uint64_t count, uint64_t percent) {
  if (!gameButton_ || !assetTabs_) return;
  const double value = static_cast<double>(percent);
  if (auto* check = CurrentAssetPage<TabAssetCheck>()) {
    check->SetProgress(count, value);
  } else if (auto* download = CurrentAssetPage<TabAssetDownload>()) {
    download->ShowApplyProgress(value);
  }
}

void MainForm::ShowPauseCaption(bool paused) {
  const std::string current = gameButton_->GetTextKey();
  if (paused) {
    // A caption that already reads "paused" (a state change saw the paused flag first) is
    // no caption to come back to.
    if (current != "STRING_DLC_PAUSED") savedCaptionKey_ = current;
    SetGameButtonCaption("STRING_DLC_PAUSED");
    return;
  }
  // A state change during the pause has set the caption its state asks for already.
  if (current == "STRING_DLC_PAUSED") {
    SetGameButtonCaption(savedCaptionKey_.empty() ? DeriveGameButtonLook().caption
                                                  : savedCaptionKey_);
  }
  savedCaptionKey_.clear();
}

void MainForm::RouteDownloadFigures(uint32_t message, uint64_t wParam, uint64_t lParam) {
  if (!gameButton_ || !assetTabs_) return;
  auto* page = CurrentAssetPage<TabAssetDownload>();
  switch (message) {
    case WM_LAUNCHER_DOWNLOAD_SPEED:
      if (page) page->SetSpeedAndTime(static_cast<int32_t>(wParam), lParam);
      break;
    case WM_LAUNCHER_DOWNLOAD_BYTES:
      if (page) page->SetBytes(static_cast<int64_t>(wParam), static_cast<int64_t>(lParam));
      break;
    case WM_LAUNCHER_PAUSE_CHANGED:
      if (page) page->SetPaused(lParam);
      ShowPauseCaption(lParam == 1);
      break;
    default:
      break;
  }
}

}  // namespace ktn
