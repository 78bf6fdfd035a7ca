/*
 * Turns GTK signals into calls on a tree of controls and paints that tree into one drawing area.
 * Native callbacks convert positions to skin pixels and pass them to the Handle methods, which
 * find the control under the pointer and keep three shared pointers up to date: hot_, pushed_ and
 * focus_. Layout is lazy: Relayout only sets a flag, and the next paint or pointer event does the
 * work. Setup builds native and headless windows alike and enters them in a global list that is
 * searched by handle. Closing runs from Close through the main loop to FinishClose, which deletes
 * the object, so nothing may touch a window after that step.
 */
#include "Platform/ui/window.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <algorithm>

#include "Platform/ui/dpi.h"
#include "Platform/ui/key_codes.h"
#include "Platform/ui/label.h"

namespace ui {
namespace {

// The list is allocated once and never freed, so it can still be used by code that runs during
// static destruction.
std::vector<Window*>& WindowList() {
  static auto* list = new std::vector<Window*>;
  return *list;
}

std::function<void(Window*)>& TopWindowHook() {
  static auto* hook = new std::function<void(Window*)>;
  return *hook;
}

// Headless handles lie above every X id (X ids have 29 bits).
platform::NativeWindow NextHeadlessHandle() {
  static platform::NativeWindow next = 1ul << 40;
  return next++;
}

// Runs a closure once from the main loop unless the weak owner has gone.
void PostToMainLoop(std::weak_ptr<void> owner, std::function<void()> task) {
  // The weak owner is tested when the task runs, not when it is posted, so a task may safely
  // capture a raw pointer to an object that dies in between. The destroy notify frees the record
  // whether or not the task ran. G_PRIORITY_DEFAULT puts the task ahead of GTK's redraws, which
  // run at a lower priority.
  struct Posted {
    std::weak_ptr<void> owner;
    std::function<void()> task;
  };
  auto* posted = new Posted{std::move(owner), std::move(task)};
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<Posted*>(data);
        if (!p->owner.expired()) p->task();
        return G_SOURCE_REMOVE;
      },
      posted, [](gpointer data) { delete static_cast<Posted*>(data); });
}

// The innermost control that holds both (either may be the other); null when they share
// none.
const Control* CommonAncestor(const Control* a, const Control* b) {
  // Walks up from a and, for each step, up the whole chain of b, so the first match is the
  // innermost. For two buttons in one panel it gives the panel; for a panel and a button inside
  // it, the panel itself. A null argument gives null.
  for (const Control* x = a; x; x = x->GetParent()) {
    for (const Control* y = b; y; y = y->GetParent()) {
      if (x == y) return x;
    }
  }
  return nullptr;
}

// The pointer state of the control, then the event through the boxes it crossed.
void RaiseHover(Control* control, UiEventType type, const Control* shared) {
  // A disabled control hears neither the state call nor the event. When the pointer goes from a
  // panel to a button inside it, the panel is itself the shared ancestor: it gets OnMouseLeave,
  // but no event is sent, since the pointer has not left its area.
  if (!control->IsEnabled()) return;
  if (type == UiEventType::MouseEnter) {
    control->OnMouseEnter();
  } else {
    control->OnMouseLeave();
  }
  if (control == shared) return;
  EventArgs args;
  args.type = type;
  control->SendEventBelow(args, shared);
}

// A pointer position in the drawing area, in skin pixels.
UiPoint SkinPoint(double x, double y) {
  return {UnscaleByDpi(x), UnscaleByDpi(y)};
}

// Skin pixels to screen pixels: at a scale of 150, 400 by 300 becomes 600 by 450. GTK sizes need
// this form, while the tree and initSize_ stay in skin pixels.
UiSize ScreenSize(UiSize size) {
  return {ScaleByDpi(size.cx), ScaleByDpi(size.cy)};
}

}  // namespace

