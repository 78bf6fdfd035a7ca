/*
 * Implements the base of the control tree: attributes, size estimates, painting, pointer states,
 * fades and events. Setters store a value and ask the window for a new layout or repaint, which
 * does nothing while the control has no window. Images load on first use, from measuring or
 * painting, and stay until DropImageCache. Pointer input changes state_ and raises events, which
 * bubble from the sender through its parents until a handler returns false. Controls given to
 * EventDispatchScope::Delete during an event live until the outermost scope ends, so the bubbling
 * path never holds a freed one. Fades are advanced by StepAnimation in a native window and jump to
 * their end elsewhere.
 */
#include "Platform/ui/control.h"

#include <cairo.h>
#include <gdk/gdk.h>

#include <algorithm>

#include "Platform/ui/box.h"
#include "Platform/ui/window.h"

namespace ui {
namespace {

// The change in alpha for one animation step. A full fade takes 11 steps: ten reach 240 and the
// last is cut to 255.
constexpr int kFadeStep = 24;

// Counts the event scopes now open, one inside another; 0 means no event is being sent.
int g_dispatch_depth = 0;
// Allocated once and never destroyed, so it can still be used while other static objects are torn
// down at exit.
std::vector<std::unique_ptr<Control>>& PendingDeletes() {
  static auto* pending = new std::vector<std::unique_ptr<Control>>;
  return *pending;
}

bool IsAbsolutePath(const std::string& path) {
  return !path.empty() && path[0] == '/';
}

}  // namespace

// The colour holds alpha in its top byte, then red, green and blue, and the extra alpha multiplies
// the colour's own. For 0x80FF0000 with 0.5 the result is red at about 0.25.
void SetSourceArgb(cairo_t* cr, Argb color, double alpha) {
  double a = ((color >> 24) & 0xFF) / 255.0 * alpha;
  cairo_set_source_rgba(cr, ((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0,
                        (color & 0xFF) / 255.0, a);
}

EventDispatchScope::EventDispatchScope() {
  ++g_dispatch_depth;
}

EventDispatchScope::~EventDispatchScope() {
  if (--g_dispatch_depth > 0) return;
  // Freeing may run destructors that raise nothing, but keep the depth up while it happens.
  ++g_dispatch_depth;
  // A destructor may hand over further controls. They go into the now empty shared list while the
  // swapped one is being destroyed, and the loop runs until none are left.
  while (!PendingDeletes().empty()) {
    std::vector<std::unique_ptr<Control>> pending;
    pending.swap(PendingDeletes());
  }
  --g_dispatch_depth;
}

// Outside an event the control is not stored, so it is freed as the parameter goes out of scope.
void EventDispatchScope::Delete(std::unique_ptr<Control> control) {
  if (g_dispatch_depth > 0) {
    PendingDeletes().push_back(std::move(control));
  }
}

void Image::SetSource(const std::string& value) {
  *this = Image();
  source = value;
  // A value without '=' is a plain file name; otherwise it is an attribute list, of which file,
  // fade and dest are used. The reset above also drops the old bitmap and the tried mark, so the
  // new file gets loaded.
  if (value.find('=') == std::string::npos) {
    file = value;
    return;
  }
  for (const auto& [key, v] : ParseAttributeList(value)) {
    if (key == "file") {
      file = v;
    } else if (key == "fade") {
      fade = ParseBoundedInt(v, 0, 255, 255);
    } else if (key == "dest") {
      dest = ParseRect(v);
    }
  }
}

Control::Control() = default;

Control::~Control() {
  if (window_) window_->DetachControl(this);
}

void Control::SetWindow(Window* window, Box* parent) {
  // The old window is told only when the window really changes; a move within the same window just
  // replaces the parent.
  if (window_ && window_ != window) window_->DetachControl(this);
  window_ = window;
  parent_ = parent;
}

// Values that are not recognised for halign, valign and cursor fall back to left, top and the
// arrow. Subclasses handle their own names first and pass the rest down to here.
void Control::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "name") {
    SetName(value);
  } else if (name == "class") {
    ApplyStyleClasses(value);
  } else if (name == "width") {
    SetFixedWidth(ParseLength(value));
  } else if (name == "height") {
    SetFixedHeight(ParseLength(value));
  } else if (name == "margin") {
    SetMargin(ParseRect(value));
  } else if (name == "halign") {
    halign_ = value == "center"  ? HorAlign::Center
              : value == "right" ? HorAlign::Right
                                 : HorAlign::Left;
  } else if (name == "valign") {
    valign_ = value == "center"   ? VerAlign::Center
              : value == "bottom" ? VerAlign::Bottom
                                  : VerAlign::Top;
  } else if (name == "visible") {
    SetVisible(ParseBool(value));
  } else if (name == "fadevisible") {
    fadeVisible_ = ParseBool(value);
  } else if (name == "enabled") {
    SetEnabled(ParseBool(value));
  } else if (name == "mouse") {
    mouseEnabled_ = ParseBool(value);
  } else if (name == "keyboard") {
    keyboardEnabled_ = ParseBool(value);
  } else if (name == "cursor") {
    cursor_ = value == "hand"    ? CursorType::Hand
              : value == "ibeam" ? CursorType::IBeam
                                 : CursorType::Arrow;
  } else if (name == "tooltiptext") {
    tooltipText_ = value;
  } else if (name == "tooltiptextid") {
    tooltipKey_ = value;
  } else if (name == "dataid") {
    dataId_ = value;
  } else if (name == "bkcolor") {
    SetBkColor(value);
  } else if (name == "bkimage") {
    SetBkImage(value);
  } else if (name == "normalimage") {
    SetStateImage(ControlState::Normal, value);
  } else if (name == "hotimage") {
    SetStateImage(ControlState::Hot, value);
  } else if (name == "pushedimage") {
    SetStateImage(ControlState::Pushed, value);
  } else if (name == "disabledimage") {
    SetStateImage(ControlState::Disabled, value);
  } else if (name == "fadehot") {
    fadeHot_ = ParseBool(value);
  } else if (name == "bordersize") {
    borderSize_ = ParseBoundedInt(value, 0, kMaxSkinValue, 0);
  } else if (name == "bordercolor") {
    borderColor_ = value;
  } else {
    // An unknown name is no error: it is kept for GetExtraAttribute and then shown to the hook,
    // which can already read the stored value from the control.
    SetExtraAttribute(name, value);
    const AttributeHook& hook = SkinResources().GetAttributeHook();
    if (hook) hook(*this, name, value);
  }
}

void Control::ApplyAttributeList(const std::string& list) {
  for (const auto& [name, value] : ParseAttributeList(list)) SetAttribute(name, value);
}

void Control::ApplyStyleClasses(const std::string& classes) {
  // A class may name classes itself; a skin whose classes name each other in a ring must not
  // recurse without end.
  static int depth = 0;
  // Eight nested levels are applied and the ninth returns. Two classes that name each other
  // therefore end after eight rounds. The counter is shared by all controls, so it must be lowered
  // again on the way out.
  if (depth >= 8) return;
  ++depth;
  for (const std::string& cls : SplitWords(classes)) {
    const std::string* attributes = SkinResources().GetClassAttributes(cls);
    // A copy, so nothing that applying does to the class map can pull the text away.
    if (attributes) ApplyAttributeList(std::string(*attributes));
  }
  --depth;
}

void Control::SetExtraAttribute(const std::string& name, const std::string& value) {
  extraAttributes_[name] = value;
}

std::string Control::GetExtraAttribute(const std::string& name) const {
  auto it = extraAttributes_.find(name);
  return it == extraAttributes_.end() ? std::string() : it->second;
}

void Control::SetFixedWidth(int width) {
  if (width_ == width) return;
  width_ = width;
  Relayout();
}

void Control::SetFixedHeight(int height) {
  if (height_ == height) return;
  height_ = height;
  Relayout();
}

void Control::SetMargin(const UiRect& margin) {
  margin_ = margin;
  Relayout();
}

// A fixed size is returned as it is, and so is a negative one other than kSizeAuto, which the
// caller has to resolve. With width 100, auto height and 300 by 200 available, the content is
// asked for within 100 by 200 and only its height is used.
UiSize Control::EstimateSize(UiSize available) {
  UiSize size{width_, height_};
  if (width_ == kSizeAuto || height_ == kSizeAuto) {
    UiSize content = EstimateContent(
        {width_ >= 0 ? width_ : available.cx, height_ >= 0 ? height_ : available.cy});
    if (width_ == kSizeAuto) size.cx = content.cx;
    if (height_ == kSizeAuto) size.cy = content.cy;
  }
  return size;
}

UiSize Control::EstimateContent(UiSize) {
  // A plain control's content is its background image.
  for (Image* image : {&bkImage_, &stateImages_[0]}) {
    if (image->IsEmpty()) continue;
    LoadImage(*image);
    if (image->bitmap) {
      return {gdk_pixbuf_get_width(image->bitmap.get()),
              gdk_pixbuf_get_height(image->bitmap.get())};
    }
  }
  return {0, 0};
}

void Control::SetPos(const UiRect& rect) {
  pos_ = ClampedRect(rect.left, rect.top, rect.right, rect.bottom);
}

void Control::Relayout() {
  if (window_) window_->Relayout();
}

void Control::Invalidate() {
  if (window_) window_->Invalidate();
}

void Control::SetVisible(bool visible) {
  // Read before the fields change, so a layout is asked for only when the outcome differs.
  bool was_shown = IsShown();
  visible_ = visible;
  // Sets the alpha to its end value, which also cuts short a fade under way.
  fadeAlpha_ = visible ? 255 : 0;
  if (window_ && !visible) window_->ForgetControl(this);
  if (was_shown != IsShown()) Relayout();
}

void Control::SetVisibleAnimated(bool visible) {
  // Without a native window nothing steps the fade, so the change is made at once.
  if (!fadeVisible_ || !window_ || !window_->IsNative()) {
    SetVisible(visible);
    return;
  }
  if (visible == visible_) return;
  visible_ = visible;
  if (!visible && window_) window_->ForgetControl(this);
  // A fade-in that started at 255 would have nothing left to do. One that turns back halfway, say
  // at 120, goes on from 120.
  if (visible && fadeAlpha_ == 255) fadeAlpha_ = 0;
  StartAnimation();
  // Native children (web views) cannot fade: they follow the state asked for at the next
  // layout, also when a fade turns back halfway.
  Relayout();
}

// Goes by the visibility asked for, not by the fade, so a control that is fading out already
// counts as hidden.
bool Control::IsVisibleInTree() const {
  for (const Control* c = this; c; c = c->parent_) {
    if (!c->visible_) return false;
  }
  return true;
}

void Control::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  // Written directly rather than through SetState, so enabling or disabling starts no hot fade.
  state_ = enabled ? ControlState::Normal : ControlState::Disabled;
  if (!enabled && window_) window_->ForgetControl(this);
  Invalidate();
}

