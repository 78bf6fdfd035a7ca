/*
 * Implements the text-bearing controls: labels, buttons, selectable options, check boxes and
 * progress bars. Text, its style and its colours per state live in a TextPart, to which Label
 * forwards attributes, measuring and drawing. Attributes that a class does not know pass down to
 * its base, and painting likewise falls back from selected looks to ordinary ones. Option and
 * CheckBox change their selection in Activate before the base class handles the click, and options
 * of one group find each other by walking the control tree.
 */
#include "Platform/ui/label.h"

#include <cairo.h>

#include <algorithm>
#include <functional>

#include "Platform/ui/box.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/window.h"

namespace ui {

// A literal text wins over the key. The key is looked up on each call, so setting the literal to
// empty brings the keyed text back.
std::string TextPart::GetText() const {
  if (!text_.empty()) return text_;
  return SkinResources().GetText(key_);
}

// Returns false for a name it does not know, which is how Label::SetAttribute decides to pass the
// attribute on. The colour indexes 0 to 3 are the numeric values of ControlState.
bool TextPart::SetTextAttribute(const std::string& name, const std::string& value) {
  if (name == "text") {
    text_ = value;
  } else if (name == "textid") {
    key_ = value;
  } else if (name == "font") {
    style_.font = value;
  } else if (name == "textcolor" || name == "normaltextcolor") {
    colors_[0] = value;
  } else if (name == "hottextcolor") {
    colors_[1] = value;
  } else if (name == "pushedtextcolor") {
    colors_[2] = value;
  } else if (name == "disabledtextcolor") {
    colors_[3] = value;
  } else if (name == "textpadding") {
    textPadding_ = ParseRect(value);
  } else if (name == "multiline") {
    style_.multiline = ParseBool(value);
  } else if (name == "endellipsis") {
    style_.end_ellipsis = ParseBool(value);
  } else if (name == "align") {
    // Each word sets one axis and leaves the other as it was: "right vcenter" sets both, "right"
    // alone keeps the vertical alignment. "center" is horizontal only.
    for (const std::string& word : SplitWords(value)) {
      if (word == "left") style_.halign = HorAlign::Left;
      if (word == "center") style_.halign = HorAlign::Center;
      if (word == "right") style_.halign = HorAlign::Right;
      if (word == "top") style_.valign = VerAlign::Top;
      if (word == "vcenter") style_.valign = VerAlign::Center;
      if (word == "bottom") style_.valign = VerAlign::Bottom;
    }
  } else {
    return false;
  }
  return true;
}

void TextPart::SetStateTextColor(ControlState state, const std::string& color) {
  colors_[static_cast<int>(state)] = color;
}

std::string TextPart::GetStateTextColor(ControlState state) const {
  return colors_[static_cast<int>(state)];
}

UiSize TextPart::MeasureContent(UiSize available) const {
  // The padding comes off the available width before measuring and is added back to the result,
  // matching the deflated rectangle that DrawTextIn draws in.
  UiSize size = MeasureText(GetText(), style_, Shrink(available, textPadding_).cx);
  return Grow(size, textPadding_);
}

void TextPart::DrawTextIn(cairo_t* cr, const UiRect& rect, ControlState state, double alpha,
                          const std::string* override_color) const {
  std::string text = GetText();
  if (text.empty()) return;
  // The colour is the first non-empty one of the override, the state's own and the normal one. An
  // override pointing to an empty string counts as none. If the choice does not resolve, the text
  // is opaque black.
  const std::string& chosen =
      override_color && !override_color->empty()
          ? *override_color
          : (colors_[static_cast<int>(state)].empty() ? colors_[0]
                                                      : colors_[static_cast<int>(state)]);
  TextStyle style = style_;
  style.color = SkinResources().ResolveColor(chosen).value_or(0xFF000000);
  DrawText(cr, text, rect.Deflate(textPadding_), style, alpha);
}

void Label::SetAttribute(const std::string& name, const std::string& value) {
  if (!text_.SetTextAttribute(name, value)) Control::SetAttribute(name, value);
}

void Label::SetText(const std::string& text) {
  // Compares the literal, not the text shown, so an unchanged literal costs no new layout.
  if (text_.GetLiteralText() == text) return;
  text_.SetText(text);
  Relayout();
}

void Label::SetTextKey(const std::string& key) {
  text_.SetTextKey(key);
  Relayout();
}

void Label::SetStateTextColor(ControlState state, const std::string& color) {
  text_.SetStateTextColor(state, color);
  Invalidate();
}

std::string Label::GetStateTextColor(ControlState state) const {
  return text_.GetStateTextColor(state);
}

void Label::SetFont(const std::string& font) {
  text_.SetFont(font);
  Relayout();
}

UiSize Label::EstimateContent(UiSize available) {
  UiSize text = text_.MeasureContent(available);
  UiSize image = Control::EstimateContent(available);
  // Each axis takes the larger need: a text of 80x20 and an image of 24x24 give 80x24.
  return {std::max(text.cx, image.cx), std::max(text.cy, image.cy)};
}

// Lets a label that ignores the mouse light up with the control around it. Only a label in the
// Normal state borrows, and the nearest parent that shows the pointer state decides alone: if that
// one is hot, the label draws hot; if it is normal or disabled, the label keeps its own state.
ControlState Label::GetTextState() const {
  if (mouseEnabled_ || state_ != ControlState::Normal) return state_;
  for (const Control* c = parent_; c; c = c->GetParent()) {
    if (!c->ShowsPointerState()) continue;
    ControlState pointer = c->GetState();
    return pointer == ControlState::Hot || pointer == ControlState::Pushed ? pointer : state_;
  }
  return state_;
}

void Label::PaintText(cairo_t* cr) {
  text_.DrawTextIn(cr, pos_, GetTextState(), 1.0, SelectedTextColor());
}

bool Button::OnKeyDown(int key, unsigned) {
  if (!enabled_ || (key != kKeyReturn && key != kKeySpace)) return false;
  // Activate is virtual, so a key on an Option changes its selection just as a click does.
  Activate(Centre());
  return true;
}

void Option::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "group") {
    group_ = value;
  } else if (name == "selected") {
    // Raises no event. The group is read at this moment, so other options are cleared only if the
    // group is already set.
    Selected(ParseBool(value), false);
  } else if (name == "selectednormalimage") {
    SetSelectedStateImage(ControlState::Normal, value);
  } else if (name == "selectedhotimage") {
    SetSelectedStateImage(ControlState::Hot, value);
  } else if (name == "selectedpushedimage") {
    SetSelectedStateImage(ControlState::Pushed, value);
  } else if (name == "selecteddisabledimage") {
    SetSelectedStateImage(ControlState::Disabled, value);
  } else if (name == "selectedtextcolor" || name == "selectednormaltextcolor") {
    selectedColors_[0] = value;
  } else if (name == "selectedhottextcolor") {
    selectedColors_[1] = value;
  } else if (name == "selectedpushedtextcolor") {
    selectedColors_[2] = value;
  } else if (name == "selecteddisabledtextcolor") {
    selectedColors_[3] = value;
  } else {
    Button::SetAttribute(name, value);
  }
}

