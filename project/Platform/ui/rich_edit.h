// A self-drawn single-line edit. With number="true" typing accepts digits only. User edits
// raise TextChange; losing the focus raises KillFocus; Enter raises Return when
// wantreturnmsg="true". Setting the text from code raises nothing. Selection as in any entry
// of the desktop: Ctrl+A selects all, Shift with the arrows, Home and End extends it, and
// typing, pasting, Backspace and Delete replace what is selected.
#pragma once

#include <algorithm>
#include <string>

#include "Platform/ui/label.h"

namespace ui {

class RichEdit : public Label {
 public:
  RichEdit();
  std::string GetType() const override { return "RichEdit"; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  bool WantsFocus() const override { return enabled_; }
  bool IsInteractive() const override { return true; }

  void SetText(const std::string& text);
  std::string GetText() const { return text_.GetLiteralText(); }
  void SetNumberOnly(bool on) { numberOnly_ = on; }
  bool IsNumberOnly() const { return numberOnly_; }
  void SetWantReturnMsg(bool on) { wantReturn_ = on; }
  // Characters (code points); 0 = no limit.
  void SetLimitText(int count) { limit_ = count; }
  size_t GetCaretPos() const { return caret_; }
  // The selected bytes [start, end); empty when nothing is selected.
  size_t GetSelectionStart() const { return std::min(anchor_, caret_); }
  size_t GetSelectionEnd() const { return std::max(anchor_, caret_); }
  bool HasSelection() const { return anchor_ != caret_; }
  void SelectAll();

  void OnButtonDown(UiPoint point) override;
  bool OnKeyDown(int key, unsigned modifiers) override;
  // Typed or pasted text at the caret.
  bool OnChar(const std::string& utf8) override;
  void OnKillFocus() override;

 protected:
  void PaintText(_cairo* cr) override;

 private:
  void ChangeText(std::string text, size_t caret);
  // Moves the caret; with extend the selection follows it, else it collapses there.
  void MoveCaret(size_t pos, bool extend);
  // The text with the selection taken out, and where it was.
  std::string WithoutSelection(size_t* at) const;

  bool numberOnly_ = false;
  bool wantReturn_ = false;
  int limit_ = 0;
  size_t caret_ = 0;   // byte offset, on a character boundary
  size_t anchor_ = 0;  // the selection's other end; equal to caret_ when none
};

}  // namespace ui