bool Control::IsFocused() const {
  return window_ && window_->GetFocus() == this;
}

void Control::SetFocus() {
  if (window_) window_->SetFocusControl(this);
}

// A literal text wins over the key, which is looked up anew at each call.
std::string Control::GetToolTipText() const {
  if (!tooltipText_.empty()) return tooltipText_;
  return SkinResources().GetText(tooltipKey_);
}

void Control::SetBkColor(const std::string& color) {
  bkColor_ = color;
  Invalidate();
}

void Control::SetBkImage(const std::string& source) {
  bkImage_.SetSource(source);
  Invalidate();
}

void Control::SetStateImage(ControlState state, const std::string& source) {
  stateImages_[static_cast<int>(state)].SetSource(source);
  Invalidate();
}

std::string Control::GetStateImage(ControlState state) const {
  return stateImages_[static_cast<int>(state)].source;
}

void Control::SetState(ControlState state) {
  if (state_ == state) return;
  state_ = state;
  // Must follow the assignment above, because the animation takes its target from state_.
  if (fadeHot_) StartAnimation();
  Invalidate();
}

void Control::SetBorder(int size, const std::string& color) {
  borderSize_ = size;
  borderColor_ = color;
  Invalidate();
}

void Control::LoadImage(Image& image) {
  // The tried mark keeps a missing or broken file from being loaded again at every paint.
  if (image.bitmap || image.tried || image.file.empty()) return;
  image.tried = true;
  std::string path = image.file;
  if (!IsAbsolutePath(path)) {
    std::string folder = window_ ? window_->GetSkinFolderForImages() : std::string();
    path = SkinResources().GetSkinFilePath(folder, path);
  } else {
    path = NormalizeResourcePath(path);
  }
  const ImagePathHook& hook = SkinResources().GetImagePathHook();
  // The hook comes last, so it sees the resolved path and can replace it before the cache is
  // asked.
  if (hook) path = hook(*this, path);
  image.bitmap = SkinResources().LoadCachedImage(path);
}

