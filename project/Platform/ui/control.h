// The base of every element of a window's tree: position and size rules, visibility with
// fading, enabled state, focus, tooltip, background colour and images, per-state images,
// attributes from skin XML and style classes, and events that bubble to the parents.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "Platform/base/weak_callback.h"
#include "Platform/ui/skin_resources.h"
#include "Platform/ui/ui_event.h"
#include "Platform/ui/ui_types.h"

struct _cairo;

namespace ui {

class Box;
class Window;

enum class ControlState { Normal = 0, Hot = 1, Pushed = 2, Disabled = 3 };

// The pointer's shape over a control.
enum class CursorType { Arrow, Hand, IBeam };

// One image of a control: the skin's description and, once resolved, the bitmap.
struct Image {
  // "file.png" or "file='file.png' fade='80' dest='l,t,r,b'".
  void SetSource(const std::string& source);
  bool IsEmpty() const { return file.empty(); }

  std::string source;
  std::string file;
  int fade = 255;
  // Where the image goes, relative to the control's top left; without one it fills the
  // control.
  std::optional<UiRect> dest;
  ImagePtr bitmap;
  bool tried = false;
};

class Control : public platform::SupportWeakCallback {
 public:
  Control();
  virtual ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // The skin element name of the class ("Control", "Button", ...).
  virtual std::string GetType() const { return "Control"; }

  const std::string& GetName() const { return name_; }
  void SetName(const std::string& name) { name_ = name; }
  const std::string& GetDataID() const { return dataId_; }
  void SetDataID(const std::string& id) { dataId_ = id; }
  Window* GetWindow() const { return window_; }
  Box* GetParent() const { return parent_; }
  // Called by containers when the control joins or leaves a tree.
  virtual void SetWindow(Window* window, Box* parent);

  // The attribute dispatcher of the skin builder and of style classes.
  virtual void SetAttribute(const std::string& name, const std::string& value);
  void ApplyAttributeList(const std::string& list);
  // Applies each named class of global.xml (blank-separated) through SetAttribute.
  void ApplyStyleClasses(const std::string& classes);
  // Attributes that only a hook of the program understands, kept for it.
  void SetExtraAttribute(const std::string& name, const std::string& value);
  std::string GetExtraAttribute(const std::string& name) const;

  // Size rules: a fixed count, kSizeAuto or kSizeStretch.
  int GetFixedWidth() const { return width_; }
  int GetFixedHeight() const { return height_; }
  void SetFixedWidth(int width);
  void SetFixedHeight(int height);
  const UiRect& GetMargin() const { return margin_; }
  void SetMargin(const UiRect& margin);
  HorAlign GetHorAlign() const { return halign_; }
  VerAlign GetVerAlign() const { return valign_; }
  void SetHorAlign(HorAlign a) { halign_ = a; }
  void SetVerAlign(VerAlign a) { valign_ = a; }
  // The size the control wants inside the given space: fixed numbers as they are, "auto" from
  // the content, "stretch" as kSizeStretch.
  virtual UiSize EstimateSize(UiSize available);
  // The size of the content alone, for "auto".
  virtual UiSize EstimateContent(UiSize available);
  virtual void SetPos(const UiRect& rect);
  const UiRect& GetPos() const { return pos_; }
  // Asks the window for a new layout and a repaint.
  void Relayout();
  void Invalidate();

  // Visibility: IsVisible tells the state asked for; an animated change fades the control in
  // or out when it has "fadevisible" (a fade-out keeps it drawn until the fade ends).
  bool IsVisible() const { return visible_; }
  virtual void SetVisible(bool visible);
  void SetVisibleAnimated(bool visible);
  void SetFadeVisible(bool on) { fadeVisible_ = on; }
  // Takes part in layout and painting (visible, or fading out).
  bool IsShown() const { return visible_ || fadeAlpha_ > 0; }
  // Visible itself and every parent visible.
  bool IsVisibleInTree() const;
  int GetFadeAlpha() const { return fadeAlpha_; }
  bool IsEnabled() const { return enabled_; }
  virtual void SetEnabled(bool enabled);
  bool IsMouseEnabled() const { return mouseEnabled_; }
  void SetMouseEnabled(bool on) { mouseEnabled_ = on; }
  bool IsKeyboardEnabled() const { return keyboardEnabled_; }
  void SetKeyboardEnabled(bool on) { keyboardEnabled_ = on; }
  bool IsFocused() const;
  void SetFocus();
  // Takes part in the window's focus (edits, buttons).
  virtual bool WantsFocus() const { return false; }
  CursorType GetCursor() const { return cursor_; }
  void SetCursor(CursorType cursor) { cursor_ = cursor; }

  void SetToolTipText(const std::string& text) { tooltipText_ = text; }
  void SetToolTipTextKey(const std::string& key) { tooltipKey_ = key; }
  // The literal tooltip, else the language text of its key.
  std::string GetToolTipText() const;

  void SetBkColor(const std::string& color);
  const std::string& GetBkColor() const { return bkColor_; }
  void SetBkImage(const std::string& source);
  std::string GetBkImage() const { return bkImage_.source; }
  void SetStateImage(ControlState state, const std::string& source);
  std::string GetStateImage(ControlState state) const;
  ControlState GetState() const { return state_; }
  virtual void SetState(ControlState state);
  // Hot images fade in and out instead of switching at once.
  void SetFadeHot(bool on) { fadeHot_ = on; }
  void SetBorder(int size, const std::string& color);

