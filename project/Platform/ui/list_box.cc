#include "Platform/ui/list_box.h"

#include <cairo.h>

#include <algorithm>
#include <cstdlib>

#include "Platform/ui/window.h"

namespace ui {

void ScrollableBox::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "vscrollunit") {
    vscrollUnit_ = ParseBoundedInt(value, 1, kMaxSkinValue, 30);
  } else if (name == "hscrollunit") {
    hscrollUnit_ = ParseBoundedInt(value, 1, kMaxSkinValue, 30);
  } else if (name == "layout") {
    SetHorizontal(value == "horizontal");
  } else if (name == "vscrollbar" || name == "hscrollbar") {
    scrollBar_ = ParseBool(value);
  } else {
    Box::SetAttribute(name, value);
  }
}

void ScrollableBox::SetHorizontal(bool on) {
  horizontal_ = on;
  Relayout();
}

UiSize ScrollableBox::EstimateContent(UiSize available) {
  return EstimateLineContent(available, !horizontal_);
}

void ScrollableBox::ArrangeChildren(const UiRect& inner) {
  std::vector<Control*> children = ShownChildren();
  bool vertical = !horizontal_;
  int avail = vertical ? inner.Height() : inner.Width();
  UiSize line = EstimateLine(children, {inner.Width(), inner.Height()}, childMargin_, vertical);
  int content = std::max(avail, vertical ? line.cy : line.cx);
  UiRect area = inner;
  if (vertical) {
    area.bottom = area.top + content;
    range_ = {0, std::max(0, content - avail)};
  } else {
    area.right = area.left + content;
    range_ = {std::max(0, content - avail), 0};
  }
  scroll_.cx = std::clamp(scroll_.cx, 0, range_.cx);
  scroll_.cy = std::clamp(scroll_.cy, 0, range_.cy);
  ArrangeLine(children, area.Offset(-scroll_.cx, -scroll_.cy), childMargin_, vertical);
}

void ScrollableBox::SetScrollPos(UiSize pos) {
  pos.cx = std::clamp(pos.cx, 0, range_.cx);
  pos.cy = std::clamp(pos.cy, 0, range_.cy);
  // An unchanged position raises no event and costs no layout.
  if (pos.cx == scroll_.cx && pos.cy == scroll_.cy) return;
  scroll_ = pos;
  // Only the children are placed again, within the same rectangle; the size of the box does not
  // depend on the scroll position, so no window layout is requested.
  ArrangeChildren(InnerRect());
  Invalidate();
  SendEvent(UiEventType::ScrollChange);
}

void ScrollableBox::ScrollTo(UiSize target, bool animated) {
  target.cx = std::clamp(target.cx, 0, range_.cx);
  target.cy = std::clamp(target.cy, 0, range_.cy);
  // Animation needs a native window and some distance to cover; otherwise the scroll jumps at
  // once.
  if (animated && window_ && window_->IsNative() &&
      (target.cx != scroll_.cx || target.cy != scroll_.cy)) {
    target_ = target;
    animating_ = true;
    window_->AddAnimation(this);
    return;
  }
  SetScrollPos(target);
  // A jump also ends a running animation, which would otherwise pull the view back to its old
  // target. ScrollEnd is raised only if one was running, after the jump's ScrollChange.
  StopAnimation();
}

void ScrollableBox::StopAnimation() {
  if (!animating_) return;
  // Cleared before the event, so a handler may start a new animated scroll without having it
  // cancelled here.
  animating_ = false;
  SendEvent(UiEventType::ScrollEnd);
}

void ScrollableBox::LineDown(int delta, bool animated) {
  ScrollBy(0, delta, animated);
}

void ScrollableBox::LineUp(int delta, bool animated) {
  // Widened before negating, since the negative of the smallest int does not fit an int.
  ScrollBy(0, -int64_t{delta}, animated);
}

void ScrollableBox::LineRight(int delta, bool animated) {
  ScrollBy(delta, 0, animated);
}

void ScrollableBox::LineLeft(int delta, bool animated) {
  ScrollBy(-int64_t{delta}, 0, animated);
}

void ScrollableBox::ScrollBy(int64_t dx, int64_t dy, bool animated) {
  // During an animation steps add to its target rather than to the place reached so far: on the
  // way to 90, another 30 leads to 120 wherever the view is now.
  UiSize base = animating_ ? target_ : scroll_;
  ScrollTo({ClampCoordinate(base.cx + dx), ClampCoordinate(base.cy + dy)}, animated);
}

