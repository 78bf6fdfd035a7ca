#include "Platform/ui/box.h"

#include <cairo.h>

#include <algorithm>

#include "Platform/ui/window.h"

namespace ui {

namespace {

struct Span {
  int64_t start;
  int64_t end;
};

// Where a length goes across a span: at its start, centred or at its end, never longer than
// the span; a stretching length (negative) fills it.
Span AlignInSpan(int64_t start, int64_t end, int length, bool centred, bool atEnd) {
  // Negative when the margins exceed the cell; the result is then an empty span rather than one
  // whose end lies before its start. With a span of 10 to 110 and length 40, the outcomes are 10
  // to 50 at the start, 40 to 80 centred and 70 to 110 at the end.
  const int64_t space = end - start;
  const int64_t taken = length < 0 ? space : std::min<int64_t>(length, std::max<int64_t>(0, space));
  int64_t at = start;
  if (centred) at += (space - taken) / 2;
  if (atEnd) at = end - taken;
  return {at, at + std::max<int64_t>(0, taken)};
}

// Within the cell less the margin.
Span AlignHorizontally(const Control* c, const UiRect& cell, const UiRect& m, int width) {
  return AlignInSpan(int64_t{cell.left} + m.left, int64_t{cell.right} - m.right, width,
                     c->GetHorAlign() == HorAlign::Center, c->GetHorAlign() == HorAlign::Right);
}

Span AlignVertically(const Control* c, const UiRect& cell, const UiRect& m, int height) {
  return AlignInSpan(int64_t{cell.top} + m.top, int64_t{cell.bottom} - m.bottom, height,
                     c->GetVerAlign() == VerAlign::Center, c->GetVerAlign() == VerAlign::Bottom);
}

}  // namespace

Box::Box() {
  width_ = kSizeStretch;
}

// The children are still owned by items_ in the body, so each can be detached while the box's own
// members are alive.
Box::~Box() {
  // Children leave the window first so it forgets them before they go.
  for (auto& item : items_) item->SetWindow(nullptr, nullptr);
}

// Passes the window down the tree: a child that is itself a box repeats this for its own children,
// so attaching or detaching one box covers the whole subtree.
void Box::SetWindow(Window* window, Box* parent) {
  Control::SetWindow(window, parent);
  for (auto& item : items_) item->SetWindow(window, this);
}

void Box::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "padding") {
    SetPadding(ParseRect(value));
  } else if (name == "childmargin") {
    SetChildMargin(ParseBoundedInt(value, -kMaxSkinValue, kMaxSkinValue, 0));
  } else {
    Control::SetAttribute(name, value);
  }
}

// Takes ownership; an index past the end appends. The child is put in the list before it learns
// its window and parent, so it is already findable through this box at that moment.
bool Box::Insert(std::unique_ptr<Control> control, size_t index) {
  if (!control) return false;
  Control* added = control.get();
  index = std::min(index, items_.size());
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(control));
  added->SetWindow(window_, this);
  Relayout();
  return true;
}

// The index is the position after the move: with A, B, C, moving A to 2 gives B, C, A. The limit
// is size - 1 because the list is one shorter once the item is taken out. The parent and window
// stay the same, so SetWindow isn't called.
bool Box::SetItemIndex(Control* control, size_t index) {
  int from = GetItemIndex(control);
  if (from < 0) return false;
  index = std::min(index, items_.size() - 1);
  std::unique_ptr<Control> item = std::move(items_[static_cast<size_t>(from)]);
  items_.erase(items_.begin() + from);
  items_.insert(items_.begin() + static_cast<std::ptrdiff_t>(index), std::move(item));
  Relayout();
  return true;
}

bool Box::Remove(Control* control) {
  int index = GetItemIndex(control);
  return index >= 0 && RemoveAt(static_cast<size_t>(index));
}

