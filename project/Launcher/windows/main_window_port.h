// The windows' side of the engine's one way to them: messages to the main window are direct
// calls on Main; messages to the game's windows go out on Misc's own X connection; the main
// window closes through the kit, and the skin reloads with the UI resources.
#pragma once

#include <memory>

#include "Launcher/core/window_port.h"
#include "Platform/system/x11_bridge.h"

namespace ktn {

class LauncherContext;

class MainWindowPort : public WindowPort {
 public:
  explicit MainWindowPort(LauncherContext& context);
  ~MainWindowPort() override;

  void SendToLauncherWindow(uint32_t message, uint64_t wParam, uint64_t lParam) override;
  void ShowMessageBox(MessageBoxRequest request) override;
  void ShowOptionsBox(OptionsBoxRequest request) override;
  void SendToGameWindows(uint32_t message, uint64_t wParam, uint64_t lParam) override;
  bool CloseMainWindow() override;
  void ReloadSkin() override;

 private:
  // Opened on Misc at its first use.
  std::unique_ptr<platform::XConnection> gameConnection_;
};

}  // namespace ktn
