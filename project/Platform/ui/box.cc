#include "Platform/ui/box.h"

#include <cairo.h>

#include <algorithm>

#include "Platform/ui/window.h"

namespace ui {

Box::Box() {
  width_ = kSizeStretch;
}

Box::~Box() {
  // Children leave the window first so it forgets them before they go.
  for (auto& item : items_) item->SetWindow(nullptr, nullptr);
}

void Box::SetWindow(Window* window, Box* parent) {
  Control::SetWindow(window, parent);
  for (auto& item : items_) item->SetWindow(window, this);
}

void Box::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "padding") {
    SetPadding(ParseRect(value));
  } else if (name == "childmargin") {
    SetChildMargin(ParseInt(value).value_or(0));
  } else {
    Control::SetAttribute(name, value);
  }
}

bool Box::Add(Control* control) {
  return AddAt(control, items_.size());
}

bool Box::AddAt(Control* control, size_t index) {
  if (!control || control->GetParent() || control == this) return false;
  index = std::min(index, items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index),
                std::unique_ptr<Control>(control));
  control->SetWindow(window_, this);
  Relayout();
  return true;
}

bool Box::Remove(Control* control) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(static_cast<size_t>(index));
}

bool Box::RemoveAt(size_t index) {
  if (index >= items_.size()) return false;
  std::unique_ptr<Control> item = std::move(items_[index]);
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(index));
  item->SetWindow(nullptr, nullptr);
  EventDispatchScope::Delete(std::move(item));
  Relayout();
  return true;
}

void Box::RemoveAll() {
  while (!items_.empty()) RemoveAt(items_.size() - 1);
}

Control* Box::GetItemAt(size_t index) const {
  return index < items_.size() ? items_[index].get() : nullptr;
}

int Box::GetItemIndex(const Control* control) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == control) return static_cast<int>(i);
  }
  return -1;
}

Control* Box::FindByName(const std::string& name) {
  if (name.empty()) return nullptr;
  if (name_ == name) return this;
  for (auto& item : items_) {
    if (item->GetName() == name) return item.get();
    if (auto* box = dynamic_cast<Box*>(item.get())) {
      if (Control* found = box->FindByName(name)) return found;
    }
  }
  return nullptr;
}

void Box::SetPadding(const UiRect& padding) {
  padding_ = padding;
  Relayout();
}

void Box::SetChildMargin(int margin) {
  child_margin_ = std::max(0, margin);
  Relayout();
}

bool Box::IsChildShown(size_t index) const {
  return index < items_.size() && items_[index]->IsShown();
}

std::vector<Control*> Box::ShownChildren() const {
  std::vector<Control*> out;
  for (size_t i = 0; i < items_.size(); ++i) {
    if (IsChildShown(i)) out.push_back(items_[i].get());
  }
  return out;
}

UiSize Box::EstimateContent(UiSize available) {
  UiSize inner{available.cx - padding_.left - padding_.right,
               available.cy - padding_.top - padding_.bottom};
  UiSize size;
  for (Control* child : ShownChildren()) {
    const UiRect& m = child->GetMargin();
    UiSize est = child->EstimateSize({inner.cx - m.left - m.right, inner.cy - m.top - m.bottom});
    if (est.cx >= 0) size.cx = std::max(size.cx, est.cx + m.left + m.right);
    if (est.cy >= 0) size.cy = std::max(size.cy, est.cy + m.top + m.bottom);
  }
  size.cx += padding_.left + padding_.right;
  size.cy += padding_.top + padding_.bottom;
  return size;
}

void Box::SetPos(const UiRect& rect) {
  Control::SetPos(rect);
  ArrangeChildren(rect.Deflate(padding_));
}

