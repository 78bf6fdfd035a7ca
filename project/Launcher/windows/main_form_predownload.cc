// The main window's pre-download area: its pages, the engine's page choice and figures, the
// tick, and the game's questions about the pre-download.
#include <memory>
#include <utility>

#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/windows/main_form.h"
#include "Launcher/windows/predownload_pages.h"

namespace ktn {

namespace {

using namespace MainComponents;

// In PreDownloadPage order: InitPreDownloadPages uses one index both for the skin and for the page
// type.
constexpr const char* kPageSkins[] = {"main/tab_predlc_none.xml", "main/tab_predlc_before.xml",
                                      "main/tab_predlc_download.xml", "main/tab_predlc_finish.xml"};

std::unique_ptr<TabPreDlc> NewPage(PreDownloadPage page, WindowsDeps deps) {
  switch (page) {
    case PreDownloadPage::Before:
      return std::make_unique<TabPreDlcBefore>(deps);
    case PreDownloadPage::Download:
      return std::make_unique<TabPreDlcDownload>(deps);
    case PreDownloadPage::Finish:
      return std::make_unique<TabPreDlcFinish>(deps);
    default:
      return std::make_unique<TabPreDlc>(deps);
  }
}

}  // namespace

void MainForm::InitPreDownloadPages() {
  preDownloadTabs_ = FindControl<ui::TabBox>("tab_predlc");
  if (!preDownloadTabs_) return;
  for (int index = 0; index < 4; ++index) {
    std::unique_ptr<TabPreDlc> page = NewPage(static_cast<PreDownloadPage>(index), deps_);
    ui::SkinResources().FillBoxFromXml(page.get(), kPageSkins[index]);
    TabPreDlc* added = preDownloadTabs_->AddAt(std::move(page), index);
    added->SetTabBox(preDownloadTabs_);
    added->Init();
  }
  preDownloadTabs_->SelectPage(static_cast<int>(PreDownloadPage::NoPage));
}

// The page number arrives unsigned and is read as signed. A value with all bits set becomes -1,
// and like one beyond Finish it changes no page; the page already in front is still refreshed with
// the argument.
void MainForm::SelectPreDownloadPage(uint64_t page, uint64_t argument) {
  if (!preDownloadTabs_) return;
  const auto index = static_cast<int64_t>(page);
  if (index >= 0 && index <= static_cast<int64_t>(PreDownloadPage::Finish)) {
    preDownloadTabs_->SelectPage(static_cast<int>(index));
  }
  if (TabPreDlc* current = CurrentPreDownloadPage()) {
    current->Refresh(static_cast<int>(static_cast<int64_t>(argument)));
  }
}

TabPreDlc* MainForm::CurrentPreDownloadPage() const {
  return preDownloadTabs_ ? dynamic_cast<TabPreDlc*>(preDownloadTabs_->GetCurrentPage()) : nullptr;
}

// The cast of a null page gives null again, so a missing tab box and a different page in front
// look the same to callers.
TabPreDlcDownload* MainForm::CurrentPreDownloadDownloadPage() const {
  return dynamic_cast<TabPreDlcDownload*>(CurrentPreDownloadPage());
}

// Returns true when the figures belong to a pre-download in its Download step, even if its page is
// not in front and they are dropped. False means the message was not used here.
bool MainForm::RoutePreDownloadFigures(uint32_t message, uint64_t wParam, uint64_t lParam) {
  if (!HasPreDownload() || CurrentPreDownloadStep() != PreDownloadStep::Download) return false;
  TabPreDlcDownload* page = CurrentPreDownloadDownloadPage();
  if (!page) return true;
  switch (message) {
    case WM_LAUNCHER_DOWNLOAD_SPEED:
      page->SetSpeedAndTime(static_cast<int32_t>(wParam), static_cast<int32_t>(lParam));
      break;
    case WM_LAUNCHER_DOWNLOAD_BYTES:
      page->SetProgress(static_cast<int64_t>(wParam), static_cast<int64_t>(lParam));
      break;
    case WM_LAUNCHER_PAUSE_CHANGED:
      page->SetPaused(lParam == 1);
      break;
    default:
      break;
  }
  return true;
}

// While the download page is in front, each tick moves its dots. Otherwise that page is fetched by
// its index, since it is no longer the current one, and a popup it left open is closed.
void MainForm::OnPreDownloadTick() {
  if (!preDownloadTabs_) return;
  if (TabPreDlcDownload* page = CurrentPreDownloadDownloadPage()) {
    page->AnimateDots();
    return;
  }
  auto* page = dynamic_cast<TabPreDlcDownload*>(
      preDownloadTabs_->GetItemAt(static_cast<size_t>(PreDownloadPage::Download)));
  if (page && page->HasPopup()) page->ClosePopup();
}

// Without a page the game is still sent an answer, NoStatus.
void MainForm::ReportPreDownloadStatus() {
  if (TabPreDlc* page = CurrentPreDownloadPage()) {
    page->ReportStatus();
  } else {
    PostToGameWindows(WM_GAME_PREDOWNLOAD_STATUS, 0,
                      static_cast<uint64_t>(PreDownloadStatus::NoStatus));
  }
}

// The total goes out first and the bytes done second. Both are 0 when the download page is not in
// front.
void MainForm::AnswerPreDownloadBytes() {
  TabPreDlcDownload* page = CurrentPreDownloadDownloadPage();
  const auto [total, done] = page ? page->BytesForGame() : std::pair<int64_t, int64_t>{0, 0};
  PostToGameWindows(WM_GAME_PREDOWNLOAD_BYTES, static_cast<uint64_t>(total),
                    static_cast<uint64_t>(done));
}

// The values are cast to unsigned 32 bits before they widen to 64, so a speed of -1 goes out as
// 0xFFFFFFFF with the upper half zero.
void MainForm::AnswerPreDownloadSpeed() {
  TabPreDlcDownload* page = CurrentPreDownloadDownloadPage();
  const auto [remaining, speed] = page ? page->SpeedForGame() : std::pair<int32_t, int32_t>{0, 0};
  // The game reads both as 32-bit values.
  PostToGameWindows(WM_GAME_PREDOWNLOAD_SPEED, static_cast<uint32_t>(remaining),
                    static_cast<uint32_t>(speed));
}

// The pages are reset before they are removed, and the null pointer then makes the other methods
// here return early or answer with zeros.
void MainForm::ResetPreDownloadPages() {
  if (!preDownloadTabs_) return;
  for (size_t i = 0; i < preDownloadTabs_->GetCount(); ++i) {
    if (auto* page = dynamic_cast<TabPreDlc*>(preDownloadTabs_->GetItemAt(i))) page->Reset();
  }
  preDownloadTabs_->RemoveAll();
  preDownloadTabs_ = nullptr;
}

}  // namespace ktn
