// The base of the launcher's dialogs: a skin window shown over an owner that takes no input
// while the dialog is open, ended by its one answer, which reaches a callback in a task of
// its own on Main.
//
// Sound endings the base guarantees to every dialog: an answer is given once (a second
// CloseWithResult, and any key or click while the dialog is closing, does nothing); the
// owner is enabled and focused the moment the dialog closes, and only when it was the last
// dialog over it; a dialog ends with its owner, as its Cancel.
#pragma once

#include <initializer_list>
#include <string_view>
#include <utility>

#include "Launcher/core/window_port.h"
#include "Launcher/windows/owner_lock.h"
#include "Platform/ui/window_impl_base.h"

namespace ktn {

class Dialog : public ui::WindowImplBase {
 public:
  // Creates the window over the owner (headless over a headless owner), disables the owner,
  // centres over it and shows with the focus. False when the window could not be made:
  // nothing is shown, the callback is dropped and the kit frees the dialog.
  bool Show(ui::Window* owner, ResultCallback callback);
  // Closes, then posts the callback with the value to Main (an empty callback drops it).
  void CloseWithResult(int value);
  // The dialog's close: input stops, the owner is given back, then the kit closes the window.
  // A close without CloseWithResult answers nothing.
  void Close(int code = 0) override;
  bool IsOpen() const { return shown_ && !ended_; }
  // Esc and the system close are the dialog's Cancel; Esc never reaches the focused control.
  bool OnSysCommand(int command) override;
  bool OnKeyDown(int key, unsigned modifiers) override;

 protected:
  // What the dialog answers when it is dismissed without a choice (Esc, the system close,
  // unless a dialog says otherwise); also run when the owner goes.
  virtual void Cancel() = 0;
  // Runs once when a shown dialog ends, whatever ended it (before the kit's close).
  virtual void OnDialogEnd() {}
  void OnDestroyed() override;
  static bool IsEnterKey(int key);
  // A click on a control of one of the names answers its value; other clicks answer nothing.
  void AnswerClick(const ui::EventArgs& args,
                   std::initializer_list<std::pair<std::string_view, int>> answers);

 private:
  void End();

  ResultCallback callback_;
  OwnerLock ownerLock_;
  OwnerEndWatch ownerWatch_;
  bool shown_ = false;
  bool ended_ = false;
};

}  // namespace ktn
