// Containers: Box (children laid over each other, each placed by its own alignment), VBox and
// HBox (children in a column or a row: fixed and "auto" sizes first, the rest shared by the
// "stretch" children), and TabBox (one page shown at a time).
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/ui/control.h"

namespace ui {

class Box : public Control {
 public:
  Box();
  ~Box() override;

  std::string GetType() const override { return "Box"; }
  void SetWindow(Window* window, Box* parent) override;
  void SetAttribute(const std::string& name, const std::string& value) override;

  // The box takes the control, at the index (past the end: at the end). Returns the control,
  // or null when there was none.
  template <typename T>
  T* Add(std::unique_ptr<T> control) {
    return AddAt(std::move(control), kEnd);
  }
  template <typename T>
  T* AddAt(std::unique_ptr<T> control, size_t index) {
    T* added = control.get();
    return Insert(std::move(control), index) ? added : nullptr;
  }
  // Moves a child to the index (past the end: to the end) without destroying it: it keeps
  // its handlers and state. False when the control is not a child.
  virtual bool SetItemIndex(Control* control, size_t index);
  // Removes and frees the control.
  virtual bool Remove(Control* control);
  virtual bool RemoveAt(size_t index);
  virtual void RemoveAll();
  size_t GetCount() const { return items_.size(); }
  Control* GetItemAt(size_t index) const;
  // -1 when the control is not a child.
  int GetItemIndex(const Control* control) const;

  // Depth-first by name, this box included.
  template <typename T = Control>
  T* FindSubControl(const std::string& name) {
    return dynamic_cast<T*>(FindByName(name));
  }
  Control* FindByName(const std::string& name);

  const UiRect& GetPadding() const { return padding_; }
  void SetPadding(const UiRect& padding);
  int GetChildMargin() const { return childMargin_; }
  // The gap between the children of a line; a negative one lets them overlap.
  void SetChildMargin(int margin);

  UiSize EstimateContent(UiSize available) override;
  void SetPos(const UiRect& rect) override;
  void Paint(_cairo* cr, const UiRect& dirty) override;
  Control* FindControlAt(UiPoint point) override;
  void DropImageCache() override;
  void ClosePopups() override;

  // Children that take part in layout and painting.
  virtual bool IsChildShown(size_t index) const;

 protected:
  static constexpr size_t kEnd = static_cast<size_t>(-1);
  // Takes the control into the tree at the index; false for null.
  virtual bool Insert(std::unique_ptr<Control> control, size_t index);
  // Lays children out inside the rectangle (the box's position without its padding).
  virtual void ArrangeChildren(const UiRect& inner);
  // Places one child in the space given, by its size rules, margin and alignment.
  void PlaceInCell(Control* child, const UiRect& cell);
  virtual void PaintChildren(_cairo* cr, const UiRect& dirty);
  // Children shown, in order.
  std::vector<Control*> ShownChildren() const;
  // The box's position without its padding.
  UiRect InnerRect() const;
  // Lays the children out one after another along a column (vertical) or a row, starting at
  // the inner rectangle's edge. Stretch children share what the others leave. Sums are made
  // in 64 bits, so no row is too long.
  static void ArrangeLine(const std::vector<Control*>& children, const UiRect& inner,
                          int child_margin, bool vertical);
  // The space the children take along and across the axis.
  static UiSize EstimateLine(const std::vector<Control*>& children, UiSize available,
                             int child_margin, bool vertical);
  // The content of a box laid out as a line: its shown children plus its padding.
  UiSize EstimateLineContent(UiSize available, bool vertical);

  std::vector<std::unique_ptr<Control>> items_;
  UiRect padding_;
  int childMargin_ = 0;
};

class VBox : public Box {
 public:
  std::string GetType() const override { return "VBox"; }
  UiSize EstimateContent(UiSize available) override;

 protected:
  void ArrangeChildren(const UiRect& inner) override;
};

class HBox : public Box {
 public:
  std::string GetType() const override { return "HBox"; }
  UiSize EstimateContent(UiSize available) override;

 protected:
  void ArrangeChildren(const UiRect& inner) override;
};

class TabBox : public Box {
 public:
  std::string GetType() const override { return "TabBox"; }
  void SetAttribute(const std::string& name, const std::string& value) override;

  // Shows the page at index; false when there is no such page.
  bool SelectPage(int index);
  int GetCurSel() const { return current_; }
  Control* GetCurrentPage() const;
  bool IsChildShown(size_t index) const override;
  bool RemoveAt(size_t index) override;
  void RemoveAll() override;
  // The shown page stays shown.
  bool SetItemIndex(Control* control, size_t index) override;

 protected:
  bool Insert(std::unique_ptr<Control> control, size_t index) override;

 private:
  int current_ = -1;
};

}  // namespace ui