void Control::DropImageCache() {
  for (Image* image :
       {&bkImage_, &stateImages_[0], &stateImages_[1], &stateImages_[2], &stateImages_[3]}) {
    image->bitmap.reset();
    // Cleared along with the bitmap, so that an image that failed before gets another attempt.
    image->tried = false;
  }
}

void Control::AttachEvent(UiEventType type, EventCallback callback) {
  // An empty callback is dropped here, since calling one would throw during an event.
  if (callback) handlers_.push_back({type, std::move(callback), false, {}});
}

// The handler is tied to its owner's weak flag: once the flag has expired, sending skips the
// handler, though the entry stays in the list.
void Control::AttachEvent(UiEventType type, const platform::SupportWeakCallback& owner,
                          EventCallback callback) {
  if (callback) handlers_.push_back({type, std::move(callback), true, owner.GetWeakFlag()});
}

// Removes every handler of the type, whoever attached it.
void Control::DetachEvent(UiEventType type) {
  std::erase_if(handlers_, [type](const Handler& h) { return h.type == type; });
}

bool Control::SendEvent(UiEventType type, uintptr_t wParam, intptr_t lParam) {
  EventArgs args;
  args.type = type;
  args.wParam = wParam;
  args.lParam = lParam;
  return SendEvent(args);
}

