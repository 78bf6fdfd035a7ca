#include "Launcher/windows/dialog.h"

#include <utility>

#include "Launcher/core/thread_ids.h"
#include "Platform/ui/key_codes.h"

namespace ktn {

bool Dialog::Show(ui::Window* owner, ResultCallback callback) {
  const std::string className = GetWindowClassName();
  const bool created = owner && !owner->IsNative() ? CreateHeadless(owner, className)
                                                   : Create(owner, className, true);
  if (!created) return false;
  callback_ = std::move(callback);
  shown_ = true;
  ownerLock_.Acquire(owner);
  ownerWatch_.Start(owner, [this] { Cancel(); });
  // The lock disabled the owner already, so the kit only centres and shows.
  ShowModalFake();
  return true;
}

void Dialog::CloseWithResult(int value) {
  if (!IsOpen()) return;
  ResultCallback callback = std::move(callback_);
  Close(0);
  if (callback)
    PostTask(ThreadId::Main, [callback = std::move(callback), value] { callback(value); });
}

void Dialog::Close(int code) {
  End();
  ui::WindowImplBase::Close(code);
}

bool Dialog::OnSysCommand(int command) {
  if (command != ui::kSysCommandClose) return ui::WindowImplBase::OnSysCommand(command);
  Cancel();
  return true;
}

bool Dialog::OnKeyDown(int key, unsigned modifiers) {
  if (key != ui::kKeyEscape) return ui::WindowImplBase::OnKeyDown(key, modifiers);
  Cancel();
  return true;
}

bool Dialog::IsEnterKey(int key) {
  return key == ui::kKeyReturn || key == ui::kKeyKpEnter;
}

void Dialog::AnswerClick(const ui::EventArgs& args,
                         std::initializer_list<std::pair<std::string_view, int>> answers) {
  if (!args.sender) return;
  for (const auto& [name, value] : answers) {
    if (args.sender->GetName() == name) {
      CloseWithResult(value);
      return;
    }
  }
}

void Dialog::OnDestroyed() {
  // A native window destroyed from outside ends the dialog too.
  End();
  ui::WindowImplBase::OnDestroyed();
}

void Dialog::End() {
  if (!shown_ || ended_) return;
  ended_ = true;
  // A closing dialog takes no more keys or clicks, so nothing can answer a second time.
  EnableWindow(false);
  ownerWatch_.Stop();
  ownerLock_.Release();
  callback_ = nullptr;
  OnDialogEnd();
}

}  // namespace ktn