// The GTK signal handlers. They are nested in Window to reach its private members, and self is the
// Window given to g_signal_connect in Setup.
struct Window::Native {
  static gboolean OnDelete(GtkWidget*, GdkEvent*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // A window disabled behind a modal one ignores the window manager's close. TRUE stops GTK's
    // default answer, which would destroy the native window at once instead of going through
    // Close.
    if (w->enabled_) w->OnSysCommand(kSysCommandClose);
    return TRUE;
  }
  static void OnDestroy(GtkWidget*, gpointer self) {
    static_cast<Window*>(self)->OnNativeDestroyed();
  }
  static void OnRealize(GtkWidget* widget, gpointer self) {
    auto* w = static_cast<Window*>(self);
    GdkWindow* gdk = gtk_widget_get_window(widget);
    // Without an X11 window handle_ stays 0, so FindWindowByHandle cannot find this window and
    // windows it owns see no owner.
    if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
    w->handle_ = gdk_x11_window_get_xid(gdk);
    XClassHint hint;
    // XClassHint takes non-const pointers, hence the local copy of the name; Xlib has sent the
    // value on by the time the copy goes.
    std::string name = w->className_;
    hint.res_name = name.data();
    hint.res_class = name.data();
    XSetClassHint(GDK_WINDOW_XDISPLAY(gdk), w->handle_, &hint);
  }
  static gboolean OnDraw(GtkWidget*, cairo_t* cr, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // Wipes the surface to full transparency, since the tree blends over whatever is already
    // there. The save and restore keep the CLEAR operator from reaching the tree's own painting.
    if (w->translucent_) {
      cairo_save(cr);
      cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
      cairo_paint(cr);
      cairo_restore(cr);
    }
    // The tree paints in skin pixels; the window shows them at the display's scale.
    if (GetDpiScale() != 100) cairo_scale(cr, GetDpiScale() / 100.0, GetDpiScale() / 100.0);
    w->Paint(cr);
    return TRUE;
  }
  static void OnSizeAllocate(GtkWidget*, GdkRectangle*, gpointer self) {
    // Only marks the tree; the layout itself waits for the draw that follows the new allocation.
    static_cast<Window*>(self)->Relayout();
  }
  static gboolean OnMotion(GtkWidget*, GdkEventMotion* e, gpointer self) {
    static_cast<Window*>(self)->HandleMouseMove(SkinPoint(e->x, e->y));
    return TRUE;
  }
  static gboolean OnLeave(GtkWidget*, GdkEventCrossing* e, gpointer self) {
    // Crossings caused by a pointer grab or its release are skipped, because the pointer has not
    // really moved out of the area.
    if (e->mode == GDK_CROSSING_NORMAL) static_cast<Window*>(self)->HandleMouseLeave();
    return FALSE;
  }
  static gboolean OnPress(GtkWidget* widget, GdkEventButton* e, gpointer self) {
    auto* w = static_cast<Window*>(self);
    // GDK reports a double click as ordinary presses plus an extra GDK_2BUTTON_PRESS. Dropping the
    // extra one leaves the tree with one press for each release.
    if (e->type != GDK_BUTTON_PRESS || e->button != 1 || !w->enabled_) return TRUE;
    // Keys follow the pointer back from a web view to the tree.
    if (!gtk_widget_has_focus(widget)) gtk_widget_grab_focus(widget);
    const UiPoint p = SkinPoint(e->x, e->y);
    // From here the window manager owns the drag. The tree never sees the press, so pushed_ stays
    // null and a release that still arrives does nothing.
    if (w->IsCaptionPoint(p)) {
      gtk_window_begin_move_drag(GTK_WINDOW(gtk_widget_get_toplevel(widget)), e->button,
                                 static_cast<int>(e->x_root), static_cast<int>(e->y_root), e->time);
      return TRUE;
    }
    w->HandleButtonDown(p);
    return TRUE;
  }
  static gboolean OnRelease(GtkWidget*, GdkEventButton* e, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (e->button == 1 && w->enabled_) {
      w->HandleButtonUp(SkinPoint(e->x, e->y));
    }
    return TRUE;
  }
  static gboolean OnScrollEvent(GtkWidget*, GdkEventScroll* e, gpointer self) {
    auto* w = static_cast<Window*>(self);
    int dy = WheelSteps(e);
    if (dy && w->enabled_) w->HandleScroll(SkinPoint(e->x, e->y), dy);
    return TRUE;
  }
  static gboolean OnKey(GtkWidget* widget, GdkEventKey* e, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (!w->enabled_) return TRUE;
    // Keys of a native child (a web view) are its own.
    GtkWidget* focus = gtk_window_get_focus(GTK_WINDOW(widget));
    // FALSE lets GTK carry the key on to the focused native child. In the other cases TRUE ends
    // the handling here, so GTK's own bindings, such as moving the focus with Tab, do not act on
    // the tree.
    if (focus && focus != w->area_) return FALSE;
    // Keeps only the real modifiers; Caps Lock and Num Lock would otherwise show up in the value
    // passed to HandleKeyDown.
    unsigned mods = e->state & gtk_accelerator_get_default_mod_mask();
    if ((mods & GDK_CONTROL_MASK) && (e->keyval == GDK_KEY_v || e->keyval == GDK_KEY_V)) {
      GtkClipboard* clipboard = gtk_widget_get_clipboard(widget, GDK_SELECTION_CLIPBOARD);
      gchar* text = gtk_clipboard_wait_for_text(clipboard);
      if (text) {
        w->HandleChar(text);
        g_free(text);
      }
      return TRUE;
    }
    if (w->HandleKeyDown(static_cast<int>(e->keyval), mods)) return TRUE;
    gunichar c = gdk_keyval_to_unicode(e->keyval);
    // Shortcuts with Ctrl or Alt and control characters such as Backspace are not text. The zeroed
    // buffer supplies the terminator, which g_unichar_to_utf8 does not write: it needs at most 6
    // of the 8 bytes, and "é" fills two.
    if (c && !(mods & (GDK_CONTROL_MASK | GDK_MOD1_MASK)) && !g_unichar_iscntrl(c)) {
      char buffer[8] = {0};
      g_unichar_to_utf8(c, buffer);
      w->HandleChar(buffer);
    }
    return TRUE;
  }
  static gboolean OnFocusOut(GtkWidget*, GdkEventFocus*, gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (w->root_) w->root_->ClosePopups();
    return FALSE;
  }
  static gboolean OnTooltip(GtkWidget*, gint x, gint y, gboolean, GtkTooltip* tooltip,
                            gpointer self) {
    auto* w = static_cast<Window*>(self);
    if (!w->root_) return FALSE;
    Control* c = w->root_->FindControlAt(SkinPoint(x, y));
    // Climbs from the innermost control, so a child without a text shows its nearest ancestor's
    // tooltip.
    for (; c; c = c->GetParent()) {
      std::string text = c->GetToolTipText();
      if (!text.empty()) {
        gtk_tooltip_set_text(tooltip, text.c_str());
        return TRUE;
      }
    }
    return FALSE;
  }
  static gboolean OnAnimationTick(gpointer self) {
    auto* w = static_cast<Window*>(self);
    w->TickAnimations();
    if (!w->animations_.empty()) return G_SOURCE_CONTINUE;
    // The id must be cleared when the timer ends itself: AddAnimation starts a new timer only when
    // it is 0, and the destructor would otherwise remove a source that no longer exists.
    w->animationSource_ = 0;
    return G_SOURCE_REMOVE;
  }
};

