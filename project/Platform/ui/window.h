// A kit window: one undecorated GTK window (RGBA when translucent) whose control tree paints
// itself into a drawing area; native children (web views) sit in an overlay above it. A
// window can also be created headless: the same tree, layout and events without a display.
//
// Lifetime: a window is made with new and handed to the kit at once by Create or
// CreateHeadless; from that call on the kit owns it, whether the creation succeeds or not.
// It ends in one way only: Close (to which the window manager's close, a failed creation and
// the destruction of its native window lead too) lets the main loop destroy the native
// window, run OnDestroyed and delete the object. Nobody else deletes a window, so its
// destructor is not public; a pointer to it stays valid until that step of the main loop,
// and closures bound to it weakly are skipped afterwards.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Platform/base/weak_callback.h"
#include "Platform/system/x11_bridge.h"
#include "Platform/ui/box.h"

struct _GtkWidget;
struct _GdkEventScroll;
struct _cairo;

namespace ui {

class Window : public platform::SupportWeakCallback {
 public:
  Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Creates the native window (owned by the owner, if any, and transient for it), with
  // WM_CLASS res_class = className; layered asks for per-pixel alpha. An empty rectangle
  // keeps the skin's size. False when there is no display or the content could not be built:
  // the window is then closing already. A second call does nothing and answers false.
  bool Create(Window* owner, const std::string& className, bool layered, const UiRect& rect = {});
  // The same as a pop-up (a hover panel): it never takes the focus, stays out of the task bar
  // and out of the window manager's placement, and sits where MoveWindow puts it on the
  // screen.
  bool CreatePopup(Window* owner, const std::string& className, bool layered);
  // The same tree without a native window, for tests of a form's logic; the window joins the
  // window list with a handle of its own that no X window can have.
  bool CreateHeadless(Window* owner, const std::string& className, const UiRect& rect = {});
  bool IsNative() const { return native_ != nullptr; }
  bool IsPopup() const { return popup_; }
  platform::NativeWindow GetHandle() const { return handle_; }
  _GtkWidget* GetNativeWindow() const { return native_; }
  _GtkWidget* GetOverlay() const { return overlay_; }
  // The owner given at creation while it still exists.
  Window* GetOwner() const;
  const std::string& GetClassName() const { return className_; }

  // Centres over the owner, or on the monitor's work area without one.
  void CenterWindow();
  void ShowWindow(bool show = true, bool takeFocus = true);
  bool IsWindowVisible() const;
  void Minimize();
  void Restore();
  bool IsMinimized() const;
  // Raises and focuses the window while it is shown; a hidden window stays hidden.
  void ActivateWindow();
  // The same for a show the player asked for (the tray, a second start): stamped with the X
  // server's time now, so that no earlier focus change (another program's, or the second
  // start's own on the way) outranks it.
  void BringToFront();
  void EnableWindow(bool enable);
  bool IsWindowEnabled() const { return enabled_; }
  // Window rectangle on the screen, in screen pixels (the skin's size at the DPI scale). A
  // headless window tells what MoveWindow and ResizeWindow gave it.
  UiRect GetWindowRect() const;
  // Moves the window's top left to the screen point.
  void MoveWindow(int x, int y);
  // Gives the window a new size in skin pixels (a dialog that grows with its text); the tree
  // follows.
  void ResizeWindow(UiSize size);
  // The title the task bar and the window switcher show: by default the text of the skin's
  // "wnd_title" label, else the owner's title. Forms with another title say so; it follows
  // the language, since it is taken again at every layout.
  virtual std::string GetWindowTitle() const;
  // The window's icon from PNG bytes; false when they do not decode.
  bool SetIcon(const std::string& png);

  // Disables the owner, centres over it and shows the window; the owner is enabled again
  // when this window goes, unless a form did that already.
  void ShowModalFake();
  // Posts the close: the window is destroyed from the main loop, OnDestroyed runs, then the
  // object is freed.
  virtual void Close(int code = 0);
  bool IsClosing() const { return closing_; }
  int GetCloseCode() const { return closeCode_; }

  // The system close command (the window manager's close) and keys nobody used; forms
  // override them. The default close command closes the window.
  virtual bool OnSysCommand(int command);
  virtual bool OnKeyDown(int key, unsigned modifiers);
  // The native window is gone (or a headless one closed); the controls still exist.
  virtual void OnDestroyed() {}