bool Control::SendEvent(EventArgs& args) {
  return SendEventBelow(args, nullptr);
}

// Sends the event up to the ancestor but not to it; null means up to the root. The first handler
// that returns false ends the walk, for its own control's remaining handlers as well as for the
// parents, and makes the result false.
bool Control::SendEventBelow(EventArgs& args, const Control* ancestor) {
  // A sender that is already set is kept.
  if (!args.sender) args.sender = this;
  // Handlers may remove controls of the tree; removed controls are freed only after the
  // outermost event ends, so the bubbling path stays valid.
  EventDispatchScope scope;
  // The path is fixed when the event starts: a handler that removes the sender still lets
  // the event reach the parents it had.
  std::vector<Control*> path;
  for (Control* c = this; c && c != ancestor; c = c->parent_) path.push_back(c);
  for (Control* c : path) {
    // A copy, so a handler that attaches more handlers does not disturb the walk.
    auto handlers = c->handlers_;
    for (Handler& h : handlers) {
      // Tested right before each call, since an earlier handler may have destroyed the owner.
      if (h.type != args.type || (h.weak && h.owner.expired())) continue;
      if (!h.callback(args)) return false;
    }
  }
  return true;
}

void Control::Paint(cairo_t* cr, const UiRect& dirty) {
  if (!IsShown() || pos_.IsEmpty() || pos_.Intersect(dirty).IsEmpty()) return;
  bool fading = fadeAlpha_ < 255;
  // The layers are drawn into a group and blended once as a whole. Fading each by itself would let
  // the background show through the image and text above it.
  if (fading) cairo_push_group(cr);
  PaintBkColor(cr);
  PaintBkImage(cr);
  PaintStateImages(cr);
  PaintText(cr);
  PaintBorder(cr);
  if (fading) {
    cairo_pop_group_to_source(cr);
    cairo_paint_with_alpha(cr, PaintAlpha());
  }
}

