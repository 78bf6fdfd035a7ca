// A drop-down list: shows the selected item's text; a click opens the list in a pop-up
// window below it. The items live in the combo's list box, which raises Select. While the
// drop-down is open the wheel scrolls it, Up and Down move its highlight (scrolling it into
// view), Return picks the highlighted item and Escape closes it; losing the focus closes it.
#pragma once

#include <memory>
#include <string>

#include "Platform/ui/list_box.h"

struct _GtkWidget;

namespace ui {

class Combo : public Box {
 public:
  Combo();
  ~Combo() override;
  std::string GetType() const override { return "Combo"; }
  void SetAttribute(const std::string& name, const std::string& value) override;
  void SetWindow(Window* window, Box* parent) override;
  bool IsInteractive() const override { return true; }
  bool ShowsPointerState() const override { return true; }
  bool WantsFocus() const override { return enabled_; }
  bool OnKeyDown(int key, unsigned modifiers) override;
  void OnKillFocus() override;
  bool TogglesPopup() const override { return true; }
  void ClosePopups() override { CloseDropDown(); }

  ListBox* GetListBox() const { return list_.get(); }
  int GetCurSel() const { return list_->GetCurSel(); }
  bool SelectItem(int index, bool triggerEvent = false);
  std::string GetText() const;

  // The pop-up exists only in a native window.
  void ShowDropDown();
  void CloseDropDown();
  bool IsDropDownOpen() const { return popup_ != nullptr; }
  // The item highlighted in the open drop-down; -1 when none is.
  int GetHotItem() const { return popupHot_; }

  void DropImageCache() override;

 protected:
  // Opens or closes the drop-down; a combo raises no click.
  void Activate(UiPoint point) override;
  // Items go into the list.
  bool Insert(std::unique_ptr<Control> control, size_t index) override;
  void PaintText(_cairo* cr) override;

 private:
  static int OnPopupDraw(_GtkWidget*, _cairo* cr, void* self);
  static int OnPopupButton(_GtkWidget*, void* event, void* self);
  static int OnPopupMotion(_GtkWidget*, void* event, void* self);
  static int OnPopupScroll(_GtkWidget*, void* event, void* self);
  // The item under a point of the drop-down, -1 for none.
  int PopupItemAt(UiPoint point) const;
  void SetPopupHot(int index);

  std::unique_ptr<ListBox> list_;
  TextPart text_;
  int dropHeight_ = 200;
  _GtkWidget* popup_ = nullptr;
  int popupHot_ = -1;
};

}  // namespace ui