  void AttachRoot(std::unique_ptr<Box> root);
  Box* GetRoot() const { return root_.get(); }
  template <typename T = Control>
  T* FindControl(const std::string& name) const {
    return root_ ? dynamic_cast<T*>(root_->FindByName(name)) : nullptr;
  }
  void SetInitSize(UiSize size) { initSize_ = size; }
  UiSize GetInitSize() const { return initSize_; }
  // The band (left inset, top inset, right inset, height) in which a press drags the window.
  void SetCaption(const UiRect& caption) { caption_ = caption; }
  void SetTranslucent(bool on) { translucent_ = on; }
  // The folder relative image paths of this window's controls start from.
  virtual std::string GetSkinFolderForImages() const { return {}; }
  // In skin pixels, as the tree is laid out.
  UiSize GetClientSize() const;

  // Marks the tree for a new layout and repaint; Layout does it now.
  void Relayout();
  void Invalidate();
  void Layout();
  // Paints the whole tree into a context whose origin is the window's top left, in skin
  // pixels (the native window scales the context for the display first).
  void Paint(_cairo* cr);

  Control* GetFocus() const { return focus_; }
  void SetFocusControl(Control* control);
  void KillFocus();
  // Drops the hover, press, focus and animation references to a control (and its children)
  // that hides or is disabled.
  void ForgetControl(Control* control);
  // The same for a control that leaves the tree or is destroyed, native children included.
  void DetachControl(Control* control);
  void AddAnimation(Control* control);
  // A control that keeps a native child in the overlay, told after each layout.
  void AddNativeHost(Control* control);

  // Input, in window coordinates (skin pixels); the native handlers call these, and so may
  // tests.
  void HandleMouseMove(UiPoint point);
  void HandleMouseLeave();
  void HandleButtonDown(UiPoint point);
  void HandleButtonUp(UiPoint point);
  void HandleScroll(UiPoint point, int dy);
  bool HandleKeyDown(int key, unsigned modifiers);
  void HandleChar(const std::string& utf8);
  // Whether a press at the point would start a window drag.
  bool IsCaptionPoint(UiPoint point) const;

 protected:
  virtual ~Window();
  // Builds the content once the window exists (before it is shown); false fails Create.
  virtual bool OnCreate() { return true; }

 private:
  struct Native;
  bool Setup(Window* owner, const std::string& className, const UiRect& rect, bool native,
             bool layered, bool popup);
  void OnNativeDestroyed();
  void FinishClose();
  void TickAnimations();
  void SetHot(Control* control);
  void RefreshTitle();

  std::string className_;
  std::string title_;
  platform::NativeWindow handle_ = 0;
  platform::NativeWindow ownerHandle_ = 0;
  bool created_ = false;
  bool closing_ = false;
  bool destroyed_ = false;
  int closeCode_ = 0;
  bool enabled_ = true;
  bool disabledOwner_ = false;
  bool translucent_ = false;
  bool popup_ = false;
  UiPoint headlessOrigin_;
  bool needsLayout_ = true;
  UiSize initSize_{400, 300};
  UiRect caption_;
  std::unique_ptr<Box> root_;
  Control* hot_ = nullptr;
  Control* pushed_ = nullptr;
  Control* focus_ = nullptr;
  CursorType cursor_ = CursorType::Arrow;
  std::vector<Control*> animations_;
  std::vector<Control*> nativeHosts_;
  unsigned animationSource_ = 0;
  _GtkWidget* native_ = nullptr;
  _GtkWidget* overlay_ = nullptr;
  _GtkWidget* area_ = nullptr;
};

// A native wheel event as steps of the kit's scrolling: -1 up, 1 down, 0 sideways.
int WheelSteps(const _GdkEventScroll* event);

// Every created window, in the order of creation.
const std::vector<Window*>& GetWindowList();
Window* FindWindowByHandle(platform::NativeWindow handle);
// Raises and focuses a shown GTK window (one the kit did not make, such as a chooser) as
// Window::BringToFront does.
void PresentNow(_GtkWidget* window);
// Told of a new window while it is being created (before its skin is built), and after a
// window went of the window that is then last in the list, when one remains.
void SetTopWindowHook(std::function<void(Window*)> hook);

}  // namespace ui