void Control::PaintBkColor(cairo_t* cr) {
  if (bkColor_.empty()) return;
  std::optional<Argb> color = SkinResources().ResolveColor(bkColor_);
  // A colour that cannot be resolved paints nothing.
  if (!color) return;
  SetSourceArgb(cr, *color);
  cairo_rectangle(cr, pos_.left, pos_.top, pos_.Width(), pos_.Height());
  cairo_fill(cr);
}

void Control::PaintBkImage(cairo_t* cr) {
  DrawImage(cr, bkImage_, pos_);
}

void Control::PaintStateImages(cairo_t* cr) {
  Image& normal = stateImages_[static_cast<int>(ControlState::Normal)];
  int index = static_cast<int>(state_);
  // A state without an image of its own looks like the normal one.
  if (state_ == ControlState::Normal || stateImages_[index].IsEmpty()) {
    DrawImage(cr, normal, pos_);
    // The pointer has left but the hot image is still fading out, so it is drawn over the normal
    // one.
    if (fadeHot_ && hotAlpha_ > 0 && state_ == ControlState::Normal) {
      DrawImage(cr, stateImages_[1], pos_, hotAlpha_);
    }
    return;
  }
  // While fading in, the normal image stays beneath, so the hot one blends with it rather than
  // with the background.
  if (state_ == ControlState::Hot && fadeHot_) {
    DrawImage(cr, normal, pos_);
    DrawImage(cr, stateImages_[index], pos_, hotAlpha_);
    return;
  }
  DrawImage(cr, stateImages_[index], pos_);
}

void Control::PaintText(cairo_t*) {}

void Control::PaintBorder(cairo_t* cr) {
  if (borderSize_ <= 0) return;
  std::optional<Argb> color = SkinResources().ResolveColor(borderColor_);
  if (!color) return;
  SetSourceArgb(cr, *color);
  cairo_set_line_width(cr, borderSize_);
  // A stroke lies half on each side of its path, so the path is moved in by half the width to keep
  // the border within the control. For left 10, width 100 and size 2, the path starts at 11 and is
  // 98 wide, and the line covers 10 to 12.
  double half = borderSize_ / 2.0;
  cairo_rectangle(cr, pos_.left + half, pos_.top + half,
                  static_cast<double>(pos_.Width()) - borderSize_,
                  static_cast<double>(pos_.Height()) - borderSize_);
  cairo_stroke(cr);
}

// Returns whether the image is available, not whether pixels were drawn: an empty target rectangle
// still gives true, while an image that is not set or fails to load gives false.
bool Control::DrawImage(cairo_t* cr, Image& image, const UiRect& rect, int alpha) {
  if (image.IsEmpty() || rect.IsEmpty()) return false;
  LoadImage(image);
  if (!image.bitmap) return false;
  GdkPixbuf* pixbuf = image.bitmap.get();
  int w = gdk_pixbuf_get_width(pixbuf);
  int h = gdk_pixbuf_get_height(pixbuf);
  if (w <= 0 || h <= 0) return false;
  UiRect target = rect;
  if (image.dest) {
    const UiRect& d = *image.dest;
    // The dest rectangle is relative to the control's corner: a left of 10 in a control at 100
    // starts at 110. The sums are made in 64 bits, so extreme skin values cannot overflow before
    // the clamp.
    target = ClampedRect(int64_t{rect.left} + d.left, int64_t{rect.top} + d.top,
                         int64_t{rect.left} + d.right, int64_t{rect.top} + d.bottom);
    if (target.IsEmpty()) return true;
  }
  // The target may reach beyond the control, so drawing is cut to the part they share.
  const UiRect clip = target.Intersect(rect);
  cairo_save(cr);
  // The clip is set before the translation and scaling below, because its numbers are in the
  // control's coordinates.
  cairo_rectangle(cr, clip.left, clip.top, clip.Width(), clip.Height());
  cairo_clip(cr);
  cairo_translate(cr, target.left, target.top);
  // Stretches the image to the target: 50 by 20 pixels on a target of 100 by 40 are scaled by 2
  // each way.
  cairo_scale(cr, static_cast<double>(target.Width()) / w,
              static_cast<double>(target.Height()) / h);
  gdk_cairo_set_source_pixbuf(cr, pixbuf, 0, 0);
  // The edges keep their colour when the image is scaled, instead of fading into what lies
  // beside the target.
  cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
  // Both factors multiply: a fade of 128 at an alpha of 128 gives about a quarter.
  cairo_paint_with_alpha(cr, (image.fade / 255.0) * (alpha / 255.0));
  cairo_restore(cr);
  return true;
}

