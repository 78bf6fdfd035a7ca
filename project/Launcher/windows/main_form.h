// The launcher's one main window: class "Launcher", the skin "main/skin.xml", the window
// property by which other processes find it, and the receiver of the launcher's window
// messages, from the program itself and from other processes.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Launcher/windows/asset_pages.h"
#include "Launcher/windows/kit_extensions/ui_resources.h"
#include "Launcher/windows/windows_deps.h"
#include "Platform/system/x11_bridge.h"
#include "Platform/ui/window_impl_base.h"

namespace ui {
class ListBox;
class WebViewControl;
}  // namespace ui

namespace ktn {

class TrayIcon;

namespace MainComponents {
class TabPreDlc;
class TabPreDlcDownload;

// Stands in for a web view when the program runs without web views.
class CefDummyControl : public ui::Control {
 public:
  std::string GetType() const override { return "CefDummyControl"; }
};
}  // namespace MainComponents

class MainForm : public ui::WindowImplBase, public WindowMessageTarget {
 public:
  // The window and what it opens work on deps; quit ends the UI loop; it runs once the window is
  // gone and its web views are closed.
  MainForm(WindowsDeps deps, std::function<void()> quit);

  std::string GetWindowClassName() const override { return "Launcher"; }
  // The game's name as the skin and the language give it, else the product's.
  std::string GetWindowTitle() const override;
  void InitWindow() override;
  std::unique_ptr<ui::Control> CreateControl(const std::string& className) override;
  void OnDestroyed() override;
  bool OnSysCommand(int command) override;
  std::string GetSkinFolder() override { return "main"; }
  std::string GetSkinFile() override { return "skin.xml"; }

  // The message dispatcher; false leaves the message to the kit.
  bool HandleMessage(uint32_t message, uint64_t wParam, uint64_t lParam) override;
  // A message from another process: only the messages a peer may send are taken.
  bool HandlePeerMessage(uint32_t message, uint64_t wParam, uint64_t lParam);
  static bool IsPeerMessage(uint32_t message);
  void OnTopWindow();

  // The main window while it exists (Main only).
  static MainForm* Get();

  // Closing (main_form_close.cc): the close button and the system close hide the window or
  // end the launcher as the settings say, asking first while an update runs, and asking once
  // after a fresh install which of the two the player wants.
  void RequestClose();

 protected:
  ~MainForm() override;

 private:
  struct Native;
  void OnRealized();
  void Show();
  void Hide();
  // The dialogs over the main window (and a chooser over a dialog) leave with it and come
  // back with it; the one the player was answering comes to the front, with the keys.
  void HideWindowsOver();
  void ShowWindowsOver();
  void RegisterGameWindow(platform::NativeWindow window);
  // A live window that carries the game's own-id mark and is none of the launcher's.
  bool IsGameWindow(platform::NativeWindow window);

  // The titles, the game button and the state pages.
  void InitTitles();
  void RefreshTitles();
  void InitAssetPages();
  void ResetAssetPages();
  // Caption, enabled state and page from the engine's state; may start a pending update.
  struct GameButtonLook {
    std::string caption;
    bool enabled = false;
    AssetPage page = AssetPage::None;
  };
  GameButtonLook DeriveGameButtonLook() const;
  void SetGameButtonCaption(const std::string& key);
  void RefreshGameButton();
  bool OnGameButtonClick(const ui::EventArgs& args);
  void OnCheckProgress(uint64_t count, uint64_t percent);
  // The main update's download figures go to its download page while it is shown.
  void RouteDownloadFigures(uint32_t message, uint64_t wParam, uint64_t lParam);
  // A pause of the main update shows "paused"; its resume brings back the caption it hid.
  void ShowPauseCaption(bool paused);
  template <typename Page>
  Page* CurrentAssetPage() const;
  // Closing and the settings window (main_form_close.cc).
  bool OnCloseClick(const ui::EventArgs& args);
  void OnCloseConfirmed(int answer);
  void CloseOrHide();
  void OnShutdownOptionChosen(int choice);
  bool OnRootClick(const ui::EventArgs& args);
  void OnSettingsClosed(int answer, bool autoUpdateAtOpen);
  // Every page of an open settings window shows the engine's state again.
  void RefreshSettingsWindow();
  // The tray icon and its notices (main_form_tray.cc).
  void InitTray(const std::string& iconPng);
  void OnTrayNotify(uint64_t lParam);
  // A notice from another process: answered at once, shown afterwards.
  int OnCopyData(const platform::CopyData& data);
  void ClearTray();

