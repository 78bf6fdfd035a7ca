// The engine's one way to the windows: messages to the main window, message and options
// boxes, messages to the game's windows, closing the main window for a launcher update and
// the UI thread's part of a skin reload. The windows implement WindowPort; the headless runner
// and the tests install their own. The windows read the engine through the queries of
// engine/engine_status.h.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ktn {

using ResultCallback = std::function<void(int)>;

// A message box request; where a key and a text are both given the key wins.
struct MessageBoxRequest {
  // The window to disable and centre over; unset means the main window.
  std::weak_ptr<void> owner;
  bool hasOwner = false;
  std::string titleKey, titleText;
  std::string contentKey, contentText;
  // Only a detail box (DetailMessageBoxRequest) carries the detail pair.
  bool hasDetail = false;
  std::string detailKey, detailText;
  std::string noKey, yesKey;
  std::string noText, yesText;
  ResultCallback callback;  // 1 yes, 0 no, close or Esc
  bool swapButtons = false;
};

struct OptionsBoxRequest {
  std::weak_ptr<void> owner;
  bool hasOwner = false;
  std::string contentKey;
  std::string groupName;
  std::vector<std::string> optionKeys;
  int initialIndex = 0;
  std::string okKey;
  ResultCallback callback;  // the chosen index
};

class LauncherContext;

// A port serves the windows of one context: the main window it knows and the flags of its
// message boxes are that context's.
class WindowPort {
 public:
  explicit WindowPort(LauncherContext& context) : context_(context) {}
  virtual ~WindowPort() = default;
  WindowPort(const WindowPort&) = delete;
  WindowPort& operator=(const WindowPort&) = delete;
  LauncherContext& Context() const { return context_; }
  // On Main, only while the main window's handle is known.
  virtual void SendToLauncherWindow(uint32_t message, uint64_t wParam, uint64_t lParam) = 0;
  // On Main; the implementation drops the request when no owner window exists.
  virtual void ShowMessageBox(MessageBoxRequest request) = 0;
  virtual void ShowOptionsBox(OptionsBoxRequest request) = 0;
  // On Misc: deliver a message to the game's windows.
  virtual void SendToGameWindows(uint32_t message, uint64_t wParam, uint64_t lParam) = 0;
  // On Main: closes the main window through the kit (close code 0) when it is a live window;
  // false when there is none, and then nothing happens.
  virtual bool CloseMainWindow() = 0;
  // On Main: the UI thread's part of a skin reload: reopen the skin archive, reload the UI
  // resources and the channel configuration, and relayout. Nothing without windows.
  virtual void ReloadSkin() = 0;

 private:
  LauncherContext& context_;
};

// Installs the port (not owned); null removes it. Set before the threads start.
void SetWindowPort(WindowPort* port);
WindowPort* GetWindowPort();

// Posts to Main; dropped when it runs while the port's context knows no main window.
void PostToLauncherWindow(uint32_t message, uint64_t wParam, uint64_t lParam);
// Posts to Misc.
void PostToGameWindows(uint32_t message, uint64_t wParam, uint64_t lParam);

// Short form: marks a message box as open and shown in the port's context, then posts the
// request to Main; without a port nothing is marked, as nothing is shown.
void ShowMessageBox(const std::string& titleKey, const std::string& contentKey,
                    const std::string& noKey, const std::string& yesKey, ResultCallback callback,
                    bool swapButtons);
// The same over another window than the main window: owner is that window's weak flag.
void ShowMessageBox(std::weak_ptr<void> owner, const std::string& titleKey,
                    const std::string& contentKey, const std::string& noKey,
                    const std::string& yesKey, ResultCallback callback, bool swapButtons);
// Full form: posts the request as it is; the flags stay as they are.
void ShowMessageBox(MessageBoxRequest request);
void ShowOptionsBox(const std::string& contentKey, const std::string& groupName,
                    const std::vector<std::string>& optionKeys, const std::string& okKey,
                    ResultCallback callback);

}  // namespace ktn