bool Box::RemoveAt(size_t index) {
  if (index >= items_.size()) return false;
  // The item leaves the list and the window before ownership passes to EventDispatchScope, so
  // neither layout nor lookup through this box can reach it from then on.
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

// A null control gives -1, because Insert refuses null items; TabBox::SetItemIndex relies on this
// when no page is current.
int Box::GetItemIndex(const Control* control) const {
  for (size_t i = 0; i < items_.size(); ++i) {
    if (items_[i].get() == control) return static_cast<int>(i);
  }
  return -1;
}

// Depth-first in child order, starting with the box itself, so the first of several equal names
// wins. Hidden children are searched too. An empty name matches nothing, which keeps unnamed
// controls from being found.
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
  childMargin_ = std::clamp(margin, -kMaxSkinValue, kMaxSkinValue);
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

// Children share one cell, so the largest one decides each axis: widths 30 with margins 5 and 5,
// and 50 without margins, need 50 before padding. A stretching child adds nothing on that axis,
// not even its margins.
UiSize Box::EstimateContent(UiSize available) {
  UiSize inner = Shrink(available, padding_);
  int64_t cx = 0;
  int64_t cy = 0;
  for (Control* child : ShownChildren()) {
    const UiRect& m = child->GetMargin();
    UiSize est = child->EstimateSize(Shrink(inner, m));
    if (est.cx >= 0) cx = std::max(cx, int64_t{est.cx} + m.left + m.right);
    if (est.cy >= 0) cy = std::max(cy, int64_t{est.cy} + m.top + m.bottom);
  }
  return Grow({ClampCoordinate(cx), ClampCoordinate(cy)}, padding_);
}

void Box::SetPos(const UiRect& rect) {
  // Must come first, since InnerRect derives the children's area from pos_.
  Control::SetPos(rect);
  ArrangeChildren(InnerRect());
}

UiRect Box::InnerRect() const {
  UiRect inner = pos_.Deflate(padding_);
  return ClampedRect(inner.left, inner.top, inner.right, inner.bottom);
}

void Box::PlaceInCell(Control* child, const UiRect& cell) {
  const UiRect& m = child->GetMargin();
  UiSize est = child->EstimateSize(Shrink({cell.Width(), cell.Height()}, m));
  Span x = AlignHorizontally(child, cell, m, est.cx);
  Span y = AlignVertically(child, cell, m, est.cy);
  child->SetPos(ClampedRect(x.start, y.start, x.end, y.end));
}

void Box::ArrangeChildren(const UiRect& inner) {
  for (Control* child : ShownChildren()) PlaceInCell(child, inner);
}

// Two passes: the first adds up the fixed lengths, margins and gaps, the second hands the
// remainder to stretching children and places everyone in order. Fixed children aren't shrunk when
// they don't fit; they run past the inner rectangle and stretching ones get zero length.
void Box::ArrangeLine(const std::vector<Control*>& children, const UiRect& inner, int child_margin,
                      bool vertical) {
  const int64_t along = vertical ? inner.Height() : inner.Width();
  std::vector<UiSize> sizes;
  int64_t used = 0;
  int stretch_count = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const UiRect& m = children[i]->GetMargin();
    UiSize est = children[i]->EstimateSize(Shrink({inner.Width(), inner.Height()}, m));
    sizes.push_back(est);
    int len = vertical ? est.cy : est.cx;
    if (len < 0) {
      ++stretch_count;
    } else {
      used += len;
    }
    used += vertical ? int64_t{m.top} + m.bottom : int64_t{m.left} + m.right;
    if (i) used += child_margin;
  }
  const int64_t remaining = std::max<int64_t>(0, along - used);
  const int64_t share = stretch_count ? remaining / stretch_count : 0;
  // The division's remainder goes to the last stretching child so the line ends exactly at the
  // edge. With 101 along, a fixed 30, two stretching children and gaps of 5, 61 remain: share is
  // 30, extra is 1, and they get 30 and 31.
  const int64_t extra = stretch_count ? remaining - share * stretch_count : 0;
  int64_t cursor = vertical ? inner.top : inner.left;
  int seen_stretch = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    Control* c = children[i];
    const UiRect& m = c->GetMargin();
    int64_t len = vertical ? sizes[i].cy : sizes[i].cx;
    if (len < 0) {
      ++seen_stretch;
      len = share + (seen_stretch == stretch_count ? extra : 0);
    }
    const int64_t start = cursor + (vertical ? m.top : m.left);
    const int64_t end = start + len;
    if (vertical) {
      Span x = AlignHorizontally(c, inner, m, sizes[i].cx);
      c->SetPos(ClampedRect(x.start, start, x.end, end));
    } else {
      Span y = AlignVertically(c, inner, m, sizes[i].cy);
      c->SetPos(ClampedRect(start, y.start, end, y.end));
    }
    // A negative child margin moves the cursor back, so the next child overlaps this one.
    cursor = end + (vertical ? m.bottom : m.right) + child_margin;
  }
}