  // Resolves an image of this control to a file (resource path, window's skin folder, the
  // program's image hook) and attaches the bitmap from the image cache.
  void LoadImage(Image& image);
  // Forgets the bitmaps so they are resolved again at the next paint.
  virtual void DropImageCache();

  // Handlers per event type, run in the order attached; bind them weakly to their owner.
  void AttachEvent(UiEventType type, EventCallback callback);
  // Bound to an owner's weak flag: once the owner is gone the handler is skipped and the
  // event goes on as if it had answered true.
  void AttachEvent(UiEventType type, const platform::SupportWeakCallback& owner,
                   EventCallback callback);
  void AttachClick(EventCallback callback) { AttachEvent(UiEventType::Click, std::move(callback)); }
  void AttachSelect(EventCallback callback) {
    AttachEvent(UiEventType::Select, std::move(callback));
  }
  void DetachEvent(UiEventType type);
  // Raises an event from this control: its own handlers, then each parent's, until one
  // answers false. Returns false when a handler stopped it.
  bool SendEvent(UiEventType type, uintptr_t wParam = 0, intptr_t lParam = 0);
  bool SendEvent(EventArgs& args);
  // The same, bubbling no further than below the ancestor (null: to the top).
  bool SendEventBelow(EventArgs& args, const Control* ancestor);

  // Painting with Cairo in window coordinates.
  virtual void Paint(_cairo* cr, const UiRect& dirty);

  // Input from the window, in window coordinates. A control that shows the pointer is hot
  // while the pointer is over it and pushed while pressed; a release inside activates it.
  // The window raises MouseEnter and MouseLeave from the control under the pointer; each
  // bubbles only through the parents whose subtree the pointer entered or left, so moving
  // between the children of a box tells the box nothing.
  virtual Control* FindControlAt(UiPoint point);
  virtual bool ShowsPointerState() const { return false; }
  // The pointer state of the control under the pointer.
  virtual void OnMouseEnter();
  virtual void OnMouseLeave();
  virtual void OnButtonDown(UiPoint point);
  virtual void OnButtonUp(UiPoint point, bool inside);
  virtual void OnMouseMove(UiPoint point);
  virtual void OnScroll(int dy);
  // Keys while focused; true when used.
  virtual bool OnKeyDown(int key, unsigned modifiers);
  virtual bool OnChar(const std::string& utf8);
  virtual void OnKillFocus();
  // Whether a press here may start a window drag inside the caption area.
  virtual bool IsInteractive() const { return false; }
  // Pop-up windows of the control and of its children (a combo's drop-down) close. A press
  // closes every open one, unless it falls on a control whose own pop-up the press toggles.
  virtual void ClosePopups() {}
  virtual bool TogglesPopup() const { return false; }

  // A control with a native child (a web view) places and shows it after each layout.
  virtual void SyncNative() {}

  // Fading: advances animations by one step; true while any is running.
  virtual bool StepAnimation();

 protected:
  // A completed click at the point (the pointer's, or the control's centre for a key):
  // raises Click with the point; controls add what a click does to them.
  virtual void Activate(UiPoint point);
  UiPoint Centre() const;
  virtual void PaintBkColor(_cairo* cr);
  virtual void PaintBkImage(_cairo* cr);
  virtual void PaintStateImages(_cairo* cr);
  virtual void PaintText(_cairo* cr);
  virtual void PaintBorder(_cairo* cr);
  // Draws an image stretched over the rectangle, or over its "dest" part of it (clipped to
  // the rectangle); false when it has no bitmap.
  bool DrawImage(_cairo* cr, Image& image, const UiRect& rect, int alpha = 255);
  // The alpha that painting applies (fading).
  double PaintAlpha() const { return fadeAlpha_ / 255.0; }
  void StartAnimation();

  std::string name_;
  std::string dataId_;
  Window* window_ = nullptr;
  Box* parent_ = nullptr;
  UiRect pos_;
  UiRect margin_;
  int width_ = kSizeStretch;
  int height_ = kSizeStretch;
  HorAlign halign_ = HorAlign::Left;
  VerAlign valign_ = VerAlign::Top;
  bool visible_ = true;
  bool fadeVisible_ = false;
  int fadeAlpha_ = 255;
  bool enabled_ = true;
  bool mouseEnabled_ = true;
  bool keyboardEnabled_ = true;
  CursorType cursor_ = CursorType::Arrow;
  ControlState state_ = ControlState::Normal;
  bool fadeHot_ = false;
  int hotAlpha_ = 0;
  std::string tooltipText_;
  std::string tooltipKey_;
  std::string bkColor_;
  Image bkImage_;
  Image stateImages_[4];
  int borderSize_ = 0;
  std::string borderColor_;
  std::map<std::string, std::string> extraAttributes_;
  struct Handler {
    UiEventType type;
    EventCallback callback;
    bool weak = false;
    std::weak_ptr<void> owner;
  };
  std::vector<Handler> handlers_;
};

// While an event is being dispatched, controls removed from a tree stay alive until the
// outermost dispatch ends, so handlers may remove any control, the sender included.
class EventDispatchScope {
 public:
  EventDispatchScope();
  ~EventDispatchScope();
  EventDispatchScope(const EventDispatchScope&) = delete;
  EventDispatchScope& operator=(const EventDispatchScope&) = delete;
  // Frees at once outside any dispatch.
  static void Delete(std::unique_ptr<Control> control);
};

// Sets the Cairo source to an ARGB colour, multiplied by an extra alpha.
void SetSourceArgb(_cairo* cr, Argb color, double alpha = 1.0);

}  // namespace ui