int WheelSteps(const GdkEventScroll* event) {
  // Only the sign of a smooth delta counts: -0.2 and -3.0 both give -1, and a purely sideways move
  // gives 0.
  switch (event->direction) {
    case GDK_SCROLL_UP:
      return -1;
    case GDK_SCROLL_DOWN:
      return 1;
    case GDK_SCROLL_SMOOTH:
      return event->delta_y < 0 ? -1 : (event->delta_y > 0 ? 1 : 0);
    default:
      return 0;
  }
}

const std::vector<Window*>& GetWindowList() {
  return WindowList();
}

Window* FindWindowByHandle(platform::NativeWindow handle) {
  // 0 is the handle of a window that is not realized yet, so searching for it could return an
  // unrelated window.
  if (!handle) return nullptr;
  for (Window* w : WindowList()) {
    if (w->GetHandle() == handle) return w;
  }
  return nullptr;
}

void SetTopWindowHook(std::function<void(Window*)> hook) {
  TopWindowHook() = std::move(hook);
}

Window::Window() = default;

Window::~Window() {
  // The timer holds a raw pointer to this window and must stop first. The control pointers are
  // cleared before the tree goes, so that detaching controls find nothing left to walk.
  if (animationSource_) g_source_remove(animationSource_);
  animationSource_ = 0;
  hot_ = pushed_ = focus_ = nullptr;
  animations_.clear();
  nativeHosts_.clear();
  // The controls go before the members they detach themselves from.
  root_.reset();
  auto& list = WindowList();
  auto it = std::find(list.begin(), list.end(), this);
  if (it != list.end()) {
    // A window that failed for want of a display was never listed, so it goes without telling the
    // hook.
    list.erase(it);
    if (!list.empty() && TopWindowHook()) TopWindowHook()(list.back());
  }
}

bool Window::Create(Window* owner, const std::string& className, bool layered, const UiRect& rect) {
  return Setup(owner, className, rect, true, layered, false);
}

bool Window::CreatePopup(Window* owner, const std::string& className, bool layered) {
  return Setup(owner, className, {}, true, layered, true);
}

bool Window::CreateHeadless(Window* owner, const std::string& className, const UiRect& rect) {
  return Setup(owner, className, rect, false, false, false);
}

