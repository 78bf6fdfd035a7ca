// The main window's tray icon: made with the window, its mouse events and menu, and the
// notices that other processes hand over.
#include <cstdio>
#include <memory>

#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/windows/main_form.h"
#include "Launcher/windows/tray_icon.h"

namespace ktn {

void MainForm::InitTray(const std::string& iconPng) {
  tray_ = std::make_unique<TrayIcon>(CreateTrayBackend(), this, deps_.context);
  // The window is found through "_KTN_LAUNCHER_KOREA"; no address of the icon is published.
  tray_->Add(iconPng);
  tray_->BuildMenu();
}

void MainForm::ClearTray() {
  tray_.reset();
}

void MainForm::OnTrayNotify(uint64_t lParam) {
  if (!tray_) return;
  switch (lParam & 0xFFFF) {
    case kTrayDoubleClick:
      HandleMessage(WM_LAUNCHER_SHOW, 2, 0);
      break;
    case kTrayRightButtonDown:
      tray_->ShowMenu();
      break;
    default:
      break;
  }
}

int MainForm::OnCopyData(const platform::CopyData& data) {
  TrayNotice notice;
  if (!ParseTrayNotice(data, &notice)) return 0;
  // The sender waits for the answer; the balloon, the flash and the sound come after it.
  PostTask(ThreadId::Main, ToWeakCallback([this, notice] {
             if (!tray_) return;
             tray_->ShowNotice(notice, [this](platform::NativeWindow window) {
               if (x_) x_->FlashWindow(window);
             });
           }));
  return 0;
}

}  // namespace ktn