// Counts the same terms along the line as ArrangeLine, with a stretching child adding only its
// margins: heights 20, stretch and 30 with gaps of 4 give 58. Across the line the widest or
// tallest non-stretching child decides.
UiSize Box::EstimateLine(const std::vector<Control*>& children, UiSize available, int child_margin,
                         bool vertical) {
  int64_t along = 0;
  int64_t across = 0;
  for (size_t i = 0; i < children.size(); ++i) {
    const UiRect& m = children[i]->GetMargin();
    UiSize est = children[i]->EstimateSize(Shrink(available, m));
    int len = vertical ? est.cy : est.cx;
    int cross = vertical ? est.cx : est.cy;
    along += std::max(0, len) + (vertical ? int64_t{m.top} + m.bottom : int64_t{m.left} + m.right);
    if (i) along += child_margin;
    if (cross >= 0) {
      across = std::max(across,
                        cross + (vertical ? int64_t{m.left} + m.right : int64_t{m.top} + m.bottom));
    }
  }
  // Overlapping children (a negative child margin) never make a line shorter than nothing.
  along = std::max<int64_t>(0, along);
  return vertical ? UiSize{ClampCoordinate(across), ClampCoordinate(along)}
                  : UiSize{ClampCoordinate(along), ClampCoordinate(across)};
}

UiSize Box::EstimateLineContent(UiSize available, bool vertical) {
  return Grow(EstimateLine(ShownChildren(), Shrink(available, padding_), childMargin_, vertical),
              padding_);
}

void Box::Paint(cairo_t* cr, const UiRect& dirty) {
  if (!IsShown() || pos_.IsEmpty() || pos_.Intersect(dirty).IsEmpty()) return;
  bool fading = fadeAlpha_ < 255;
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
  // The clip keeps children that overrun the box from drawing outside it. A cairo clip can only
  // shrink, so the restore is what gives the border and later siblings their full area back.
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
  return mouseEnabled_ ? this : nullptr;
}

// Goes through items_ rather than the shown children, so pages hidden in a TabBox drop their
// images as well.
void Box::DropImageCache() {
  Control::DropImageCache();
  for (auto& item : items_) item->DropImageCache();
}

void Box::ClosePopups() {
  for (auto& item : items_) item->ClosePopups();
}

UiSize VBox::EstimateContent(UiSize available) {
  return EstimateLineContent(available, true);
}

void VBox::ArrangeChildren(const UiRect& inner) {
  ArrangeLine(ShownChildren(), inner, childMargin_, true);
}

UiSize HBox::EstimateContent(UiSize available) {
  return EstimateLineContent(available, false);
}

void HBox::ArrangeChildren(const UiRect& inner) {
  ArrangeLine(ShownChildren(), inner, childMargin_, false);
}

void TabBox::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "selectedid") {
    SelectPage(ParseInt(value).value_or(0));
  } else {
    Box::SetAttribute(name, value);
  }
}

// An index out of range leaves the current page alone, so a selectedid attribute has an effect
// only once that page has been inserted.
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

bool TabBox::Insert(std::unique_ptr<Control> control, size_t index) {
  // Clamped here as well because the real position is needed below to adjust current_.
  index = std::min(index, items_.size());
  Control* page = control.get();
  if (!Box::Insert(std::move(control), index)) return false;
  if (current_ < 0) {
    current_ = static_cast<int>(index);
  } else {
    // Keeps the same page current: with page 1 current, inserting at 0 makes it page 2. The new
    // page starts hidden.
    if (static_cast<int>(index) <= current_) ++current_;
    page->SetVisible(false);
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
    // The page that moved into the gap takes over, or the new last one: removing page 1 of three
    // selects the former page 2, removing page 2 selects page 1. SelectPage is needed because the
    // successor was hidden until now.
    SelectPage(std::min(current_, static_cast<int>(items_.size()) - 1));
  }
  return true;
}

bool TabBox::SetItemIndex(Control* control, size_t index) {
  // Remembered by pointer, which stays valid while the list is reordered, so the same page is
  // current afterwards whichever way it shifted.
  Control* shown = GetCurrentPage();
  if (!Box::SetItemIndex(control, index)) return false;
  current_ = GetItemIndex(shown);
  return true;
}

void TabBox::RemoveAll() {
  Box::RemoveAll();
  current_ = -1;
}

}  // namespace ui