// Creates the widgets, or just a handle when headless, lists the window, then lets OnCreate build
// the content. Only after that are the visual, the size and the realization settled, because
// OnCreate may change the translucency and initSize_.
bool Window::Setup(Window* owner, const std::string& className, const UiRect& rect, bool native,
                   bool layered, bool popup) {
  if (created_) return false;
  // Set before anything can fail: Close does nothing on a window that was not created, and the
  // failure paths below rely on Close to free the object.
  created_ = true;
  className_ = className;
  popup_ = popup;
  // The owner is kept as a handle, not a pointer, so GetOwner gives null once the owner has left
  // the list.
  ownerHandle_ = owner ? owner->GetHandle() : 0;
  if (native && !gdk_display_get_default()) {
    Close();
    return false;
  }
  if (native) {
    native_ = gtk_window_new(popup ? GTK_WINDOW_POPUP : GTK_WINDOW_TOPLEVEL);
    gtk_window_set_decorated(GTK_WINDOW(native_), FALSE);
    if (popup) {
      // Not managed by the window manager (override-redirect): placed exactly, never
      // focused, in no task bar.
      gtk_window_set_type_hint(GTK_WINDOW(native_), GDK_WINDOW_TYPE_HINT_TOOLTIP);
      gtk_window_set_accept_focus(GTK_WINDOW(native_), FALSE);
      gtk_window_set_focus_on_map(GTK_WINDOW(native_), FALSE);
      gtk_window_set_skip_taskbar_hint(GTK_WINDOW(native_), TRUE);
      gtk_window_set_skip_pager_hint(GTK_WINDOW(native_), TRUE);
    }
    if (owner && owner->native_) {
      gtk_window_set_transient_for(GTK_WINDOW(native_), GTK_WINDOW(owner->native_));
    }
    translucent_ = translucent_ || layered;
    overlay_ = gtk_overlay_new();
    area_ = gtk_drawing_area_new();
    // The area must be able to hold the GTK focus: OnKey takes a focus on any other widget as a
    // sign that the key belongs to a native child.
    gtk_widget_set_can_focus(area_, TRUE);
    gtk_widget_set_has_tooltip(area_, TRUE);
    // A drawing area does not receive these events unless it asks for them.
    gtk_widget_add_events(area_, GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                                     GDK_POINTER_MOTION_MASK | GDK_LEAVE_NOTIFY_MASK |
                                     GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK);
    gtk_container_add(GTK_CONTAINER(overlay_), area_);
    gtk_container_add(GTK_CONTAINER(native_), overlay_);
    g_signal_connect(native_, "delete-event", G_CALLBACK(&Native::OnDelete), this);
    g_signal_connect(native_, "destroy", G_CALLBACK(&Native::OnDestroy), this);
    g_signal_connect(native_, "realize", G_CALLBACK(&Native::OnRealize), this);
    g_signal_connect(native_, "key-press-event", G_CALLBACK(&Native::OnKey), this);
    g_signal_connect(native_, "focus-out-event", G_CALLBACK(&Native::OnFocusOut), this);
    g_signal_connect(area_, "draw", G_CALLBACK(&Native::OnDraw), this);
    g_signal_connect(area_, "size-allocate", G_CALLBACK(&Native::OnSizeAllocate), this);
    g_signal_connect(area_, "motion-notify-event", G_CALLBACK(&Native::OnMotion), this);
    g_signal_connect(area_, "leave-notify-event", G_CALLBACK(&Native::OnLeave), this);
    g_signal_connect(area_, "button-press-event", G_CALLBACK(&Native::OnPress), this);
    g_signal_connect(area_, "button-release-event", G_CALLBACK(&Native::OnRelease), this);
    g_signal_connect(area_, "scroll-event", G_CALLBACK(&Native::OnScrollEvent), this);
    g_signal_connect(area_, "query-tooltip", G_CALLBACK(&Native::OnTooltip), this);
  } else {
    handle_ = NextHeadlessHandle();
  }
  // Listed before OnCreate runs. A native window still has handle 0 here and while its content is
  // built, since the X id comes with gtk_widget_realize below; a headless one already has its own.
  WindowList().push_back(this);
  if (TopWindowHook()) TopWindowHook()(this);
  if (native_) {
    // The skin may ask for translucency, so the visual is chosen before realizing.
    if (!OnCreate()) {
      Close();
      return false;
    }
    RefreshTitle();
    if (translucent_) {
      GdkScreen* screen = gtk_widget_get_screen(native_);
      if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) {
        gtk_widget_set_visual(native_, visual);
      }
      gtk_widget_set_app_paintable(native_, TRUE);
    }
    UiSize size = initSize_;
    // A given rectangle wins over the size the skin set in OnCreate. Its width and height are skin
    // pixels and get scaled, while left and top are screen pixels and are used as they are.
    if (!rect.IsEmpty()) size = {rect.Width(), rect.Height()};
    initSize_ = size;
    const UiSize screen = ScreenSize(size);
    gtk_window_set_default_size(GTK_WINDOW(native_), screen.cx, screen.cy);
    gtk_widget_set_size_request(area_, 1, 1);
    if (!rect.IsEmpty()) gtk_window_move(GTK_WINDOW(native_), rect.left, rect.top);
    // Creates the X window without showing it, so OnRealize sets the handle and it is valid when
    // Create returns.
    gtk_widget_realize(native_);
    return true;
  }
  if (!OnCreate()) {
    Close();
    return false;
  }
  if (!rect.IsEmpty()) initSize_ = {rect.Width(), rect.Height()};
  Layout();
  return true;
}

