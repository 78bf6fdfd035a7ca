/*
 * Keeps the items of a drop-down in a ListBox member and shows that list in a separate GTK pop-up
 * while it is open. Attributes and added items are passed on to the list, so it alone holds the
 * selection, and the combo reads its text from there whenever it paints. popup_ tells open from
 * closed, and popupHot_ is the highlight that keys, pointer and wheel all move through
 * SetPopupHot. A pick closes the pop-up first and selects afterwards, so Select handlers find the
 * drop-down closed.
 */
#include "Platform/ui/combo.h"

#include <gtk/gtk.h>

#include <algorithm>

#include "Platform/ui/dpi.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/window.h"

namespace ui {

Combo::Combo() : list_(std::make_unique<ListBox>()) {
  // The list is a member, not one of the box's items, so its parent has to be set by hand here and
  // again in SetWindow.
  list_->SetWindow(nullptr, this);
  list_->SetBkColor("#FFFFFFFF");
}

Combo::~Combo() {
  // The pop-up's signal handlers hold this combo as a raw pointer, so the pop-up must go before
  // the combo does.
  CloseDropDown();
  list_->SetWindow(nullptr, nullptr);
}

void Combo::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "dropboxheight") {
    dropHeight_ = ParseBoundedInt(value, 20, kMaxSkinValue, 200);
  } else if (name == "dropboxattr") {
    list_->ApplyAttributeList(value);
  } else if (!text_.SetTextAttribute(name, value)) {
    Box::SetAttribute(name, value);
  }
}

void Combo::SetWindow(Window* window, Box* parent) {
  if (!window) CloseDropDown();
  Box::SetWindow(window, parent);
  list_->SetWindow(window, this);
}

bool Combo::Insert(std::unique_ptr<Control> control, size_t index) {
  return list_->AddAt(std::move(control), index) != nullptr;
}

bool Combo::SelectItem(int index, bool triggerEvent) {
  bool ok = list_->SelectItem(index, false, triggerEvent);
  Invalidate();
  return ok;
}

std::string Combo::GetText() const {
  int sel = list_->GetCurSel();
  if (sel < 0) return {};
  auto* element = dynamic_cast<ListContainerElement*>(list_->GetItemAt(static_cast<size_t>(sel)));
  return element ? element->GetText() : std::string();
}

// The text is set on a copy: text_ keeps only the style taken from the attributes, and the string
// always follows the current selection.
void Combo::PaintText(cairo_t* cr) {
  TextPart shown = text_;
  shown.SetText(GetText());
  shown.DrawTextIn(cr, pos_, state_, 1.0);
}

void Combo::Activate(UiPoint) {
  if (IsDropDownOpen()) {
    CloseDropDown();
  } else {
    ShowDropDown();
  }
}

void Combo::DropImageCache() {
  Box::DropImageCache();
  list_->DropImageCache();
}

void Combo::ShowDropDown() {
  if (popup_ || !window_ || !window_->IsNative() || !window_->GetNativeWindow()) return;
  GtkWidget* top = window_->GetNativeWindow();
  int origin_x = 0;
  int origin_y = 0;
  gtk_window_get_position(GTK_WINDOW(top), &origin_x, &origin_y);
  // The content height is raised to at least 20 and then cut to dropHeight_. With a limit of 200,
  // content of 500 gives 200, content of 90 gives 90 and an empty list gives 20.
  int height = std::min(dropHeight_, std::max(20, list_->EstimateContent({pos_.Width(), 0}).cy));
  popup_ = gtk_window_new(GTK_WINDOW_POPUP);
  gtk_window_set_transient_for(GTK_WINDOW(popup_), GTK_WINDOW(top));
  // The list opens below the combo as the window shows it, at the window's scale.
  gtk_window_set_default_size(GTK_WINDOW(popup_), ScaleByDpi(pos_.right) - ScaleByDpi(pos_.left),
                              ScaleByDpi(height));
  gtk_window_move(GTK_WINDOW(popup_), origin_x + ScaleByDpi(pos_.left),
                  origin_y + ScaleByDpi(pos_.bottom));
  GtkWidget* area = gtk_drawing_area_new();
  gtk_widget_add_events(area, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                  GDK_POINTER_MOTION_MASK | GDK_SCROLL_MASK |
                                  GDK_SMOOTH_SCROLL_MASK);
  gtk_container_add(GTK_CONTAINER(popup_), area);
  g_signal_connect(area, "draw", G_CALLBACK(&Combo::OnPopupDraw), this);
  g_signal_connect(area, "button-release-event", G_CALLBACK(&Combo::OnPopupButton), this);
  g_signal_connect(area, "motion-notify-event", G_CALLBACK(&Combo::OnPopupMotion), this);
  g_signal_connect(area, "scroll-event", G_CALLBACK(&Combo::OnPopupScroll), this);
  // The list sits at the pop-up's own origin, so unscaled event points can be tested against it
  // without an offset.
  list_->SetPos({0, 0, pos_.Width(), height});
  // The list opens at the chosen item, at its top (as far as the list scrolls) and
  // highlighted, so keys and eyes start from it.
  const int selected = list_->GetCurSel();
  if (selected >= 0) {
    list_->SetScrollPos(
        {list_->GetScrollPos().cx, list_->GetItemStartOffset(static_cast<size_t>(selected))});
  }
  SetPopupHot(selected);
  gtk_widget_show_all(popup_);
}