namespace {

Control* TreeTop(Control* c) {
  while (c->GetParent()) c = c->GetParent();
  return c;
}

void ForEachOption(Control* c, const std::function<void(Option*)>& f) {
  if (auto* option = dynamic_cast<Option*>(c)) f(option);
  if (auto* box = dynamic_cast<Box*>(c)) {
    for (size_t i = 0; i < box->GetCount(); ++i) ForEachOption(box->GetItemAt(i), f);
  }
}

}  // namespace

// Selecting an option in a group first unselects the others, so with A selected, choosing B raises
// A's Unselect before B's Select. The nested calls pass false and therefore never search the group
// again. An unchanged state returns early without any event.
void Option::Selected(bool selected, bool triggerEvent) {
  if (selected_ == selected) return;
  selected_ = selected;
  if (selected && !group_.empty()) {
    // Without a window root, the search starts from the topmost parent, so groups also work in a
    // tree not yet attached to a window.
    Control* top = window_ && window_->GetRoot() ? window_->GetRoot() : TreeTop(this);
    std::vector<Option*> others;
    ForEachOption(top, [&](Option* o) {
      // Collected first and changed afterwards, because Unselect handlers may alter the tree while
      // it is being walked.
      if (o != this && o->selected_ && o->group_ == group_) others.push_back(o);
    });
    for (Option* o : others) o->Selected(false, triggerEvent);
  }
  Invalidate();
  if (triggerEvent) SendEvent(selected ? UiEventType::Select : UiEventType::Unselect);
}

void Option::SetSelectedStateImage(ControlState state, const std::string& source) {
  selectedImages_[static_cast<int>(state)].SetSource(source);
  Invalidate();
}

std::string Option::GetSelectedStateImage(ControlState state) const {
  return selectedImages_[static_cast<int>(state)].source;
}

void Option::SetSelectedTextColor(ControlState state, const std::string& color) {
  selectedColors_[static_cast<int>(state)] = color;
  Invalidate();
}

void Option::DropImageCache() {
  Button::DropImageCache();
  for (Image& image : selectedImages_) {
    // Both fields go together, so the image counts as not yet resolved. The base class does not
    // know these selected images.
    image.bitmap.reset();
    image.tried = false;
  }
}