Window* Window::GetOwner() const {
  return FindWindowByHandle(ownerHandle_);
}

void Window::CenterWindow() {
  if (!native_) return;
  // The scaled skin size is only a starting value; GTK's answer replaces it.
  int w = ScaleByDpi(initSize_.cx);
  int h = ScaleByDpi(initSize_.cy);
  gtk_window_get_size(GTK_WINDOW(native_), &w, &h);
  GdkRectangle area{0, 0, 0, 0};
  Window* owner = GetOwner();
  if (owner && owner->native_ && gtk_widget_get_visible(owner->native_)) {
    int x = 0;
    int y = 0;
    int ow = 0;
    int oh = 0;
    gtk_window_get_position(GTK_WINDOW(owner->native_), &x, &y);
    gtk_window_get_size(GTK_WINDOW(owner->native_), &ow, &oh);
    area = {x, y, ow, oh};
  } else {
    GdkDisplay* display = gtk_widget_get_display(native_);
    GdkMonitor* monitor = gdk_display_get_primary_monitor(display);
    if (!monitor) monitor = gdk_display_get_monitor(display, 0);
    if (monitor) gdk_monitor_get_workarea(monitor, &area);
  }
  // With an owner at 100,50 of 800 by 600 and a window of 400 by 300, the top left becomes 100 +
  // 200 = 300 and 50 + 150 = 200. A window larger than the area gets a negative offset and sticks
  // out evenly on both sides.
  gtk_window_move(GTK_WINDOW(native_), area.x + (area.width - w) / 2,
                  area.y + (area.height - h) / 2);
}

void Window::ShowWindow(bool show, bool takeFocus) {
  if (!native_) return;
  if (!show) {
    gtk_widget_hide(native_);
    return;
  }
  if (popup_) takeFocus = false;
  gtk_window_set_focus_on_map(GTK_WINDOW(native_), takeFocus);
  gtk_widget_show_all(native_);
  // gtk_widget_show_all also shows native children whose controls are hidden, so each host has to
  // sync its child again afterwards.
  for (Control* host : nativeHosts_) host->SyncNative();
  if (takeFocus) {
    gtk_window_present(GTK_WINDOW(native_));
    gtk_widget_grab_focus(area_);
  }
}

bool Window::IsWindowVisible() const {
  return native_ && gtk_widget_get_visible(native_);
}

void Window::Minimize() {
  if (native_) gtk_window_iconify(GTK_WINDOW(native_));
}

void Window::Restore() {
  if (native_) {
    gtk_window_deiconify(GTK_WINDOW(native_));
    // Also shows a window that was hidden rather than minimized.
    gtk_widget_show(native_);
  }
}

bool Window::IsMinimized() const {
  // Before realization there is no GdkWindow to ask for its state.
  if (!native_ || !gtk_widget_get_window(native_)) return false;
  return (gdk_window_get_state(gtk_widget_get_window(native_)) & GDK_WINDOW_STATE_ICONIFIED) != 0;
}

void Window::ActivateWindow() {
  // Presenting a hidden window would show it: a launcher hidden behind the game stays so.
  if (native_ && gtk_widget_get_visible(native_)) gtk_window_present(GTK_WINDOW(native_));
}

void Window::BringToFront() {
  if (!native_ || !gtk_widget_get_visible(native_)) return;
  PresentNow(native_);
  gtk_widget_grab_focus(area_);
}

void PresentNow(GtkWidget* window) {
  if (!GTK_IS_WINDOW(window) || !gtk_widget_get_visible(window)) return;
  GdkWindow* gdk = gtk_widget_get_window(window);
  if (gdk && GDK_IS_X11_WINDOW(gdk)) {
    // Reading the server's time costs a round trip to the X server, so this suits a deliberate
    // request to show the window rather than routine activation.
    gtk_window_present_with_time(GTK_WINDOW(window), gdk_x11_get_server_time(gdk));
  } else {
    gtk_window_present(GTK_WINDOW(window));
  }
}

void Window::EnableWindow(bool enable) {
  enabled_ = enable;
  if (native_) gtk_widget_set_sensitive(native_, enable);
  // Input handlers ignore a disabled window, so a press under way would never get its release; it
  // is dropped here and its control set back to Normal. focus_ is kept, so typing goes on in the
  // same control once the window is enabled.
  if (!enable) {
    SetHot(nullptr);
    if (pushed_) pushed_->SetState(ControlState::Normal);
    pushed_ = nullptr;
  }
}

