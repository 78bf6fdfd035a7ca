// Scrolling containers: ScrollableBox (a column or a row that scrolls), ListBox (items with
// one selection) and ListContainerElement (a selectable item with its own text).
#pragma once

#include <string>

#include "Platform/ui/box.h"
#include "Platform/ui/label.h"

namespace ui {

class ScrollableBox : public Box {
 public:
  std::string GetType() const override { return "ScrollableBox"; }
  void SetAttribute(const std::string& name, const std::string& value) override;

  bool IsHorizontal() const { return horizontal_; }
  void SetHorizontal(bool on);
  // Offset of the content, 0 up to the range.
  UiSize GetScrollPos() const { return scroll_; }
  UiSize GetScrollRange() const { return range_; }
  // Raises ScrollChange when the position changes.
  void SetScrollPos(UiSize pos);
  // Step scrolls by a distance; animated scrolls move over a few frames of a native window
  // (elsewhere they jump), raising ScrollChange at every step and ScrollEnd once they stop.
  void LineDown(int delta, bool animated = true);
  void LineUp(int delta, bool animated = true);
  void LineRight(int delta, bool animated = true);
  void LineLeft(int delta, bool animated = true);
  // An animated scroll is under way; false right after a call that did not start one.
  bool IsScrolling() const { return animating_; }
  // Where the content is heading: the target of an animated scroll under way, else the
  // offset. Step scrolls count from here.
  UiSize GetScrollTarget() const { return animating_ ? target_ : scroll_; }
  int GetVerScrollUnit() const { return vscrollUnit_; }
  int GetHorScrollUnit() const { return hscrollUnit_; }
  // The wheel scrolls the box while its scroll bar is on, whatever its keyboard setting; a
  // box without one (a carousel strip) is scrolled by the program only and hands the wheel
  // to its parent.
  void SetScrollBarVisible(bool visible) { scrollBar_ = visible; }
  bool IsScrollBarVisible() const { return scrollBar_; }
  // Where the item at index starts along the scroll axis, from the start of the content.
  int GetItemStartOffset(size_t index) const;

  // Scrolls by wheel steps (a step is a scroll unit); false when the box does not take the
  // wheel or has nothing to scroll.
  bool ScrollWheel(int dy);

  UiSize EstimateContent(UiSize available) override;
  // The wheel scrolls the box, else its parent.
  void OnScroll(int dy) override;
  void Paint(_cairo* cr, const UiRect& dirty) override;
  bool StepAnimation() override;

 protected:
  void ArrangeChildren(const UiRect& inner) override;
  void ScrollTo(UiSize target, bool animated);
  void ScrollBy(int64_t dx, int64_t dy, bool animated);
  // Ends a running animated scroll, telling so with ScrollEnd.
  void StopAnimation();

  bool horizontal_ = false;
  UiSize scroll_;
  UiSize range_;
  UiSize target_;
  bool animating_ = false;
  int vscrollUnit_ = 30;
  int hscrollUnit_ = 30;
  bool scrollBar_ = true;
};

class ListBox : public ScrollableBox {
 public:
  std::string GetType() const override { return "ListBox"; }

  bool RemoveAt(size_t index) override;
  void RemoveAll() override;
  // The selected item stays selected.
  bool SetItemIndex(Control* control, size_t index) override;
  // Same as AddAt.
  template <typename T>
  T* InsertItem(std::unique_ptr<T> control, size_t index) {
    return AddAt(std::move(control), index);
  }

  int GetCurSel() const { return current_; }
  // Selects the item; with triggerEvent the list raises Select (wParam the new index, lParam
  // the old one). An index out of range clears the selection.
  bool SelectItem(int index, bool takeFocus = false, bool triggerEvent = true);
  // Scrolls so the item is in view.
  void EnsureVisible(int index);

 protected:
  bool Insert(std::unique_ptr<Control> control, size_t index) override;

 private:
  int current_ = -1;
};

class ListContainerElement : public Box {
 public:
  std::string GetType() const override { return "ListContainerElement"; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  bool IsInteractive() const override { return true; }
  bool ShowsPointerState() const override { return true; }

  void SetText(const std::string& text);
  void SetTextKey(const std::string& key);
  std::string GetText() const { return text_.GetText(); }
  TextPart& GetTextPart() { return text_; }

  // The list that holds this element, if any.
  ListBox* GetOwner() const;
  int GetIndex() const;
  bool IsSelected() const { return selected_; }
  // Marks the element; with triggerEvent the element raises Select or Unselect.
  void SetSelected(bool selected, bool triggerEvent = false);
  void SetSelectedStateImage(ControlState state, const std::string& source);

  UiSize EstimateContent(UiSize available) override;
  void DropImageCache() override;

 protected:
  // Selects the element in its list and raises Click.
  void Activate(UiPoint point) override;
  void PaintStateImages(_cairo* cr) override;
  void PaintText(_cairo* cr) override;

 private:
  TextPart text_;
  bool selected_ = false;
  Image selectedImages_[4];
};

}  // namespace ui