// A control with the mouse turned off yields null, as if it were not there. A disabled one is
// still found, and the button handlers below ignore it.
Control* Control::FindControlAt(UiPoint point) {
  if (!IsVisible() || !pos_.Contains(point)) return nullptr;
  return mouseEnabled_ ? this : nullptr;
}

void Control::OnMouseEnter() {
  if (enabled_ && ShowsPointerState()) SetState(ControlState::Hot);
}

// The test of enabled_ keeps pointer movement from replacing the Disabled state.
void Control::OnMouseLeave() {
  if (enabled_ && ShowsPointerState()) SetState(ControlState::Normal);
}

void Control::OnButtonDown(UiPoint point) {
  if (!enabled_) return;
  if (ShowsPointerState()) SetState(ControlState::Pushed);
  EventArgs args;
  args.type = UiEventType::ButtonDown;
  args.point = point;
  SendEvent(args);
}

void Control::OnButtonUp(UiPoint point, bool inside) {
  if (!enabled_) return;
  // Set before Activate, so that a click handler that disables the control is not overruled by a
  // late Hot.
  if (ShowsPointerState()) SetState(inside ? ControlState::Hot : ControlState::Normal);
  if (inside) Activate(point);
}

// Subclasses override this to give a completed click another meaning, as the combo does to open
// and close its list.
void Control::Activate(UiPoint point) {
  EventArgs args;
  args.type = UiEventType::Click;
  args.point = point;
  SendEvent(args);
}

UiPoint Control::Centre() const {
  // Added in 64 bits, since two large coordinates can exceed an int before the halving. Edges 10
  // and 15 give 12.
  return {ClampCoordinate((int64_t{pos_.left} + pos_.right) / 2),
          ClampCoordinate((int64_t{pos_.top} + pos_.bottom) / 2)};
}
void Control::OnMouseMove(UiPoint) {}

// Passes the scroll up until some parent's override uses it; at the root it is dropped.
void Control::OnScroll(int dy) {
  if (parent_) parent_->OnScroll(dy);
}

// False means the key was not used here.
bool Control::OnKeyDown(int, unsigned) {
  return false;
}
bool Control::OnChar(const std::string&) {
  return false;
}

void Control::OnKillFocus() {
  SendEvent(UiEventType::KillFocus);
}

void Control::StartAnimation() {
  if (window_ && window_->IsNative()) {
    window_->AddAnimation(this);
    return;
  }
  // Nothing would step the animation here, so both alphas go straight to their end values.
  fadeAlpha_ = visible_ ? 255 : 0;
  hotAlpha_ = state_ == ControlState::Hot ? 255 : 0;
}

// Moves both fades one step towards their targets and returns true while either has further to go.
// Targets are read anew each time, so a change of state halfway simply turns the fade round.
bool Control::StepAnimation() {
  bool running = false;
  int fade_target = visible_ ? 255 : 0;
  if (fadeAlpha_ != fade_target) {
    fadeAlpha_ = fade_target > fadeAlpha_ ? std::min(fade_target, fadeAlpha_ + kFadeStep)
                                          : std::max(fade_target, fadeAlpha_ - kFadeStep);
    // The layout is made again once the control has faded out completely, not when hiding began.
    if (fadeAlpha_ == 0 && !visible_) Relayout();
    running = running || fadeAlpha_ != fade_target;
  }
  int hot_target = state_ == ControlState::Hot ? 255 : 0;
  if (fadeHot_ && hotAlpha_ != hot_target) {
    hotAlpha_ = hot_target > hotAlpha_ ? std::min(hot_target, hotAlpha_ + kFadeStep)
                                       : std::max(hot_target, hotAlpha_ - kFadeStep);
    running = running || hotAlpha_ != hot_target;
  }
  Invalidate();
  return running;
}

}  // namespace ui