void Box::PlaceInCell(Control* child, const UiRect& cell) {
  UiRect space = cell.Deflate(child->GetMargin());
  UiSize est = child->EstimateSize({space.Width(), space.Height()});
  int w = est.cx < 0 ? space.Width() : std::min(est.cx, std::max(0, space.Width()));
  int h = est.cy < 0 ? space.Height() : std::min(est.cy, std::max(0, space.Height()));
  int x = space.left;
  int y = space.top;
  if (child->GetHorAlign() == HorAlign::Center) x += (space.Width() - w) / 2;
  if (child->GetHorAlign() == HorAlign::Right) x = space.right - w;
  if (child->GetVerAlign() == VerAlign::Center) y += (space.Height() - h) / 2;
  if (child->GetVerAlign() == VerAlign::Bottom) y = space.bottom - h;
  child->SetPos({x, y, x + std::max(0, w), y + std::max(0, h)});
}

void Box::ArrangeChildren(const UiRect& inner) {
  for (Control* child : ShownChildren()) PlaceInCell(child, inner);
}

int Box::ArrangeLine(const std::vector<Control*>& children, const UiRect& inner, int child_margin,
                     bool vertical) {
  const int along = vertical ? inner.Height() : inner.Width();
  const int across = vertical ? inner.Width() : inner.Height();
  std::vector<UiSize> sizes;
  int used = 0;
  int stretch_count = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    Control* c = children[i];
    const UiRect& m = c->GetMargin();
    int margin_along = vertical ? m.top + m.bottom : m.left + m.right;
    int margin_across = vertical ? m.left + m.right : m.top + m.bottom;
    UiSize avail = vertical ? UiSize{across - margin_across, along - margin_along}
                            : UiSize{along - margin_along, across - margin_across};
    UiSize est = c->EstimateSize(avail);
    sizes.push_back(est);
    int len = vertical ? est.cy : est.cx;
    if (len < 0) {
      ++stretch_count;
    } else {
      used += len;
    }
    used += margin_along;
    if (i) used += child_margin;
  }
  int remaining = std::max(0, along - used);
  int share = stretch_count ? remaining / stretch_count : 0;
  int extra = stretch_count ? remaining - share * stretch_count : 0;
  int cursor = vertical ? inner.top : inner.left;
  int seen_stretch = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    Control* c = children[i];
    const UiRect& m = c->GetMargin();
    int len = vertical ? sizes[i].cy : sizes[i].cx;
    if (len < 0) {
      ++seen_stretch;
      len = share + (seen_stretch == stretch_count ? extra : 0);
    }
    int cross = vertical ? sizes[i].cx : sizes[i].cy;
    if (vertical) {
      int space = inner.Width() - m.left - m.right;
      int w = cross < 0 ? space : std::min(cross, std::max(0, space));
      int x = inner.left + m.left;
      if (c->GetHorAlign() == HorAlign::Center) x += (space - w) / 2;
      if (c->GetHorAlign() == HorAlign::Right) x = inner.right - m.right - w;
      int y = cursor + m.top;
      c->SetPos({x, y, x + std::max(0, w), y + len});
      cursor = y + len + m.bottom + child_margin;
    } else {
      int space = inner.Height() - m.top - m.bottom;
      int h = cross < 0 ? space : std::min(cross, std::max(0, space));
      int y = inner.top + m.top;
      if (c->GetVerAlign() == VerAlign::Center) y += (space - h) / 2;
      if (c->GetVerAlign() == VerAlign::Bottom) y = inner.bottom - m.bottom - h;
      int x = cursor + m.left;
      c->SetPos({x, y, x + len, y + std::max(0, h)});
      cursor = x + len + m.right + child_margin;
    }
  }
  int start = vertical ? inner.top : inner.left;
  return children.empty() ? 0 : cursor - child_margin - start;
}

UiSize Box::EstimateLine(const std::vector<Control*>& children, UiSize available, int child_margin,
                         bool vertical) {
  int along = 0;
  int across = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    Control* c = children[i];
    const UiRect& m = c->GetMargin();
    UiSize est =
        c->EstimateSize({available.cx - m.left - m.right, available.cy - m.top - m.bottom});
    int len = vertical ? est.cy : est.cx;
    int cross = vertical ? est.cx : est.cy;
    along += std::max(0, len) + (vertical ? m.top + m.bottom : m.left + m.right);
    if (i) along += child_margin;
    if (cross >= 0)
      across = std::max(across, cross + (vertical ? m.left + m.right : m.top + m.bottom));
  }
  return vertical ? UiSize{across, along} : UiSize{along, across};
}