UiRect Window::GetWindowRect() const {
  if (!native_) {
    const UiSize screen = ScreenSize(initSize_);
    // The sums are made in 64 bits, so an origin near the largest int does not overflow before the
    // result is clamped.
    return ClampedRect(headlessOrigin_.x, headlessOrigin_.y, int64_t{headlessOrigin_.x} + screen.cx,
                       int64_t{headlessOrigin_.y} + screen.cy);
  }
  int x = 0;
  int y = 0;
  int w = 0;
  int h = 0;
  gtk_window_get_position(GTK_WINDOW(native_), &x, &y);
  gtk_window_get_size(GTK_WINDOW(native_), &w, &h);
  return {x, y, x + w, y + h};
}

void Window::MoveWindow(int x, int y) {
  // Recorded for native windows too, though GetWindowRect reads it only for headless ones.
  headlessOrigin_ = {x, y};
  if (native_) gtk_window_move(GTK_WINDOW(native_), x, y);
}

void Window::ResizeWindow(UiSize size) {
  // Clamped before scaling, so a size of 0 or less becomes 1. GetClientSize falls back on
  // initSize_ until the area is realized, so it has to be updated even without a native window.
  size = {std::clamp(size.cx, 1, kMaxSkinValue), std::clamp(size.cy, 1, kMaxSkinValue)};
  initSize_ = size;
  if (native_) {
    const UiSize screen = ScreenSize(size);
    gtk_window_resize(GTK_WINDOW(native_), screen.cx, screen.cy);
  }
  Relayout();
}

std::string Window::GetWindowTitle() const {
  // The control must really be a Label: another type under this name counts as missing, and the
  // owner's title is used.
  if (auto* label = FindControl<Label>("wnd_title")) {
    std::string text = label->GetText();
    if (!text.empty()) return text;
  }
  const Window* owner = GetOwner();
  return owner && owner != this ? owner->GetWindowTitle() : std::string();
}

void Window::RefreshTitle() {
  std::string title = GetWindowTitle();
  // Called at every layout, so the comparison spares the window manager a title update each time.
  if (title == title_) return;
  title_ = std::move(title);
  if (native_) gtk_window_set_title(GTK_WINDOW(native_), title_.c_str());
}

bool Window::SetIcon(const std::string& png) {
  ImagePtr icon = DecodeImage(png);
  if (icon && native_) gtk_window_set_icon(GTK_WINDOW(native_), icon.get());
  return icon != nullptr;
}

void Window::ShowModalFake() {
  Window* owner = GetOwner();
  // Only the window that did the disabling enables the owner again. A second dialog on the same
  // owner finds it disabled already, leaves disabledOwner_ false, and its closing does not free
  // the owner while the first is still open.
  if (owner && owner->IsWindowEnabled()) {
    owner->EnableWindow(false);
    disabledOwner_ = true;
  }
  CenterWindow();
  ShowWindow(true, true);
}

void Window::Close(int code) {
  // The first call wins: later ones change neither the code nor the schedule.
  if (closing_ || !created_) return;
  closing_ = true;
  closeCode_ = code;
  // Deferred, because Close is often called from inside a control's event handler, which would
  // otherwise return into a deleted tree. native_ is read when the task runs. Destroying it emits
  // "destroy", which leads through OnNativeDestroyed to the delete, so nothing may follow that
  // call here.
  PostToMainLoop(GetWeakFlag(), [this] {
    if (native_) {
      gtk_widget_destroy(native_);
    } else {
      FinishClose();
    }
  });
}

void Window::OnNativeDestroyed() {
  if (destroyed_) return;
  // Native children die with the window; the tree must not touch them any more.
  g_signal_handlers_disconnect_by_data(native_, this);
  if (area_) g_signal_handlers_disconnect_by_data(area_, this);
  native_ = nullptr;
  overlay_ = nullptr;
  area_ = nullptr;
  FinishClose();
}

void Window::FinishClose() {
  if (destroyed_) return;
  destroyed_ = true;
  // The owner is enabled before it is activated, and before OnDestroyed, so a form's handler
  // already finds it usable.
  if (disabledOwner_) {
    disabledOwner_ = false;
    Window* owner = GetOwner();
    if (owner && !owner->IsWindowEnabled()) {
      owner->EnableWindow(true);
      owner->ActivateWindow();
    }
  }
  OnDestroyed();
  delete this;
}

bool Window::OnSysCommand(int command) {
  if (command != kSysCommandClose) return false;
  Close(0);
  return true;
}

bool Window::OnKeyDown(int, unsigned) {
  return false;
}

