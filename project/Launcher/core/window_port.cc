#include "Launcher/core/window_port.h"

#include <atomic>
#include <utility>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"

namespace ktn {

namespace {

// Atomic because tasks on Main and Misc load it. That covers the pointer only: the port must
// outlive a task that has already loaded it.
std::atomic<WindowPort*> g_windowPort{nullptr};

}  // namespace

void SetWindowPort(WindowPort* port) {
  g_windowPort = port;
}

WindowPort* GetWindowPort() {
  return g_windowPort;
}

// The closures look the port up when they run, so a port removed meanwhile is never used.
void PostToLauncherWindow(uint32_t message, uint64_t wParam, uint64_t lParam) {
  PostTask(ThreadId::Main, [message, wParam, lParam] {
    WindowPort* port = GetWindowPort();
    if (port && port->Context().windows.mainWindow != 0)
      port->SendToLauncherWindow(message, wParam, lParam);
  });
}

void PostToGameWindows(uint32_t message, uint64_t wParam, uint64_t lParam) {
  PostTask(ThreadId::Misc, [message, wParam, lParam] {
    if (WindowPort* port = GetWindowPort()) port->SendToGameWindows(message, wParam, lParam);
  });
}

namespace {

void ShowShortMessageBox(MessageBoxRequest request, const std::string& titleKey,
                         const std::string& contentKey, const std::string& noKey,
                         const std::string& yesKey, ResultCallback callback, bool swapButtons) {
  if (WindowPort* port = GetWindowPort()) {
    port->Context().flags.messageBoxOpen = true;
    port->Context().flags.messageBoxShown = true;
  }
  request.titleKey = titleKey;
  request.contentKey = contentKey;
  request.noKey = noKey;
  request.yesKey = yesKey;
  request.callback = std::move(callback);
  request.swapButtons = swapButtons;
  ShowMessageBox(std::move(request));
}

}  // namespace

void ShowMessageBox(const std::string& titleKey, const std::string& contentKey,
                    const std::string& noKey, const std::string& yesKey, ResultCallback callback,
                    bool swapButtons) {
  ShowShortMessageBox({}, titleKey, contentKey, noKey, yesKey, std::move(callback), swapButtons);
}

void ShowMessageBox(std::weak_ptr<void> owner, const std::string& titleKey,
                    const std::string& contentKey, const std::string& noKey,
                    const std::string& yesKey, ResultCallback callback, bool swapButtons) {
  MessageBoxRequest request;
  request.owner = std::move(owner);
  // An expired weak_ptr looks like one that was never set, so this flag records that an owner was
  // named.
  request.hasOwner = true;
  ShowShortMessageBox(std::move(request), titleKey, contentKey, noKey, yesKey, std::move(callback),
                      swapButtons);
}

void ShowMessageBox(MessageBoxRequest request) {
  // Without mutable the captured request would be const and the inner std::move would copy it.
  PostTask(ThreadId::Main, [request = std::move(request)]() mutable {
    if (WindowPort* port = GetWindowPort()) port->ShowMessageBox(std::move(request));
  });
}

// Leaves the context's message box flags alone and names no owner.
void ShowOptionsBox(const std::string& contentKey, const std::string& groupName,
                    const std::vector<std::string>& optionKeys, const std::string& okKey,
                    ResultCallback callback) {
  OptionsBoxRequest request;
  request.contentKey = contentKey;
  request.groupName = groupName;
  request.optionKeys = optionKeys;
  request.initialIndex = 0;
  request.okKey = okKey;
  request.callback = std::move(callback);
  PostTask(ThreadId::Main, [request = std::move(request)]() mutable {
    if (WindowPort* port = GetWindowPort()) port->ShowOptionsBox(std::move(request));
  });
}

}  // namespace ktn
