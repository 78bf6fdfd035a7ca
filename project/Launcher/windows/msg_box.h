// The launcher's one message box: a card with a title, a message, an optional detail and up
// to two buttons, answering 1 (yes) or 0 (no, Esc, the system close). Every box of the
// program passes through here, so the box also keeps the context's "a box is open" flag.
#pragma once

#include <string>
#include <utility>

#include "Launcher/windows/dialog.h"
#include "Platform/ui/label.h"

namespace ktn {

struct SharedFlags;

// A text of the box: a language key, or a literal text shown as it is.
struct BoxText {
  std::string text;
  bool isKey = false;
};

// The height the box's card needs for its visible children laid out at its width: never
// below its height in the skin, never above limit.
int CardHeightForContent(ui::Box& card, int limit);

class MsgBox : public Dialog {
 public:
  // The flags whose "a box is open" the last box to close clears.
  explicit MsgBox(SharedFlags& flags) : flags_(flags) {}

  void SetTitle(BoxText title) { title_ = std::move(title); }
  void SetContent(BoxText content) { content_ = std::move(content); }
  void SetDetail(BoxText detail) { detail_ = std::move(detail); }
  // Both captions are keys or both are literal texts; an empty caption hides its button.
  void SetButtons(std::string noCaption, std::string yesCaption, bool areKeys);

  // Opens the box over the owner; with swapButtons the two buttons exchange their looks
  // (never their meanings). False as Dialog::Show.
  bool Show(ui::Window* owner, ResultCallback callback, bool swapButtons);
  // Boxes open now, in the whole program.
  static int OpenCount();

  std::string GetWindowClassName() const override { return "MsgBox"; }
  std::string GetSkinFolder() override { return "msgbox"; }
  std::string GetSkinFile() override { return "skin.xml"; }
  // The box's own title ("Notice", "Error"), else the window's it is over.
  std::string GetWindowTitle() const override;
  void InitWindow() override;
  bool OnKeyDown(int key, unsigned modifiers) override;

 protected:
  void Cancel() override { CloseWithResult(0); }
  void OnDialogEnd() override;

 private:
  bool OnButtonClick(const ui::EventArgs& args);
  // The card grows with its texts, from its skin height up to twice that or the owner's
  // height, whichever is smaller.
  void AdjustHeightToContent();
  void SwapButtonLooks();

  SharedFlags& flags_;
  BoxText title_;
  BoxText content_;
  BoxText detail_;
  std::string noCaption_;
  std::string yesCaption_;
  bool captionsAreKeys_ = false;
  ui::Button* yesButton_ = nullptr;
  ui::Button* noButton_ = nullptr;
};

}  // namespace ktn