// Without a group a click toggles; within a group it can only select, so clicking the selected
// option leaves it selected. The base is called either way, after the selection has changed.
void Option::Activate(UiPoint point) {
  if (group_.empty()) {
    Selected(!selected_, true);
  } else if (!selected_) {
    Selected(true, true);
  }
  Button::Activate(point);
}

void Option::PaintStateImages(cairo_t* cr) {
  if (!selected_) {
    Button::PaintStateImages(cr);
    return;
  }
  int index = static_cast<int>(state_);
  // An unset image for the state falls back to the selected normal image. One that is set but has
  // no bitmap goes straight to the ordinary state images below.
  Image& chosen = selectedImages_[index].IsEmpty() ? selectedImages_[0] : selectedImages_[index];
  if (!DrawImage(cr, chosen, pos_)) Button::PaintStateImages(cr);
}

// Null means no override. The pointer refers to a member and must be used before that colour is
// changed; an empty string makes DrawTextIn use the ordinary colours.
const std::string* Option::SelectedTextColor() const {
  if (!selected_) return nullptr;
  int index = static_cast<int>(state_);
  return selectedColors_[index].empty() ? &selectedColors_[0] : &selectedColors_[index];
}

void CheckBox::Activate(UiPoint point) {
  if (group_.empty()) {
    Selected(!selected_, true);
    // Skips Option::Activate, which would toggle a second time and undo the change above.
    Button::Activate(point);
  } else {
    Option::Activate(point);
  }
}

void Progress::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "min") {
    SetRange(ParseInt(value).value_or(0), max_);
  } else if (name == "max") {
    SetRange(min_, ParseInt(value).value_or(100));
  } else if (name == "value") {
    // The value is clamped to the range held now, so min and max need to be applied first: with a
    // range of 0 to 100, 150 is stored as 100.
    SetValue(ParseInt(value).value_or(0));
  } else if (name == "horizontal") {
    horizontal_ = ParseBool(value);
  } else if (name == "progressimage") {
    SetProgressImage(value);
  } else if (name == "progresscolor") {
    SetProgressColor(value);
  } else {
    Label::SetAttribute(name, value);
  }
}

void Progress::SetRange(int min, int max) {
  min_ = min;
  // Keeps min_ <= max_, which std::clamp in SetValue requires: SetRange(50, 20) becomes 50 to 50.
  max_ = std::max(min, max);
  Invalidate();
}

void Progress::SetValue(double value) {
  value_ = std::clamp(value, static_cast<double>(min_), static_cast<double>(max_));
  Invalidate();
}

void Progress::SetProgressImage(const std::string& source) {
  progressImage_.SetSource(source);
  Invalidate();
}

void Progress::SetProgressColor(const std::string& color) {
  progressColor_ = color;
  Invalidate();
}

void Progress::DropImageCache() {
  Label::DropImageCache();
  progressImage_.bitmap.reset();
  progressImage_.tried = false;
}

UiRect Progress::FilledRect() const {
  // An empty range counts as nothing filled, which avoids a division by zero. With a range of 0 to
  // 200, a value of 50 and a width of 120, the share is 0.25 and 30 pixels are filled.
  double share = max_ > min_ ? (value_ - min_) / (static_cast<double>(max_) - min_) : 0.0;
  UiRect r = pos_;
  if (horizontal_) {
    r.right = r.left + static_cast<int>(pos_.Width() * share);
  } else {
    // A vertical bar grows upwards from the bottom edge.
    r.top = r.bottom - static_cast<int>(pos_.Height() * share);
  }
  return r;
}

// Paints the ordinary state images first, then the colour, then the bar image, so the image covers
// the colour where both are set.
void Progress::PaintStateImages(cairo_t* cr) {
  Label::PaintStateImages(cr);
  UiRect filled = FilledRect();
  if (filled.IsEmpty()) return;
  if (!progressColor_.empty()) {
    if (auto color = SkinResources().ResolveColor(progressColor_)) {
      SetSourceArgb(cr, *color);
      cairo_rectangle(cr, filled.left, filled.top, filled.Width(), filled.Height());
      cairo_fill(cr);
    }
  }
  if (progressImage_.IsEmpty()) return;
  // The bar image is drawn at the full control size and clipped to the filled part.
  cairo_save(cr);
  // The clip must stay between save and restore, or it would also cut off whatever is painted
  // next.
  cairo_rectangle(cr, filled.left, filled.top, filled.Width(), filled.Height());
  cairo_clip(cr);
  DrawImage(cr, progressImage_, pos_);
  cairo_restore(cr);
}

}  // namespace ui