bool ScrollableBox::StepAnimation() {
  bool running = Box::StepAnimation();
  if (!animating_) return running;
  // Moves a quarter of the remaining distance, but at least one pixel, so the scroll slows down
  // and still arrives. From 0 to 10 it passes 2, 4, 5, 6, 7, 8, 9 and 10.
  auto step = [](int from, int to) {
    int d = to - from;
    if (d == 0) return to;
    int move = d / 4;
    if (move == 0) move = d > 0 ? 1 : -1;
    return from + move;
  };
  // The range may have shrunk since the scroll began; a target beyond it is never reached.
  target_.cx = std::clamp(target_.cx, 0, range_.cx);
  target_.cy = std::clamp(target_.cy, 0, range_.cy);
  UiSize next{step(scroll_.cx, target_.cx), step(scroll_.cy, target_.cy)};
  SetScrollPos(next);
  if (next.cx == target_.cx && next.cy == target_.cy) StopAnimation();
  // Read again after the events, because a ScrollEnd handler may have started another scroll.
  return running || animating_;
}

// The distance from the start of the first item, margins included, to the start of this one. Both
// positions carry the same scroll shift, so it cancels out: tops of -40 and 60 with equal margins
// give 100 at any scroll position. An index out of range gives 0.
int ScrollableBox::GetItemStartOffset(size_t index) const {
  if (index >= items_.size()) return 0;
  const UiRect& first = items_[0]->GetPos();
  const UiRect& item = items_[index]->GetPos();
  const UiRect& first_margin = items_[0]->GetMargin();
  const UiRect& item_margin = items_[index]->GetMargin();
  return ClampCoordinate(
      horizontal_
          ? (int64_t{item.left} - item_margin.left) - (int64_t{first.left} - first_margin.left)
          : (int64_t{item.top} - item_margin.top) - (int64_t{first.top} - first_margin.top));
}

bool ScrollableBox::ScrollWheel(int dy) {
  if (!scrollBar_) return false;
  if (!horizontal_ && range_.cy > 0) {
    ScrollBy(0, int64_t{dy} * vscrollUnit_, false);
  } else if (horizontal_ && range_.cx > 0) {
    ScrollBy(int64_t{dy} * hscrollUnit_, 0, false);
  } else {
    return false;
  }
  return true;
}

void ScrollableBox::OnScroll(int dy) {
  if (!ScrollWheel(dy)) Box::OnScroll(dy);
}

void ScrollableBox::Paint(cairo_t* cr, const UiRect& dirty) {
  Box::Paint(cr, dirty);
  if (!IsShown() || !scrollBar_ || pos_.IsEmpty()) return;
  // A thin thumb tells that there is more to scroll.
  cairo_set_source_rgba(cr, 0.5, 0.5, 0.5, 0.5 * PaintAlpha());
  // The thumb's length and place along the view: products of lengths need 64 bits.
  auto thumb = [](int64_t view, int64_t range, int64_t scroll) {
    int64_t length = std::max<int64_t>(16, view * view / (view + range));
    return std::pair<double, double>((view - length) * scroll / range, length);
  };
  if (!horizontal_ && range_.cy > 0) {
    auto [offset, length] = thumb(pos_.Height(), range_.cy, scroll_.cy);
    cairo_rectangle(cr, pos_.right - 4, pos_.top + offset, 3, length);
    cairo_fill(cr);
  } else if (horizontal_ && range_.cx > 0) {
    auto [offset, length] = thumb(pos_.Width(), range_.cx, scroll_.cx);
    cairo_rectangle(cr, pos_.left + offset, pos_.bottom - 4, length, 3);
    cairo_fill(cr);
  }
}

bool ListBox::Insert(std::unique_ptr<Control> control, size_t index) {
  // An index past the end appends.
  index = std::min(index, items_.size());
  if (!ScrollableBox::Insert(std::move(control), index)) return false;
  // An item put at or before the current one pushes it back: with 2 current, inserting at 2 makes
  // it 3.
  if (current_ >= 0 && static_cast<int>(index) <= current_) ++current_;
  return true;
}

bool ListBox::RemoveAt(size_t index) {
  if (!ScrollableBox::RemoveAt(index)) return false;
  if (static_cast<int>(index) == current_) {
    // Removing the current item leaves none selected and raises no Select; a neighbour does not
    // take its place.
    current_ = -1;
  } else if (static_cast<int>(index) < current_) {
    --current_;
  }
  return true;
}

bool ListBox::SetItemIndex(Control* control, size_t index) {
  // Remembered as a control before the move, because its index may change even when another item
  // is the one moved.
  Control* selected = GetItemAt(static_cast<size_t>(current_));
  if (!ScrollableBox::SetItemIndex(control, index)) return false;
  current_ = GetItemIndex(selected);
  return true;
}

void ListBox::RemoveAll() {
  ScrollableBox::RemoveAll();
  current_ = -1;
  // Items added afterwards start from the beginning of the list.
  scroll_ = {};
}

