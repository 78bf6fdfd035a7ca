/*
 * Carries the engine's requests to whatever windows exist at the moment of the call. The main form
 * is looked up anew on each use instead of being kept, while boxes and the skin reload are passed
 * on with the port's context. Only the game side holds state: an X connection, opened by the first
 * message to a game and reused by later ones.
 */
#include "Launcher/windows/main_window_port.h"
#include "Launcher/engine/game_launch.h"

#include <utility>
#include <vector>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/windows/dialog_requests.h"
#include "Launcher/windows/kit_extensions/ui_resources.h"
#include "Launcher/windows/main_form.h"
#include "Platform/system/x11_atoms.h"

namespace ktn {

MainWindowPort::MainWindowPort(LauncherContext& context) : WindowPort(context) {}
MainWindowPort::~MainWindowPort() = default;

void MainWindowPort::SendToLauncherWindow(uint32_t message, uint64_t wParam, uint64_t lParam) {
  // With no main form the message is dropped, and the caller is not told.
  if (MainForm* form = MainForm::Get()) form->HandleMessage(message, wParam, lParam);
}

void MainWindowPort::ShowMessageBox(MessageBoxRequest request) {
  ShowMessageBoxRequest(Context(), std::move(request));
}

void MainWindowPort::ShowOptionsBox(OptionsBoxRequest request) {
  ShowOptionsBoxRequest(Context(), std::move(request));
}

bool MainWindowPort::CloseMainWindow() {
  MainForm* form = MainForm::Get();
  // False means that no close was started, because there is no form or no window recorded for it
  // in the context.
  if (!form || Context().windows.mainWindow == 0) return false;
  form->Close(0);
  return true;
}

void MainWindowPort::ReloadSkin() {
  ReloadSkinTask(Context());
}

void MainWindowPort::SendToGameWindows(uint32_t message, uint64_t wParam, uint64_t lParam) {
  if (!gameConnection_) gameConnection_ = platform::XConnection::Open();
  // A failed open leaves the pointer null, so this message is lost and the next call tries again.
  if (!gameConnection_) return;
  if (Context().windows.gameWindows.Get().empty()) FindGameWindows(Context());
  // Read only after the search above, so that windows it has just recorded are used for this same
  // message.
  std::vector<unsigned long> windows = Context().windows.gameWindows.Get();
  if (windows.empty()) {
    platform::NativeWindow fallback =
        gameConnection_->FindWindowByClass(platform::kGameWindowClass);
    if (fallback) windows.push_back(fallback);
  }
  // Any client can mark the main window as a game's; it would take the answer for a peer's
  // message and answer again, for ever. The launcher's other windows take no messages.
  const unsigned long own = Context().windows.mainWindow;
  for (unsigned long w : windows) {
    if (w != own && gameConnection_->IsWindow(w))
      gameConnection_->SendWindowMessage(w, message, wParam, lParam);
  }
}

}  // namespace ktn
