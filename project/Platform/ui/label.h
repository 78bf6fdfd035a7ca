// Text controls: Label (literal text or language key), Button (states and click), Option and
// CheckBox (selection, groups), Progress (a bar).
#pragma once

#include <string>

#include "Platform/ui/control.h"
#include "Platform/ui/text_render.h"

namespace ui {

// The text part shared by labels and list elements.
class TextPart {
 public:
  // A literal text wins over the key.
  void SetText(const std::string& text) { text_ = text; }
  const std::string& GetLiteralText() const { return text_; }
  void SetTextKey(const std::string& key) { key_ = key; }
  const std::string& GetTextKey() const { return key_; }
  std::string GetText() const;

  // Handles the text attributes; false for any other name.
  bool SetTextAttribute(const std::string& name, const std::string& value);
  void SetStateTextColor(ControlState state, const std::string& color);
  std::string GetStateTextColor(ControlState state) const;
  void SetFont(const std::string& font) { style_.font = font; }
  const std::string& GetFont() const { return style_.font; }
  void SetTextPadding(const UiRect& padding) { textPadding_ = padding; }
  void SetMultiLine(bool on) { style_.multiline = on; }
  bool IsCentered() const { return style_.halign == HorAlign::Center; }
  const UiRect& GetTextPadding() const { return textPadding_; }

  UiSize MeasureContent(UiSize available) const;
  void DrawTextIn(_cairo* cr, const UiRect& rect, ControlState state, double alpha,
                  const std::string* override_color = nullptr) const;

 private:
  std::string text_;
  std::string key_;
  TextStyle style_;
  UiRect textPadding_;
  std::string colors_[4];
};

class Label : public Control {
 public:
  std::string GetType() const override { return "Label"; }
  void SetAttribute(const std::string& name, const std::string& value) override;

  void SetText(const std::string& text);
  void SetTextKey(const std::string& key);
  // What is shown: the literal text, else the language text of the key.
  std::string GetText() const { return text_.GetText(); }
  const std::string& GetTextKey() const { return text_.GetTextKey(); }
  void SetStateTextColor(ControlState state, const std::string& color);
  std::string GetStateTextColor(ControlState state) const;
  void SetFont(const std::string& font);
  TextPart& GetTextPart() { return text_; }

  UiSize EstimateContent(UiSize available) override;
  // The state its text is drawn in: its own, except that a label that lets the mouse
  // through (mouse="false") to the element under it, such as a tab's name, takes that
  // element's hot or pushed look.
  ControlState GetTextState() const;

 protected:
  void PaintText(_cairo* cr) override;
  virtual const std::string* SelectedTextColor() const { return nullptr; }

  TextPart text_;
};

class Button : public Label {
 public:
  std::string GetType() const override { return "Button"; }
  bool WantsFocus() const override { return true; }
  bool IsInteractive() const override { return true; }
  bool ShowsPointerState() const override { return true; }
  // Return and Space click it, at its centre.
  bool OnKeyDown(int key, unsigned modifiers) override;
};

class Option : public Button {
 public:
  std::string GetType() const override { return "Option"; }
  void SetAttribute(const std::string& name, const std::string& value) override;

  // Options of one group inside a window exclude each other.
  void SetGroup(const std::string& group) { group_ = group; }
  const std::string& GetGroup() const { return group_; }
  bool IsSelected() const { return selected_; }
  // Selecting one option of a group unselects the others; with triggerEvent each change
  // raises Select or Unselect.
  virtual void Selected(bool selected, bool triggerEvent = false);
  void SetSelectedStateImage(ControlState state, const std::string& source);
  std::string GetSelectedStateImage(ControlState state) const;
  void SetSelectedTextColor(ControlState state, const std::string& color);
  void DropImageCache() override;

 protected:
  void Activate(UiPoint point) override;
  void PaintStateImages(_cairo* cr) override;
  const std::string* SelectedTextColor() const override;

  std::string group_;
  bool selected_ = false;
  Image selectedImages_[4];
  std::string selectedColors_[4];
};

// An option that toggles; with a group it behaves like any option.
class CheckBox : public Option {
 public:
  std::string GetType() const override { return "CheckBox"; }

 protected:
  void Activate(UiPoint point) override;
};

class Progress : public Label {
 public:
  std::string GetType() const override { return "Progress"; }
  void SetAttribute(const std::string& name, const std::string& value) override;

  void SetRange(int min, int max);
  void SetValue(double value);
  double GetValue() const { return value_; }
  int GetMinValue() const { return min_; }
  int GetMaxValue() const { return max_; }
  void SetProgressImage(const std::string& source);
  void SetProgressColor(const std::string& color);
  void DropImageCache() override;

 protected:
  void PaintStateImages(_cairo* cr) override;

 private:
  UiRect FilledRect() const;

  int min_ = 0;
  int max_ = 100;
  double value_ = 0;
  bool horizontal_ = true;
  Image progressImage_;
  std::string progressColor_;
};

}  // namespace ui
