/*
 * Turns a queued request into a box on screen: the owner is resolved first, then the box is built,
 * filled from keys or plain texts and shown. The two kinds of box part ways on failure, where a
 * message box still sends an answer through AnswerUnshown and an options box only logs.
 */
#include "Launcher/windows/dialog_requests.h"

#include <utility>

#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/windows/msg_box.h"
#include "Launcher/windows/options_box.h"
#include "Platform/base/log.h"
#include "Platform/ui/window.h"

namespace ktn {
namespace {

// Two weak pointers of which neither orders before the other share one control block. This
// compares identity without locking, but two empty ones would match as well, so FindRequestOwner
// rules out expired owners first.
bool SameOwner(const std::weak_ptr<void>& a, const std::weak_ptr<void>& b) {
  return !a.owner_before(b) && !b.owner_before(a);
}

BoxText KeyOrText(const std::string& key, const std::string& text) {
  return key.empty() ? BoxText{text, false} : BoxText{key, true};
}

void AnswerUnshown(LauncherContext& context, const MessageBoxRequest& request) {
  platform::LogError(
      "launcher: message box \"%s\" could not be shown; answered 0",
      request.contentKey.empty() ? request.contentText.c_str() : request.contentKey.c_str());
  if (MsgBox::OpenCount() == 0) context.flags.messageBoxOpen = false;
  // Posted rather than called, so the callback runs in a task of its own and not inside the
  // request.
  if (request.callback) PostTask(ThreadId::Main, [callback = request.callback] { callback(0); });
}

}  // namespace

ui::Window* FindRequestOwner(const LauncherContext& context, bool hasOwner,
                             const std::weak_ptr<void>& owner) {
  if (!hasOwner) return ui::FindWindowByHandle(context.windows.mainWindow);
  // A named owner that has gone does not fall back to the main window.
  if (owner.expired()) return nullptr;
  for (ui::Window* window : ui::GetWindowList()) {
    if (SameOwner(window->GetWeakFlag(), owner)) return window;
  }
  return nullptr;
}

void ShowMessageBoxRequest(LauncherContext& context, MessageBoxRequest request) {
  ui::Window* owner = FindRequestOwner(context, request.hasOwner, request.owner);
  if (!owner || owner->IsClosing()) {
    AnswerUnshown(context, request);
    return;
  }
  auto* box = new MsgBox(context.flags);
  box->SetTitle(KeyOrText(request.titleKey, request.titleText));
  box->SetContent(KeyOrText(request.contentKey, request.contentText));
  if (request.hasDetail) box->SetDetail(KeyOrText(request.detailKey, request.detailText));
  // One key is enough to make both buttons use keys; the plain button texts are then ignored.
  if (!request.noKey.empty() || !request.yesKey.empty()) {
    box->SetButtons(request.noKey, request.yesKey, true);
  } else {
    box->SetButtons(request.noText, request.yesText, false);
  }
  // The box is the kit's from Show on, whether it opens or not.
  if (!box->Show(owner, request.callback, request.swapButtons)) AnswerUnshown(context, request);
}

void ShowOptionsBoxRequest(const LauncherContext& context, OptionsBoxRequest request) {
  ui::Window* owner = FindRequestOwner(context, request.hasOwner, request.owner);
  if (!owner || owner->IsClosing()) {
    platform::LogError("launcher: options box \"%s\" dropped: no window to show it over",
                       request.contentKey.c_str());
    return;
  }
  auto* box =
      new OptionsBox(std::move(request.contentKey), std::move(request.groupName),
                     std::move(request.optionKeys), request.initialIndex, std::move(request.okKey));
  if (!box->Show(owner, std::move(request.callback))) {
    // The content key was moved into the box above, so the message cannot name it.
    platform::LogError("launcher: options box could not be shown");
  }
}

}  // namespace ktn