void Window::AttachRoot(std::unique_ptr<Box> root) {
  // The old tree is detached while its controls still exist, and the pointers into it are cleared
  // before the assignment frees it. The new root is stored before SetWindow, so controls that look
  // up others by name through the window can find them. A null root leaves the window empty.
  if (root_) root_->SetWindow(nullptr, nullptr);
  hot_ = pushed_ = focus_ = nullptr;
  root_ = std::move(root);
  if (root_) root_->SetWindow(this, nullptr);
  Relayout();
}

UiSize Window::GetClientSize() const {
  // Until the area is realized it has no useful allocation, so the planned size stands in; a
  // headless window always uses that one.
  if (area_ && gtk_widget_get_realized(area_)) {
    return {UnscaleLengthByDpi(gtk_widget_get_allocated_width(area_)),
            UnscaleLengthByDpi(gtk_widget_get_allocated_height(area_))};
  }
  return initSize_;
}

void Window::Relayout() {
  // Any number of calls before the next paint cost one layout. Headless windows have no paint of
  // their own, so there the pointer handlers or a direct call to Layout pick up the flag.
  needsLayout_ = true;
  if (area_) gtk_widget_queue_draw(area_);
}

void Window::Invalidate() {
  if (area_) gtk_widget_queue_draw(area_);
}

void Window::Layout() {
  // Cleared first, so a Relayout asked for during this pass is kept for the next one.
  needsLayout_ = false;
  if (!root_) return;
  RefreshTitle();
  UiSize size = GetClientSize();
  root_->SetPos({0, 0, size.cx, size.cy});
  // Hosts come after SetPos, because native children are placed at the rectangles it has just set.
  for (Control* host : nativeHosts_) host->SyncNative();
}

void Window::Paint(cairo_t* cr) {
  if (needsLayout_) Layout();
  if (!root_) return;
  UiSize size = GetClientSize();
  root_->Paint(cr, {0, 0, size.cx, size.cy});
}

void Window::SetFocusControl(Control* control) {
  if (control == focus_) return;
  Control* old = focus_;
  // focus_ changes before the old control is told, so its OnKillFocus sees the new state when it
  // asks for the focus. The new control gets no call, only the repaint.
  focus_ = control;
  if (old) old->OnKillFocus();
  Invalidate();
}

void Window::KillFocus() {
  SetFocusControl(nullptr);
}

void Window::ForgetControl(Control* control) {
  // True for the control itself and all its descendants, so hiding a panel also drops a hovered or
  // focused button inside it. The controls are not notified; the references simply go.
  auto inside = [control](Control* c) {
    for (; c; c = c->GetParent()) {
      if (c == control) return true;
    }
    return false;
  };
  if (inside(hot_)) hot_ = nullptr;
  if (inside(pushed_)) pushed_ = nullptr;
  if (inside(focus_)) focus_ = nullptr;
  std::erase_if(animations_, inside);
}

void Window::DetachControl(Control* control) {
  ForgetControl(control);
  // Unlike the references above, this removes the control alone: native hosts further down stay
  // listed until they are detached themselves.
  std::erase_if(nativeHosts_, [control](Control* c) { return c == control; });
}

void Window::AddAnimation(Control* control) {
  if (std::find(animations_.begin(), animations_.end(), control) == animations_.end()) {
    animations_.push_back(control);
  }
  // One timer serves all animated controls, about 60 steps a second. A headless window records the
  // control but starts no timer.
  if (!animationSource_ && native_) {
    animationSource_ = g_timeout_add(16, &Native::OnAnimationTick, this);
  }
}

void Window::AddNativeHost(Control* control) {
  if (std::find(nativeHosts_.begin(), nativeHosts_.end(), control) == nativeHosts_.end()) {
    nativeHosts_.push_back(control);
  }
}

void Window::TickAnimations() {
  std::vector<Control*> running = animations_;
  animations_.clear();
  for (Control* c : running) {
    // A control freed by an earlier step was forgotten and is no longer in the copy's list.
    if (c->StepAnimation()) animations_.push_back(c);
  }
  Invalidate();
}

void Window::SetHot(Control* control) {
  if (control == hot_) return;
  Control* old = hot_;
  hot_ = control;
  CursorType cursor = control ? control->GetCursor() : CursorType::Arrow;
  if (area_ && gtk_widget_get_window(area_) && cursor != cursor_) {
    cursor_ = cursor;
    GdkDisplay* display = gtk_widget_get_display(area_);
    // A null shape gives the area its parent's cursor, normally the arrow. GDK keeps its own
    // reference, so ours is released.
    GdkCursor* shape = cursor == CursorType::Hand    ? gdk_cursor_new_from_name(display, "pointer")
                       : cursor == CursorType::IBeam ? gdk_cursor_new_from_name(display, "text")
                                                     : nullptr;
    gdk_window_set_cursor(gtk_widget_get_window(area_), shape);
    if (shape) g_object_unref(shape);
  }
  EventDispatchScope scope;
  // Boxes that hold both the old and the new control keep the pointer: they hear neither.
  const Control* shared = CommonAncestor(old, control);
  if (old) RaiseHover(old, UiEventType::MouseLeave, shared);
  // Reads hot_ again instead of using the argument, as the leave handlers may have replaced or
  // forgotten the control.
  if (hot_) RaiseHover(hot_, UiEventType::MouseEnter, shared);
}

