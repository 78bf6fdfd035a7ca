/*
 * Turns clicks in the pre-download area into engine calls, engine figures into texts and a bar,
 * and page states into status messages for the game's windows. Init looks the controls up and
 * Reset forgets them, so handlers test their pointers before use. The offer page continues a
 * leftover download directly but asks through a form before a new one. The download page derives
 * its title, button look, popup texts and answers to the game from a phase, a saved phase and the
 * last figures. A click that starts or toggles work disables the button until a refresh or a pause
 * report enables it again.
 */
#include "Launcher/windows/predownload_pages.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/version_texts.h"

#include <utility>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/cross_thread_requests.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/telemetry.h"
#include "Launcher/windows/predlc_form.h"
#include "Launcher/windows/predlc_popup_form.h"
#include "Launcher/windows/size_text.h"
#include "Platform/ui/label.h"
#include "Platform/ui/window.h"

namespace ktn::MainComponents {

namespace {

// The languageType of Turkish, which puts the percent sign first.
constexpr int kTurkishLanguageType = 10;
// Indexed by dots_, which AnimateDots keeps in 0..3 with % 4; a change in the number of entries
// needs that modulus changed too.
constexpr const char* kDotSuffixes[] = {"", ".", "..", "..."};

std::string Text(const char* key) {
  return GetLanguageTable().GetStringUtf8(key);
}

// A style class brings its own size; the button keeps the one it has.
void ApplyButtonClass(ui::Button* button, const char* name) {
  if (!button) return;
  const int width = button->GetFixedWidth();
  const int height = button->GetFixedHeight();
  button->ApplyStyleClasses(name);
  button->SetFixedWidth(width);
  button->SetFixedHeight(height);
  button->Invalidate();
}

}  // namespace

void TabPreDlc::ReportStatus() {
  SendStatus(PreDownloadStatus::NoStatus);
}

void TabPreDlc::SendStatus(PreDownloadStatus status) {
  PostToGameWindows(WM_GAME_PREDOWNLOAD_STATUS, 0, static_cast<uint64_t>(status));
}

// The handlers ask this before they disable the button or set a flag, so a refusal leaves the page
// as it was.
bool TabPreDlc::RefuseWhileUpdating() {
  if (!IsMainUpdateBusy()) return false;
  ShowMessageBox("STRING_ERROR_NOTICE", "STRING_ERROR_DLC_OCCUPIED", "", "STRING_CONFIRM", nullptr,
                 false);
  return true;
}

void TabPreDlc::BindButtonAndHint(ui::EventCallback onButton, ui::EventCallback onHint) {
  button_ = FindSubControl<ui::Button>("btn_download_ctrl");
  hint_ = FindSubControl<ui::Box>("box_hint");
  if (button_) button_->AttachEvent(ui::UiEventType::Click, *this, std::move(onButton));
  if (hint_) hint_->AttachEvent(ui::UiEventType::Click, *this, std::move(onHint));
}

void TabPreDlc::ClickButton() {
  // A disabled button is waiting for the engine's answer to the last click; a second click
  // through the hint would undo it (a pause toggled back at once).
  if (!button_ || !button_->IsEnabled()) return;
  // The button is named as sender because both OnDownloadClick handlers ignore a click from
  // another control. The point is the button's middle: edges at 10 and 50 give (10 + 50) / 2 = 30.
  ui::EventArgs args;
  args.type = ui::UiEventType::Click;
  args.sender = button_;
  const ui::UiRect& pos = button_->GetPos();
  args.point = {(pos.left + pos.right) / 2, (pos.top + pos.bottom) / 2};
  button_->SendEvent(args);
}

// The offer.

void TabPreDlcBefore::Init() {
  info_ = FindSubControl<ui::Label>("text_info");
  BindButtonAndHint([this](const ui::EventArgs& args) { return OnDownloadClick(args); },
                    [this](const ui::EventArgs& args) { return OnHintClick(args); });
  Refresh(0);
}

void TabPreDlcBefore::Reset() {
  info_ = nullptr;
  button_ = nullptr;
  hint_ = nullptr;
}

void TabPreDlcBefore::Refresh(int) {
  if (!button_) return;
  button_->SetEnabled(true);
  const bool unfinished = HasUnfinishedPreDownload(deps_.context);
  ApplyButtonClass(button_, unfinished ? "btn_continue_predlc" : "btn_download_predlc");
  if (info_) {
    info_->SetText("");
    info_->SetTextKey(unfinished ? "STRING_PREDLC_CONTINUE" : "STRING_PREDLC_BEFORE");
  }
}

void TabPreDlcBefore::ReportStatus() {
  SendStatus(PreDownloadStatus::Available);
}

bool TabPreDlcBefore::OnDownloadClick(const ui::EventArgs& args) {
  if (!button_ || args.sender != button_) return true;
  if (RefuseWhileUpdating()) return true;
  LauncherContext& context = deps_.context;
  if (HasUnfinishedPreDownload(context)) {
    Start();
    return true;
  }
  // The owner is looked up before the form is created, so returning here leaves no form behind.
  ui::Window* owner = ui::FindWindowByHandle(context.windows.mainWindow);
  if (!owner) return true;
  auto* form = new PreDlcForm(deps_.context);
  form->Show(owner, ToWeakCallback([this](int result) { OnPreDlcFormResult(result); }));
  return true;
}

// The button and the main update are tested again because time passes while the form is open:
// Reset may have run or an update begun. Only a start through the form sends "pre_install";
// continuing leftover work does not.
void TabPreDlcBefore::OnPreDlcFormResult(int result) {
  if (result == 0 || !button_ || RefuseWhileUpdating()) return;
  Start();
  SendLauncherEvent(deps_.context, "", "", "", "", "pre_install", false);
}

// Uses button_ untested, as both callers have checked it. The wanted flag is set first so that it
// already holds when the engine call runs.
void TabPreDlcBefore::Start() {
  button_->SetEnabled(false);
  LauncherContext& context = deps_.context;
  context.flags.preDownloadWanted = true;
  deps_.engine.StartPreDownload();
}

bool TabPreDlcBefore::OnHintClick(const ui::EventArgs& args) {
  if (GetPos().Contains(args.point)) ClickButton();
  return true;
}

// The download.

void TabPreDlcDownload::Init() {
  title_ = FindSubControl<ui::Label>("text_title");
  info_ = FindSubControl<ui::Label>("text_info");
  bar_ = FindSubControl<ui::Progress>("progress");
  if (title_) title_->SetText(Text("STRING_CHECK_ASSET"));
  if (info_) info_->SetText("");
  if (bar_) bar_->SetValue(0);
  BindButtonAndHint([this](const ui::EventArgs& args) { return OnDownloadClick(args); },
                    [this](const ui::EventArgs& args) { return OnHintClick(args); });
  if (hint_) {
    hint_->AttachEvent(ui::UiEventType::MouseEnter, *this,
                       [this](const ui::EventArgs& args) { return ShowPopup(args); });
    hint_->AttachEvent(ui::UiEventType::MouseLeave, *this,
                       [this](const ui::EventArgs& args) { return OnHintLeave(args); });
  }
}

void TabPreDlcDownload::Reset() {
  ClosePopup();
  phase_ = 0;
  savedPhase_ = 0;
  dots_ = 0;
  title_ = nullptr;
  info_ = nullptr;
  bar_ = nullptr;
  button_ = nullptr;
  hint_ = nullptr;
}

// A stop or a phase goes into both phase_ and savedPhase_, so a later SetPaused(false) restores
// the newest value and not an older one. A relayout touches neither, nor the button's enabled
// state: a click still waiting for its answer goes on waiting while the percentage and look are
// written again.
void TabPreDlcDownload::Refresh(int arg) {
  if (!button_) return;
  if (arg == kPreDownloadStopped) {
    ResetSpeedTime();
    phase_ = savedPhase_ = kPreDownloadStopped;
    button_->SetEnabled(true);
  } else if (arg == kPreDownloadRelayout) {
    ShowPercent();
  } else {
    phase_ = savedPhase_ = arg;
    button_->SetEnabled(true);
  }
  ShowLook();
}

void TabPreDlcDownload::ReportStatus() {
  SendStatus(IsStalled() ? PreDownloadStatus::Paused : PreDownloadStatus::Downloading);
}

// The first two causes are asked for at each call, so the answer can change without a Refresh. The
// last covers the -1 that a stop or SetPaused(true) stores; phase 0, preparing, counts as
// advancing.
bool TabPreDlcDownload::IsStalled() const {
  return IsMainUpdateBusy() || AreDownloadsPaused(deps_.engine.downloads()) || phase_ < 0;
}

std::string TabPreDlcDownload::PhaseTitle() const {
  return Text(phase_ != 0 ? "STRING_PREDLC_DOWNLOAD" : "STRING_CHECK_ASSET");
}

void TabPreDlcDownload::ShowLook() {
  const bool stalled = IsStalled();
  ApplyButtonClass(button_, stalled ? "btn_continue_predlc" : "btn_pause_predlc");
  if (title_) title_->SetText(stalled ? Text("STRING_PREDLC_PAUSE") : PhaseTitle());
}

bool TabPreDlcDownload::OnDownloadClick(const ui::EventArgs& args) {
  if (!button_ || args.sender != button_) return true;
  if (RefuseWhileUpdating()) return true;
  button_->SetEnabled(false);
  LauncherContext& context = deps_.context;
  // Only the Download step has its transfers toggled. In another step, or with no pre-download at
  // all, the click asks for a start, with the paused flag cleared and the wanted flag set before
  // the engine runs.
  if (HasPreDownload() && CurrentPreDownloadStep() == PreDownloadStep::Download) {
    TogglePauseDownloads(deps_.engine.downloads());
  } else {
    context.flags.preDownloadPaused = false;
    context.flags.preDownloadWanted = true;
    deps_.engine.StartPreDownload();
  }
  return true;
}

bool TabPreDlcDownload::OnHintClick(const ui::EventArgs&) {
  ClickButton();
  return true;
}

void TabPreDlcDownload::SetProgress(int64_t total, int64_t done) {
  // A report with more done than there is to do is broken; the last sound one stays, so
  // neither the page nor the game ever sees more than 100%.
  if (total < done) return;
  total_ = total;
  done_ = done;
  ShowPercent();
  if (bar_) {
    // A total below 1 gets past the test above only when done is no more than 0 either; it shows a
    // full bar and avoids dividing by zero. Otherwise 250 of 1000 gives 0.25 * 100 = 25.
    bar_->SetValue(total < 1 ? 100.0f : static_cast<float>(done) / static_cast<float>(total) * 100);
  }
  sizeText_ = "(" + FormatSizeText(static_cast<uint64_t>(done)) + "/" +
              FormatSizeText(static_cast<uint64_t>(total)) + ")";
  if (PreDlcPopupForm* popup = Popup()) popup->SetSizeText(sizeText_);
}

// Without a total the label keeps its text, as on a relayout before the first report. The cast
// drops the fraction: 999 of 1000 is 99.9 and shows as 99.
void TabPreDlcDownload::ShowPercent() {
  if (!info_ || total_ <= 0) return;
  const int percent =
      static_cast<int>(static_cast<float>(done_) / static_cast<float>(total_) * 100.0f);
  const bool turkish = deps_.context.settings.GetEnvSettings().languageType == kTurkishLanguageType;
  const std::string number = std::to_string(percent);
  info_->SetText(turkish ? "%" + number : number + "%");
}

void TabPreDlcDownload::SetSpeedAndTime(int32_t remaining, int32_t speed) {
  remaining_ = remaining;
  speed_ = speed;
  timeText_ = FormatDuration(static_cast<uint32_t>(remaining));
  speedText_ = FormatSizeText(static_cast<uint64_t>(static_cast<int64_t>(speed))) + "/S";
  if (PreDlcPopupForm* popup = Popup()) popup->SetTimeAndSpeed(timeText_, speedText_);
}

// Only the shown texts go back to their defaults. remaining_ and speed_ keep their values, which
// SpeedForGame hides while the page is stalled.
void TabPreDlcDownload::ResetSpeedTime() {
  speedText_ = "0KB/S";
  timeText_ = "--:--:--";
  if (PreDlcPopupForm* popup = Popup()) popup->SetTimeAndSpeed(timeText_, speedText_);
}

void TabPreDlcDownload::SetPaused(bool paused) {
  deps_.context.flags.preDownloadPaused = AreDownloadsPaused(deps_.engine.downloads());
  if (button_) button_->SetEnabled(true);
  PreDownloadStatus status;
  if (paused) {
    ApplyButtonClass(button_, "btn_continue_predlc");
    // The phase is parked for the resume: a pause in phase 1 leaves phase_ at -1 and savedPhase_
    // at 1, and SetPaused(false) brings the 1 back before PhaseTitle reads it.
    savedPhase_ = phase_;
    phase_ = kPreDownloadStopped;
    if (title_) title_->SetText(Text("STRING_PREDLC_PAUSE"));
    ResetSpeedTime();
    status = PreDownloadStatus::Paused;
  } else {
    ApplyButtonClass(button_, "btn_pause_predlc");
    phase_ = savedPhase_;
    if (title_) title_->SetText(PhaseTitle());
    status = PreDownloadStatus::Downloading;
  }
  SendStatus(status);
}

void TabPreDlcDownload::AnimateDots() {
  if (IsStalled()) return;
  // Runs 1, 2, 3 and then (3 + 1) % 4 = 0, which takes the dots away again.
  dots_ = (dots_ + 1) % 4;
  if (title_) title_->SetText(PhaseTitle() + kDotSuffixes[dots_]);
}

std::pair<int32_t, int32_t> TabPreDlcDownload::SpeedForGame() const {
  if (IsStalled()) return {0, 0};
  return {remaining_, speed_};
}

PreDlcPopupForm* TabPreDlcDownload::Popup() const {
  // The weak flag is tested before the popup is touched: the kit may have destroyed the window
  // while popup_ still holds its address, and IsClosing would then read freed memory. A closing
  // popup counts as gone, so ShowPopup may open another.
  if (!popup_ || popupAlive_.expired() || popup_->IsClosing()) {
    return nullptr;
  }
  return popup_;
}

bool TabPreDlcDownload::ShowPopup(const ui::EventArgs&) {
  if (Popup() || !tabBox_) return true;
  popup_ = PreDlcPopupForm::ShowAt(tabBox_->GetPos(), sizeText_, timeText_, speedText_);
  // The flag is taken together with the pointer; when no popup could be made it is empty, which
  // Popup() reads as expired.
  popupAlive_ = popup_ ? popup_->GetWeakFlag() : std::weak_ptr<void>();
  return true;
}

bool TabPreDlcDownload::OnHintLeave(const ui::EventArgs&) {
  ClosePopup();
  return true;
}

void TabPreDlcDownload::ClosePopup() {
  if (PreDlcPopupForm* popup = Popup()) popup->Close(1);
  popup_ = nullptr;
  popupAlive_.reset();
}

// The end.

void TabPreDlcFinish::Init() {
  info_ = FindSubControl<ui::Label>("text_info");
  Refresh(0);
}

void TabPreDlcFinish::Reset() {
  info_ = nullptr;
}

// The text is the same whatever the argument; after Reset there is no label and nothing is
// written.
void TabPreDlcFinish::Refresh(int) {
  if (!info_) return;
  info_->SetText("");
  info_->SetTextKey("STRING_PREDLC_FINISH");
}

void TabPreDlcFinish::ReportStatus() {
  SendStatus(PreDownloadStatus::Finished);
}

}  // namespace ktn::MainComponents
