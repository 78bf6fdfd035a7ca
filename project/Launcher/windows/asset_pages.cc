/*
 * Byte counts, speeds and pause states arrive through the setters, are kept in the download page's
 * fields and are formatted into its labels and bar. Init looks the controls up by name and Reset
 * drops those pointers, so a setter called outside that span finds null and touches no control.
 * The setup page works the other way round: its dialog's answer has to pass the disk and folder
 * checks before the engine is started.
 */
#include "Launcher/windows/asset_pages.h"
#include "Launcher/engine/engine.h"

#include <cstdio>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/cross_thread_requests.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/windows/dialog_requests.h"
#include "Launcher/windows/game_click_events.h"
#include "Launcher/windows/setup_path_form.h"
#include "Launcher/windows/size_text.h"

namespace ktn {

namespace {

constexpr int32_t kTurkishLanguageType = 10;

std::string GamePath(const LauncherContext& context) {
  return context.settings.GetEnvSettings().gamePath;
}

// Floats as the figures are shown: in single precision.
float PercentOf(int64_t done, int64_t total) {
  // Both counts are converted before the division, so 1 of 4 gives 25 and not the 0 of an integer
  // division. The total must not be zero; SetBytes and ShowInfo sort that case out before they get
  // here.
  return static_cast<float>(done) / static_cast<float>(total) * 100.0f;
}

}  // namespace

std::string DownloadInfoText(int64_t total, int64_t done, int32_t languageType) {
  const std::string doneText = FormatSizeText(static_cast<uint64_t>(done));
  const std::string totalText = FormatSizeText(static_cast<uint64_t>(total));
  const double percent = PercentOf(done, total);
  char text[96];
  if (languageType == kTurkishLanguageType) {
    std::snprintf(text, sizeof(text), "%%%5.2f (%s/%s)", percent, doneText.c_str(),
                  totalText.c_str());
  } else {
    // The number is padded to five characters, so 7.5 reads " 7.50%" and the text keeps its width
    // up to 99.99; 100.00 takes one more.
    std::snprintf(text, sizeof(text), "%5.2f%% (%s/%s)", percent, doneText.c_str(),
                  totalText.c_str());
  }
  return text;
}

std::string RemainingTimeText(int32_t seconds) {
  const int32_t s = seconds < 0 ? 0 : seconds;
  // For 7384 seconds the hours are 2 and the rest is 184, which splits into 3 minutes and 4
  // seconds: "02:03:04".
  const int32_t rest = s % 3600;
  char text[32];
  std::snprintf(text, sizeof(text), "%02d:%02d:%02d", s / 3600, rest / 60, rest % 60);
  return text;
}

bool CreateGameFolder(const LauncherContext& context) {
  // A folder that cannot be made would let the whole download run and fail only at its end.
  const std::string gamePath = GamePath(context);
  CreateDirectories(gamePath);
  // The folder's existence decides, not the outcome of CreateDirectories, so a folder that was
  // already there counts as made.
  if (IsDirectory(gamePath)) return true;
  ShowMessageBox("STRING_ERROR_NOTICE", "STRING_ERROR_CREATE_GAME_PATH", "", "STRING_CONFIRM",
                 nullptr, false);
  return false;
}

namespace MainComponents {

// Setup page.

void TabAssetSetup::Init() {
  titleLabel_ = FindSubControl<ui::Label>("text_title");
  pathLabel_ = FindSubControl<ui::Label>("text_set_path");
  if (titleLabel_) titleLabel_->SetTextKey("STRING_SET_PATH");
  if (pathLabel_) pathLabel_->SetText(GamePath(deps_.context));
  if (auto* button = FindSubControl<ui::Button>("btn_set_path")) {
    button->AttachClick(
        ToWeakCallback([this](const ui::EventArgs& args) { return OnSetPathClick(args); }));
  }
}

void TabAssetSetup::Reset() {
  pathLabel_ = nullptr;
  titleLabel_ = nullptr;
}

void TabAssetSetup::Refresh() {
  if (titleLabel_) {
    titleLabel_->SetText("");
    titleLabel_->SetTextKey("STRING_SET_PATH");
  }
  // Read afresh from the settings, so a folder changed since Init shows up here.
  if (pathLabel_) pathLabel_->SetText(GamePath(deps_.context));
}

bool TabAssetSetup::OnSetPathClick(const ui::EventArgs& args) {
  if (!args.sender || args.sender->GetName() != "btn_set_path") return true;
  // No owner is named, so the lookup yields the main window; without one the click opens nothing.
  ui::Window* owner = FindRequestOwner(deps_.context, false, {});
  if (!owner) return true;
  auto* form = new SetupPathForm(deps_.context);
  form->Show(owner, ToWeakCallback([this](int result) { OnSetupPathResult(result); }));
  return true;
}

void TabAssetSetup::OnSetupPathResult(int result) {
  if (result == 0) return;
  LauncherContext& context = deps_.context;
  // The disk check comes first and short-circuits, so no folder is made when it refuses.
  if (!context.CheckDiskSpaceBeforeInstall(nullptr) || !CreateGameFolder(context)) return;
  deps_.engine.StartCheck(false, false);
  SendGameClickEvents(context, "STRING_GET_GAME");
}

// Download page.

void TabAssetDownload::Init() {
  infoLabel_ = FindSubControl<ui::Label>("text_download_info");
  timeLabel_ = FindSubControl<ui::Label>("text_download_time");
  speedLabel_ = FindSubControl<ui::Label>("text_download_speed");
  progress_ = FindSubControl<ui::Progress>("progress");
  ctrlButton_ = FindSubControl<ui::Button>("btn_download_ctrl");
  Clear();
  for (ui::Label* label : {infoLabel_, timeLabel_, speedLabel_}) {
    if (label) label->SetText("");
  }
  if (progress_) progress_->SetValue(0);
  if (ctrlButton_) {
    ctrlButton_->AttachClick(
        ToWeakCallback([this](const ui::EventArgs& args) { return OnDownloadCtrlClick(args); }));
  }
}

void TabAssetDownload::Reset() {
  infoLabel_ = nullptr;
  timeLabel_ = nullptr;
  speedLabel_ = nullptr;
  progress_ = nullptr;
  ctrlButton_ = nullptr;
  // Zeroed figures keep a rebuilt page from showing the last download, as ShowInfo writes nothing
  // while total_ is 0.
  Clear();
}

void TabAssetDownload::Clear() {
  total_ = 0;
  done_ = 0;
  speed_ = 0;
  remaining_ = 0;
}

void TabAssetDownload::Refresh() {
  if (infoLabel_) infoLabel_->SetText(" ");
  if (speedLabel_) speedLabel_->SetText("");
  if (timeLabel_) {
    timeLabel_->SetText("");
    timeLabel_->SetTextKey("STRING_RESOURCE_WAITING");
  }
  if (ctrlButton_) ctrlButton_->SetVisibleAnimated(true);
  // A paused download shows what it reached, not the waiting text; it has no time left.
  if (AreDownloadsPaused(deps_.engine.downloads())) {
    // Writes nothing until a byte report has set total_; the blank set above then stays.
    ShowInfo();
    ShowSpeed();
    ShowNoTime();
  }
}

bool TabAssetDownload::OnDownloadCtrlClick(const ui::EventArgs& args) {
  if (!ctrlButton_ || args.sender != ctrlButton_) return true;
  // One toggle per click: the button waits for the engine's answer.
  ctrlButton_->SetEnabled(false);
  TogglePauseDownloads(deps_.engine.downloads());
  return true;
}

void TabAssetDownload::SetBytes(int64_t total, int64_t done) {
  // Equal counts pass and fill the bar. A dropped report leaves the earlier figures and the bar as
  // they were.
  if (total < done) return;
  total_ = total;
  done_ = done;
  ShowInfo();
  // A total of 0 fills the bar instead of being divided by, while ShowInfo leaves the label alone.
  // 100 of 400 sets the bar to 25.
  if (progress_) progress_->SetValue(total <= 0 ? 100.0 : PercentOf(done, total));
}

void TabAssetDownload::SetSpeedAndTime(int32_t remainingSeconds, uint64_t bytesPerSecond) {
  speed_ = static_cast<double>(bytesPerSecond);
  remaining_ = remainingSeconds;
  ShowInfo();
  ShowSpeed();
  ShowTime();
}

void TabAssetDownload::SetPaused(uint64_t paused) {
  if (ctrlButton_) {
    // Ends the wait that OnDownloadCtrlClick began. It is done for either state, so an answer that
    // repeats the present state frees the button too.
    ctrlButton_->SetEnabled(true);
    // A style class never changes the button's size.
    const int width = ctrlButton_->GetFixedWidth();
    const int height = ctrlButton_->GetFixedHeight();
    ctrlButton_->ApplyStyleClasses(paused == 1 ? "btn_continue" : "btn_pause");
    ctrlButton_->SetFixedWidth(width);
    ctrlButton_->SetFixedHeight(height);
    ctrlButton_->Invalidate();
  }
  // On resume the labels keep their paused marks until the next SetSpeedAndTime writes new
  // figures.
  if (paused != 1) return;
  if (speedLabel_) speedLabel_->SetText(FillLanguageText("STRING_DOWNLOAD_SPEED", "0.00KB"));
  ShowNoTime();
}

void TabAssetDownload::ShowApplyProgress(double percent) {
  if (ctrlButton_) ctrlButton_->SetVisibleAnimated(false);
  if (progress_) progress_->SetValue(percent);
}

void TabAssetDownload::ShowInfo() {
  if (!infoLabel_ || total_ <= 0) return;
  // The launcher wording needs both a current state and the Launcher phase; under NoState the
  // phase is disregarded and the asset wording is used.
  const bool launcher =
      CurrentStateType() != StateType::NoState && CurrentStatePhase() == UpdatePhase::Launcher;
  const int32_t languageType = deps_.context.settings.GetEnvSettings().languageType;
  infoLabel_->SetText(
      FillLanguageText(launcher ? "STRING_DOWNLOAD_LAUNCHER" : "STRING_DOWNLOAD_ASSET",
                       DownloadInfoText(total_, done_, languageType)));
}

void TabAssetDownload::ShowSpeed() {
  if (!speedLabel_) return;
  // Converting a negative double to an unsigned type is undefined in C++, so anything not above 0
  // becomes 0 first.
  const uint64_t bytes = speed_ > 0 ? static_cast<uint64_t>(speed_) : 0;
  speedLabel_->SetText(FillLanguageText("STRING_DOWNLOAD_SPEED", FormatSizeText(bytes)));
}

void TabAssetDownload::ShowTime() {
  if (!timeLabel_) return;
  timeLabel_->SetText(FillLanguageText("STRING_DOWNLOAD_TIME", RemainingTimeText(remaining_)));
}

void TabAssetDownload::ShowNoTime() {
  // The mark the pre-download shows for a time it cannot know.
  if (timeLabel_) timeLabel_->SetText(FillLanguageText("STRING_DOWNLOAD_TIME", "--:--:--"));
}

// Check page.

void TabAssetCheck::Init() {
  countLabel_ = FindSubControl<ui::Label>("text_check_asset");
  progress_ = FindSubControl<ui::Progress>("progress");
  if (countLabel_) countLabel_->SetText("");
  if (progress_) progress_->SetValue(0);
}

void TabAssetCheck::Reset() {
  countLabel_ = nullptr;
  progress_ = nullptr;
}

void TabAssetCheck::SetProgress(uint64_t count, double percent) {
  if (countLabel_) {
    std::string text;
    // The whole packed value is tested, so 0 done of 20 (20 << 16 = 1310720) still reads "(0/20)";
    // only a value of 0 empties the label.
    if (count != 0) {
      // Each half is at most 65535, so the longest text, "(65535/65535)", takes 13 characters and
      // fits.
      char buffer[32];
      std::snprintf(buffer, sizeof(buffer), "(%d/%d)", static_cast<int>(count & 0xFFFF),
                    static_cast<int>((count >> 16) & 0xFFFF));
      text = buffer;
    }
    countLabel_->SetText(text);
  }
  if (progress_) progress_->SetValue(percent);
}

}  // namespace MainComponents
}  // namespace ktn