void Combo::CloseDropDown() {
  if (!popup_) return;
  // Clears the highlight while popup_ is still a live widget, because SetPopupHot queues a redraw
  // on it.
  SetPopupHot(-1);
  GtkWidget* popup = popup_;
  // Cleared before the destroy call, so a nested call to CloseDropDown returns at once instead of
  // destroying the widget twice.
  popup_ = nullptr;
  gtk_widget_destroy(popup);
}

bool Combo::OnKeyDown(int key, unsigned) {
  if (!popup_) return false;
  const int count = static_cast<int>(list_->GetCount());
  // Without a highlight the keys start from the selected item, which may be -1 too.
  int from = popupHot_ >= 0 ? popupHot_ : list_->GetCurSel();
  switch (key) {
    case kKeyUp:
    case kKeyDown: {
      // An empty list would give std::clamp an upper bound of -1, below its lower bound, which is
      // undefined.
      if (count == 0) return true;
      // With three items, Down from 2 gives 3 and is clamped back to 2; with nothing chosen, Down
      // and Up both land on 0.
      int next = key == kKeyDown ? from + 1 : (from < 0 ? 0 : from - 1);
      SetPopupHot(std::clamp(next, 0, count - 1));
      list_->EnsureVisible(popupHot_);
      gtk_widget_queue_draw(popup_);
      return true;
    }
    case kKeyReturn:
    case kKeyKpEnter: {
      // Copied first, because CloseDropDown resets popupHot_ to -1.
      int picked = popupHot_;
      CloseDropDown();
      if (picked >= 0) SelectItem(picked, true);
      return true;
    }
    case kKeyEscape:
      CloseDropDown();
      return true;
    default:
      return false;
  }
}

void Combo::OnKillFocus() {
  CloseDropDown();
  Box::OnKillFocus();
}

// The hit may lie deep inside an item, so the walk climbs to the list's direct child. A hit on the
// list itself climbs past it to null and gives -1.
int Combo::PopupItemAt(UiPoint point) const {
  Control* hit = list_->FindControlAt(point);
  while (hit && hit->GetParent() != list_.get()) hit = hit->GetParent();
  return hit ? list_->GetItemIndex(hit) : -1;
}

void Combo::SetPopupHot(int index) {
  if (index == popupHot_) return;
  if (Control* old = list_->GetItemAt(static_cast<size_t>(popupHot_))) {
    old->SetState(ControlState::Normal);
  }
  popupHot_ = index;
  if (Control* hot = list_->GetItemAt(static_cast<size_t>(index))) {
    hot->SetState(ControlState::Hot);
  }
  if (popup_) gtk_widget_queue_draw(popup_);
}

int Combo::OnPopupDraw(GtkWidget* widget, cairo_t* cr, void* self) {
  auto* combo = static_cast<Combo*>(self);
  const int w = UnscaleLengthByDpi(gtk_widget_get_allocated_width(widget));
  const int h = UnscaleLengthByDpi(gtk_widget_get_allocated_height(widget));
  if (GetDpiScale() != 100) cairo_scale(cr, GetDpiScale() / 100.0, GetDpiScale() / 100.0);
  // The size GTK allocated can differ from the one asked for once scaled and unscaled, so the list
  // is laid out again to match.
  if (combo->list_->GetPos().Width() != w || combo->list_->GetPos().Height() != h) {
    combo->list_->SetPos({0, 0, w, h});
  }
  combo->list_->Paint(cr, {0, 0, w, h});
  // The skin's items change only their text colour when hot; a band shows which is.
  if (Control* hot = combo->list_->GetItemAt(static_cast<size_t>(combo->popupHot_))) {
    const UiRect& r = hot->GetPos();
    cairo_set_source_rgba(cr, 0, 0, 0, 0.08);
    cairo_rectangle(cr, r.left, r.top, r.Width(), r.Height());
    cairo_fill(cr);
  }
  return TRUE;
}

int Combo::OnPopupButton(GtkWidget*, void* event, void* self) {
  auto* combo = static_cast<Combo*>(self);
  auto* e = static_cast<GdkEventButton*>(event);
  if (e->button != 1) return TRUE;
  int index = combo->PopupItemAt({UnscaleByDpi(e->x), UnscaleByDpi(e->y)});
  if (index >= 0) {
    combo->CloseDropDown();
    combo->SelectItem(index, true);
  }
  return TRUE;
}

// A point outside the items gives -1, which clears the highlight.
int Combo::OnPopupMotion(GtkWidget*, void* event, void* self) {
  auto* combo = static_cast<Combo*>(self);
  auto* e = static_cast<GdkEventMotion*>(event);
  combo->SetPopupHot(combo->PopupItemAt({UnscaleByDpi(e->x), UnscaleByDpi(e->y)}));
  return TRUE;
}

int Combo::OnPopupScroll(GtkWidget*, void* event, void* self) {
  auto* combo = static_cast<Combo*>(self);
  auto* e = static_cast<GdkEventScroll*>(event);
  // Only the list scrolls: the wheel over the drop-down never reaches the window under it.
  int steps = WheelSteps(e);
  if (steps && combo->list_->ScrollWheel(steps)) {
    // Scrolling puts another item under a resting pointer. The redraw below is still needed, since
    // SetPopupHot does nothing when the index stays the same.
    combo->SetPopupHot(combo->PopupItemAt({UnscaleByDpi(e->x), UnscaleByDpi(e->y)}));
    gtk_widget_queue_draw(combo->popup_);
  }
  return TRUE;
}

}  // namespace ui