void Window::HandleMouseMove(UiPoint point) {
  if (!root_ || !enabled_) return;
  if (needsLayout_) Layout();
  // A pressed control captures the pointer: it gets the moves even outside its rectangle, and the
  // hover stays frozen until the release.
  if (pushed_) {
    pushed_->OnMouseMove(point);
    return;
  }
  Control* hit = root_->FindControlAt(point);
  SetHot(hit && hit->IsEnabled() ? hit : nullptr);
}

void Window::HandleMouseLeave() {
  // A press may be dragged out of the window; HandleButtonUp settles the hover afterwards.
  if (!pushed_) SetHot(nullptr);
}

void Window::HandleButtonDown(UiPoint point) {
  if (!root_ || !enabled_) return;
  if (needsLayout_) Layout();
  EventDispatchScope scope;
  Control* hit = root_->FindControlAt(point);
  if (!hit || !hit->IsEnabled()) {
    SetFocusControl(nullptr);
    return;
  }
  SetHot(hit);
  // The hover handlers run first and may hide or disable the control, which clears hot_; the press
  // is then abandoned.
  if (hot_ != hit) return;
  // A control that toggles a popup is left to deal with it, since a popup closed here would
  // already look shut to the toggle.
  if (!hit->TogglesPopup()) root_->ClosePopups();
  pushed_ = hit;
  if (hit->WantsFocus()) {
    SetFocusControl(hit);
  } else if (focus_ && focus_ != hit) {
    SetFocusControl(nullptr);
  }
  // Taking the focus from another control runs its OnKillFocus, which may have dropped the press.
  if (pushed_) pushed_->OnButtonDown(point);
}

void Window::HandleButtonUp(UiPoint point) {
  if (!pushed_) return;
  if (needsLayout_) Layout();
  EventDispatchScope scope;
  Control* target = pushed_;
  // Cleared before the control acts on the click, so a handler that disables the window or opens a
  // dialog finds no press under way.
  pushed_ = nullptr;
  // A release elsewhere, or over a control hidden meanwhile, is still delivered but with inside
  // false.
  bool inside = target->GetPos().Contains(point) && target->IsVisibleInTree();
  target->OnButtonUp(point, inside);
  // The hover was frozen during the press, so it is worked out again for the release point.
  if (root_) HandleMouseMove(point);
}

void Window::HandleScroll(UiPoint point, int dy) {
  if (!root_) return;
  if (needsLayout_) Layout();
  EventDispatchScope scope;
  if (Control* hit = root_->FindControlAt(point)) hit->OnScroll(dy);
}

bool Window::HandleKeyDown(int key, unsigned modifiers) {
  if (!enabled_) return false;
  EventDispatchScope scope;
  auto weak = GetWeakFlag();
  // The window's own OnKeyDown comes first; the focused control sees only keys it declines.
  if (OnKeyDown(key, modifiers)) return true;
  // The handler may have ended the window. Answering true also makes OnKey stop before it uses the
  // window again.
  if (weak.expired()) return true;
  if (focus_ && focus_->IsKeyboardEnabled() && focus_->OnKeyDown(key, modifiers)) return true;
  return false;
}

void Window::HandleChar(const std::string& utf8) {
  if (!enabled_) return;
  EventDispatchScope scope;
  if (focus_ && focus_->IsKeyboardEnabled()) focus_->OnChar(utf8);
}

bool Window::IsCaptionPoint(UiPoint point) const {
  if (caption_.bottom <= 0 || !root_) return false;
  UiSize size = GetClientSize();
  // Left and right are insets, top and bottom are distances from the window's top. With a client
  // width of 400 and a caption of {10, 0, 50, 30}, the band runs from x 10 to 350 and y 0 to 30.
  UiRect band{caption_.left, caption_.top, size.cx - caption_.right, caption_.bottom};
  if (!band.Contains(point)) return false;
  Control* hit = root_->FindControlAt(point);
  // An interactive ancestor is enough to refuse the drag, so a plain label inside a button still
  // belongs to the button.
  for (Control* c = hit; c; c = c->GetParent()) {
    if (c->IsInteractive()) return false;
  }
  return true;
}

}  // namespace ui
