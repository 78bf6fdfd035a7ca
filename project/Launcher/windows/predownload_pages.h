// The pre-download area of the main window: four pages in the tab box "tab_predlc" that offer
// the next game version, show its download with a pause button and a hover popup, and tell
// when it is in place. The engine chooses the page; the pages start, pause and resume the
// work and answer the game's questions about it.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "Launcher/core/launcher_messages.h"
#include "Launcher/windows/windows_deps.h"
#include "Platform/ui/box.h"

namespace ui {
class Button;
class Label;
class Progress;
}  // namespace ui

namespace ktn {

class PreDlcPopupForm;

// The index of a page in "tab_predlc", as WM_LAUNCHER_PREDOWNLOAD_STATE names it.
enum class PreDownloadPage : int { NoPage = 0, Before = 1, Download = 2, Finish = 3 };

// Engine refreshes that are no phase: a new check stopped the pre-download, and a relayout.
inline constexpr int kPreDownloadStopped = -1;
inline constexpr int kPreDownloadRelayout = -11;

namespace MainComponents {

// The page for "nothing to offer", and the base of the other three.
class TabPreDlc : public ui::VBox {
 public:
  explicit TabPreDlc(WindowsDeps deps) : deps_(deps) {}
  // Finds the page's controls once it is built and in the tab box.
  virtual void Init() {}
  // Forgets the controls before the window goes.
  virtual void Reset() {}
  // The engine's argument: a phase (0 preparing, 1 downloading), kPreDownloadStopped or
  // kPreDownloadRelayout.
  virtual void Refresh(int) {}
  // Tells the game's windows what the page shows.
  virtual void ReportStatus();
  void SetTabBox(ui::TabBox* tabBox) { tabBox_ = tabBox; }

 protected:
  static void SendStatus(PreDownloadStatus status);
  // Shows the busy notice and answers true while the main update runs: the pre-download
  // must wait for it.
  static bool RefuseWhileUpdating();
  // Finds the page's button and hint box and hands their clicks to the handlers.
  void BindButtonAndHint(ui::EventCallback onButton, ui::EventCallback onHint);
  // A click of the button as if the pointer had made it, when the button takes clicks.
  void ClickButton();

  WindowsDeps deps_;
  ui::TabBox* tabBox_ = nullptr;
  ui::Button* button_ = nullptr;
  ui::Box* hint_ = nullptr;
};

// The offer of the next version, or of the rest of an unfinished one.
class TabPreDlcBefore : public TabPreDlc {
 public:
  using TabPreDlc::TabPreDlc;
  void Init() override;
  void Reset() override;
  void Refresh(int) override;
  void ReportStatus() override;

 private:
  bool OnDownloadClick(const ui::EventArgs& args);
  void OnPreDlcFormResult(int result);
  bool OnHintClick(const ui::EventArgs& args);
  void Start();

  ui::Label* info_ = nullptr;
};

// The running pre-download: pause and continue, the animated title, the percentage, the bar,
// and the popup with size, remaining time and speed while the pointer is over the hint.
class TabPreDlcDownload : public TabPreDlc {
 public:
  using TabPreDlc::TabPreDlc;
  void Init() override;
  void Reset() override;
  void Refresh(int arg) override;
  void ReportStatus() override;

  // The engine's figures, while the pre-download downloads.
  void SetProgress(int64_t total, int64_t done);
  void SetSpeedAndTime(int32_t remaining, int32_t speed);
  void SetPaused(bool paused);
  // Every 500 ms while the page is shown.
  void AnimateDots();
  void ClosePopup();
  bool HasPopup() const { return Popup() != nullptr; }

  // Answers to the game: (total, done) as last reported, and (remaining seconds, speed), or
  // (0, 0) while the pre-download does not advance.
  std::pair<int64_t, int64_t> BytesForGame() const { return {total_, done_}; }
  std::pair<int32_t, int32_t> SpeedForGame() const;

 private:
  bool OnDownloadClick(const ui::EventArgs& args);
  bool OnHintClick(const ui::EventArgs& args);
  bool ShowPopup(const ui::EventArgs& args);
  bool OnHintLeave(const ui::EventArgs& args);
  // Not advancing: the main update runs, the transfers are paused or the phase is negative.
  bool IsStalled() const;
  // The button's look and the title for the phase.
  void ShowLook();
  std::string PhaseTitle() const;
  void ShowPercent();
  void ResetSpeedTime();
  // The popup while it is open.
  PreDlcPopupForm* Popup() const;

  ui::Label* title_ = nullptr;
  ui::Label* info_ = nullptr;
  ui::Progress* bar_ = nullptr;
  PreDlcPopupForm* popup_ = nullptr;
  std::weak_ptr<void> popupAlive_;

  int phase_ = 0;
  int savedPhase_ = 0;
  int dots_ = 0;
  std::string sizeText_ = "(--/--)";
  std::string timeText_ = "--:--:--";
  std::string speedText_ = "0KB/S";
  int64_t total_ = 0;
  int64_t done_ = 0;
  int32_t remaining_ = 0;
  int32_t speed_ = 0;
};

// The next version is in place.
class TabPreDlcFinish : public TabPreDlc {
 public:
  using TabPreDlc::TabPreDlc;
  void Init() override;
  void Reset() override;
  void Refresh(int) override;
  void ReportStatus() override;

 private:
  ui::Label* info_ = nullptr;
};

}  // namespace MainComponents
}  // namespace ktn
