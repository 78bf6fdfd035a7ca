// Closing the main window: hide to the tray or end the launcher, as the player chose; and the
// settings button, after whose window the game button looks again at what it may start.
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/window_port.h"
#include "Launcher/engine/engine_status.h"
#include "Launcher/engine/game_launch.h"
#include "Launcher/windows/main_form.h"
#include "Launcher/windows/setting_form.h"

namespace ktn {
namespace {

// A check, an update or a pre-download is under way.
bool IsUpdateRunning() {
  return !IsUpdateEngineIdle() || HasPreDownload();
}

// The game button would start a waiting update by itself now.
bool MayUpdateByItself(const LauncherContext& context) {
  return context.settings.GetEnvSettings().autoUpdate && !context.flags.errorShown &&
         !context.flags.messageBoxOpen && !IsGameRunning();
}

}  // namespace

bool MainForm::OnCloseClick(const ui::EventArgs& args) {
  if (args.sender && args.sender->GetName() == "btn_close") RequestClose();
  return true;
}

void MainForm::RequestClose() {
  if (deps_.context.settings.GetEnvSettings().closeToHide || !IsUpdateRunning()) {
    CloseOrHide();
    return;
  }
  // The buttons swap their looks: going on with the download is the blue one.
  ShowMessageBox("STRING_NOTICE", "STRING_CLOSE_CONFIRM_FOR_DOWNLOAD", "STRING_CANCEL",
                 "STRING_CONFIRM", ToWeakCallback([this](int answer) { OnCloseConfirmed(answer); }),
                 true);
}

void MainForm::OnCloseConfirmed(int answer) {
  if (answer != 0) CloseOrHide();
}

void MainForm::CloseOrHide() {
  LauncherContext& context = deps_.context;
  if (context.flags.firstRun && context.flags.askShutdownOption) {
    // Asked once: a box left without an answer leaves the setting as it is.
    context.flags.askShutdownOption = false;
    ShowOptionsBox("STRING_SHUT_OPTION_NOTICE", "shutdown_options",
                   {"STRING_SHUT_OPTION_TRAYICON", "STRING_SHUT_OPTION_EXIT"}, "STRING_CONFIRM",
                   ToWeakCallback([this](int choice) { OnShutdownOptionChosen(choice); }));
    return;
  }
  HandleMessage(context.settings.GetEnvSettings().closeToHide ? WM_LAUNCHER_HIDE : WM_LAUNCHER_EXIT,
                0, 0);
}

void MainForm::OnShutdownOptionChosen(int choice) {
  LauncherContext& context = deps_.context;
  const bool exit = choice == 1;
  context.settings.UpdateEnvSettings(
      [exit](EnvSettings& settings) { settings.closeToHide = !exit; });
  context.settings.SaveEnvConfig();
  PostToLauncherWindow(WM_LAUNCHER_STATE_CHANGED, 0, 0);
  HandleMessage(exit ? WM_LAUNCHER_EXIT : WM_LAUNCHER_HIDE, 0, 0);
}

bool MainForm::OnRootClick(const ui::EventArgs& args) {
  if (!args.sender || args.sender->GetName() != "btn_settings") return true;
  const bool mayUpdateAtOpen = MayUpdateByItself(deps_.context);
  auto* settings = new SettingForm(deps_);
  settings->Show(this, ToWeakCallback([this, mayUpdateAtOpen](int answer) {
                   OnSettingsClosed(answer, mayUpdateAtOpen);
                 }));
  return true;
}

void MainForm::OnSettingsClosed(int answer, bool autoUpdateAtOpen) {
  if (answer == 0 || autoUpdateAtOpen || !MayUpdateByItself(deps_.context)) return;
  // The game button's refresh, which starts a waiting update now that it may.
  HandleMessage(WM_LAUNCHER_REMOTE_VERSION_CHANGED, 0, 0);
}

void MainForm::RefreshSettingsWindow() {
  for (ui::Window* window : ui::GetWindowList()) {
    if (auto* settings = dynamic_cast<SettingForm*>(window); settings && settings->IsOpen())
      settings->RefreshPages();
  }
}

}  // namespace ktn