void Box::Paint(cairo_t* cr, const UiRect& dirty) {
  if (!IsShown() || pos_.IsEmpty() || pos_.Intersect(dirty).IsEmpty()) return;
  bool fading = fade_alpha_ < 255;
  if (fading) cairo_push_group(cr);
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStateImages(cr);
  PaintText(cr);
  PaintChildren(cr, dirty.Intersect(pos_));
  PaintBorder(cr);
  if (fading) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, PaintAlpha());
  }
}

void Box::PaintChildren(cairo_t* cr, const UiRect& dirty) {
  cairo_save(cr);
  cairo_rectangle(cr, pos_.left, pos_.top, pos_.Width(), pos_.Height());
  cairo_clip(cr);
  for (Control* child : ShownChildren()) child->Paint(cr, dirty);
  cairo_restore(cr);
}

Control* Box::FindControlAt(UiPoint point) {
  if (!IsVisible() || !pos_.Contains(point)) return nullptr;
  std::vector<Control*> shown = ShownChildren();
  for (auto it = shown.rbegin(); it != shown.rend(); ++it) {
    if (!(*it)->IsVisible()) continue;
    if (Control* found = (*it)->FindControlAt(point)) return found;
  }
  return mouse_enabled_ ? this : nullptr;
}

void Box::DropImageCache() {
  Control::DropImageCache();
  for (auto& item : items_) item->DropImageCache();
}

UiSize VBox::EstimateContent(UiSize available) {
  UiSize inner{available.cx - padding_.left - padding_.right,
               available.cy - padding_.top - padding_.bottom};
  UiSize size = EstimateLine(ShownChildren(), inner, child_margin_, true);
  return {size.cx + padding_.left + padding_.right, size.cy + padding_.top + padding_.bottom};
}

void VBox::ArrangeChildren(const UiRect& inner) {
  ArrangeLine(ShownChildren(), inner, child_margin_, true);
}

UiSize HBox::EstimateContent(UiSize available) {
  UiSize inner{available.cx - padding_.left - padding_.right,
               available.cy - padding_.top - padding_.bottom};
  UiSize size = EstimateLine(ShownChildren(), inner, child_margin_, false);
  return {size.cx + padding_.left + padding_.right, size.cy + padding_.top + padding_.bottom};
}

void HBox::ArrangeChildren(const UiRect& inner) {
  ArrangeLine(ShownChildren(), inner, child_margin_, false);
}

void TabBox::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selectedid") {
    SelectPage(ParseInt(value).value_or(0));
  } else {
    Box::SetAttribute(name, value);
  }
}

bool TabBox::SelectPage(int index) {
  if (index < 0 || static_cast<size_t>(index) >= items_.size()) return false;
  current_ = index;
  for (size_t i = 0; i < items_.size(); ++i) {
    items_[i]->SetVisible(static_cast<int>(i) == index);
  }
  Relayout();
  return true;
}

Control* TabBox::GetCurrentPage() const {
  return current_ >= 0 ? GetItemAt(static_cast<size_t>(current_)) : nullptr;
}

bool TabBox::IsChildShown(size_t index) const {
  return static_cast<int>(index) == current_ && Box::IsChildShown(index);
}

bool TabBox::AddAt(Control* control, size_t index) {
  index = std::min(index, items_.size());
  if (!Box::AddAt(control, index)) return false;
  if (current_ < 0) {
    current_ = static_cast<int>(index);
  } else {
    if (static_cast<int>(index) <= current_) ++current_;
    control->SetVisible(false);
  }
  return true;
}

bool TabBox::RemoveAt(size_t index) {
  if (!Box::RemoveAt(index)) return false;
  if (items_.empty()) {
    current_ = -1;
  } else if (static_cast<int>(index) < current_) {
    --current_;
  } else if (static_cast<int>(index) == current_) {
    SelectPage(std::min(current_, static_cast<int>(items_.size()) - 1));
  }
  return true;
}

void TabBox::RemoveAll() {
  Box::RemoveAll();
  current_ = -1;
}

}  // namespace ui