  // The pre-download area (main_form_predownload.cc).
  void InitPreDownloadPages();
  void SelectPreDownloadPage(uint64_t page, uint64_t argument);
  MainComponents::TabPreDlc* CurrentPreDownloadPage() const;
  // The download page while it is the one shown.
  MainComponents::TabPreDlcDownload* CurrentPreDownloadDownloadPage() const;
  // Takes the download figures while the pre-download downloads (shown when its download
  // page is current, else dropped); false leaves them to the main update's page.
  bool RoutePreDownloadFigures(uint32_t message, uint64_t wParam, uint64_t lParam);
  void OnPreDownloadTick();
  void ReportPreDownloadStatus();
  void AnswerPreDownloadBytes();
  void AnswerPreDownloadSpeed();
  void ResetPreDownloadPages();

  // The web view and the link buttons (main_form_web.cc).
  void InitWebView();
  void LoadNewsUrl();
  void OnWebViewLoadEnd(int status);
  bool OnWebViewPopup(const std::string& url);
  void BuildJumpLinks();
  bool OnJumpLinkClick(const ui::EventArgs& args);

  // The poster carousel (main_form_carousel.cc).
  void InitCarousel();
  void BuildCarousel();
  void ClearCarousel();
  void ShowCarouselPage(int index, bool animate);
  void ShowNextCarouselPage();
  // On Misc: counts a manual move's pause down, else asks Main for the next page.
  static void OnCarouselTick(std::atomic<int>& pause, const std::function<void()>& advance);
  bool OnCarouselNext(const ui::EventArgs& args);
  bool OnCarouselPrev(const ui::EventArgs& args);
  bool OnCarouselDotEvent(const ui::EventArgs& args);

  // The news tabs (main_form_news.cc).
  void InitNewsTabs();
  void BuildNewsTabs();
  void ClearNewsTabs();
  void SelectNewsTab(int index);
  bool OnNewsTabEvent(const ui::EventArgs& args);

  WindowsDeps deps_;
  std::function<void()> quit_;
  ui::Control* closeButton_ = nullptr;
  ui::Label* titleLabels_[4] = {};
  ui::Button* gameButton_ = nullptr;
  // The caption that a pause of the main update replaced, for its resume.
  std::string savedCaptionKey_;
  // A check was started by itself since the last state change: the engine has not taken it
  // yet, so the ready state that asked for it is still what the window sees.
  bool autoStarted_ = false;
  ui::TabBox* assetTabs_ = nullptr;
  ui::TabBox* preDownloadTabs_ = nullptr;
  ui::WebViewControl* webView_ = nullptr;
  ui::WebViewControl* debugWebView_ = nullptr;
  ui::Box* jumpLinks_ = nullptr;
  ui::ListBox* carouselPages_ = nullptr;
  ui::ListBox* carouselDots_ = nullptr;
  ui::Control* carouselLeft_ = nullptr;
  ui::Control* carouselRight_ = nullptr;
  int carouselIndex_ = -1;
  // Shared with the carousel's task on Misc, which may still run while the window goes.
  std::shared_ptr<std::atomic<int>> carouselPause_ = std::make_shared<std::atomic<int>>(-1);
  ui::ListBox* newsLabels_ = nullptr;
  ui::TabBox* newsPages_ = nullptr;
  std::unique_ptr<platform::XConnection> x_;
  bool filterInstalled_ = false;
  std::unique_ptr<TrayIcon> tray_;
};

}  // namespace ktn