bool ListBox::SelectItem(int index, bool takeFocus, bool triggerEvent) {
  // An index out of range clears the selection, and the call returns false.
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) index = -1;
  int old = current_;
  current_ = index;
  // Every element is brought in line, even when the index is unchanged. They raise no events of
  // their own here; the list raises a single one below.
  for (size_t i = 0; i < items_.size(); ++i) {
    if (auto* element = dynamic_cast<ListContainerElement*>(items_[i].get())) {
      element->SetSelected(static_cast<int>(i) == index, false);
    }
  }
  if (index >= 0) {
    EnsureVisible(index);
    if (takeFocus) SetFocus();
  }
  Invalidate();
  if (triggerEvent && index != old) {
    // Carries the new index and the old one. Clearing the selection also raises Select, with -1
    // converted to the largest unsigned value, so handlers need to cast it back to a signed
    // number.
    SendEvent(UiEventType::Select, static_cast<uintptr_t>(index), old);
  }
  return index >= 0;
}

// Scrolls by the least amount that brings the item in. Item positions already include the scroll
// shift, so the overhang is the distance to add: an item at 90 to 120 in a view of 0 to 100
// scrolls 20 further. With an empty view nothing happens.
void ListBox::EnsureVisible(int index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return;
  const UiRect& item = items_[static_cast<size_t>(index)]->GetPos();
  UiRect view = InnerRect();
  if (view.IsEmpty()) return;
  if (!horizontal_) {
    if (item.top < view.top) {
      SetScrollPos({scroll_.cx, scroll_.cy - (view.top - item.top)});
    } else if (item.bottom > view.bottom) {
      SetScrollPos({scroll_.cx, scroll_.cy + (item.bottom - view.bottom)});
    }
  } else {
    if (item.left < view.left) {
      SetScrollPos({scroll_.cx - (view.left - item.left), scroll_.cy});
    } else if (item.right > view.right) {
      SetScrollPos({scroll_.cx + (item.right - view.right), scroll_.cy});
    }
  }
}

void ListContainerElement::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selectednormalimage") {
    SetSelectedStateImage(ControlState::Normal, value);
  } else if (name == "selectedhotimage") {
    SetSelectedStateImage(ControlState::Hot, value);
  } else if (name == "selectedpushedimage") {
    SetSelectedStateImage(ControlState::Pushed, value);
  } else if (name == "selecteddisabledimage") {
    SetSelectedStateImage(ControlState::Disabled, value);
  } else if (!text_.SetTextAttribute(name, value)) {
    Box::SetAttribute(name, value);
  }
}

void ListContainerElement::SetText(const std::string& text) {
  text_.SetText(text);
  Relayout();
}

void ListContainerElement::SetTextKey(const std::string& key) {
  text_.SetTextKey(key);
  Relayout();
}

ListBox* ListContainerElement::GetOwner() const {
  // Null when the element sits in some other container; a click then raises Click without
  // selecting anything.
  return dynamic_cast<ListBox*>(parent_);
}

int ListContainerElement::GetIndex() const {
  return parent_ ? parent_->GetItemIndex(this) : -1;
}

// Changes this element's flag alone. The list's current index and the other elements are not
// touched, so a selection in a list should go through SelectItem.
void ListContainerElement::SetSelected(bool selected, bool triggerEvent) {
  if (selected_ == selected) return;
  selected_ = selected;
  Invalidate();
  if (triggerEvent) SendEvent(selected ? UiEventType::Select : UiEventType::Unselect);
}

void ListContainerElement::SetSelectedStateImage(ControlState state, const std::string& source) {
  selectedImages_[static_cast<int>(state)].SetSource(source);
  Invalidate();
}

UiSize ListContainerElement::EstimateContent(UiSize available) {
  UiSize box = Box::EstimateContent(available);
  UiSize text = text_.MeasureContent(available);
  // Text and children share the same area, so the larger of the two counts in each direction.
  return {std::max(box.cx, text.cx), std::max(box.cy, text.cy)};
}

void ListContainerElement::Activate(UiPoint point) {
  // Selects before Click is raised, so Click handlers find the list's index already updated. The
  // focus is not moved.
  if (ListBox* owner = GetOwner()) owner->SelectItem(GetIndex(), false, true);
  Box::Activate(point);
}

void ListContainerElement::DropImageCache() {
  Box::DropImageCache();
  for (Image& image : selectedImages_) {
    image.bitmap.reset();
    image.tried = false;
  }
}

void ListContainerElement::PaintStateImages(cairo_t* cr) {
  if (selected_) {
    int index = static_cast<int>(state_);
    Image& chosen = selectedImages_[index].IsEmpty() ? selectedImages_[0] : selectedImages_[index];
    if (DrawImage(cr, chosen, pos_)) return;
  }
  Box::PaintStateImages(cr);
}

void ListContainerElement::PaintText(cairo_t* cr) {
  text_.DrawTextIn(cr, pos_, state_, 1.0);
}

}  // namespace ui
