#include "Platform/ui/rich_edit.h"

#include <cairo.h>
#include <glib.h>

#include "Platform/ui/key_codes.h"
#include "Platform/ui/window.h"

namespace ui {
namespace {

// Byte offset of the character before pos. In "aé", 3 bytes long, it goes from 3 to 1 and then to
// 0.
size_t PrevBoundary(const std::string& s, size_t pos) {
  if (pos == 0) return 0;
  const char* start = s.c_str();
  return static_cast<size_t>(g_utf8_find_prev_char(start, start + pos) - start);
}

size_t NextBoundary(const std::string& s, size_t pos) {
  if (pos >= s.size()) return s.size();
  return static_cast<size_t>(g_utf8_next_char(s.c_str() + pos) - s.c_str());
}

}  // namespace

RichEdit::RichEdit() {
  cursor_ = CursorType::IBeam;
  text_.SetTextAttribute("align", "left vcenter");
}

void RichEdit::SetAttribute(const std::string& name, const std::string& value) {
  if (name == "number") {
    numberOnly_ = ParseBool(value);
  } else if (name == "wantreturnmsg") {
    wantReturn_ = ParseBool(value);
  } else if (name == "limittext" || name == "maxchar") {
    limit_ = ParseInt(value).value_or(0);
  } else if (name == "text") {
    SetText(value);
  } else {
    Label::SetAttribute(name, value);
  }
}

void RichEdit::SetText(const std::string& text) {
  text_.SetText(g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)
                    ? text
                    : std::string());
  caret_ = anchor_ = text_.GetLiteralText().size();
  Invalidate();
}

void RichEdit::SelectAll() {
  anchor_ = 0;
  caret_ = text_.GetLiteralText().size();
  Invalidate();
}

void RichEdit::ChangeText(std::string text, size_t caret) {
  text_.SetText(std::move(text));
  caret_ = anchor_ = caret;
  Invalidate();
  SendEvent(UiEventType::TextChange);
}

void RichEdit::MoveCaret(size_t pos, bool extend) {
  caret_ = pos;
  if (!extend) anchor_ = pos;
  Invalidate();
}

std::string RichEdit::WithoutSelection(size_t* at) const {
  std::string text = text_.GetLiteralText();
  *at = GetSelectionStart();
  text.erase(*at, GetSelectionEnd() - *at);
  return text;
}

void RichEdit::OnButtonDown(UiPoint point) {
  if (!enabled_) return;
  SetFocus();
  caret_ = anchor_ = text_.GetLiteralText().size();
  Label::OnButtonDown(point);
}

bool RichEdit::OnKeyDown(int key, unsigned modifiers) {
  if (!enabled_) return false;
  const std::string& text = text_.GetLiteralText();
  const bool shift = (modifiers & kModifierShift) != 0;
  if ((modifiers & kModifierControl) && (key == kKeyA || key == kKeyCapitalA)) {
    SelectAll();
    return true;
  }
  switch (key) {
    case kKeyReturn:
    case kKeyKpEnter:
      if (wantReturn_) SendEvent(UiEventType::Return);
      return true;
    case kKeyBackSpace:
    case kKeyDelete: {
      size_t at = 0;
      if (HasSelection()) {
        ChangeText(WithoutSelection(&at), at);
      } else if (key == kKeyBackSpace && caret_ > 0) {
        size_t from = PrevBoundary(text, caret_);
        std::string next = text;
        next.erase(from, caret_ - from);
        ChangeText(std::move(next), from);
      } else if (key == kKeyDelete && caret_ < text.size()) {
        size_t to = NextBoundary(text, caret_);
        std::string next = text;
        next.erase(caret_, to - caret_);
        ChangeText(std::move(next), caret_);
      }
      return true;
    }
    case kKeyLeft:
      // Without Shift, a selection collapses to the end the arrow points at.
      MoveCaret(HasSelection() && !shift ? GetSelectionStart() : PrevBoundary(text, caret_), shift);
      return true;
    case kKeyRight:
      MoveCaret(HasSelection() && !shift ? GetSelectionEnd() : NextBoundary(text, caret_), shift);
      return true;
    case kKeyHome:
      MoveCaret(0, shift);
      return true;
    case kKeyEnd:
      MoveCaret(text.size(), shift);
      return true;
    default:
      return false;
  }
}

bool RichEdit::OnChar(const std::string& utf8) {
  if (!enabled_ || utf8.empty()) return false;
  if (!g_utf8_validate(utf8.c_str(), static_cast<gssize>(utf8.size()), nullptr)) return false;
  std::string insert;
  for (const char* p = utf8.c_str(); *p; p = g_utf8_next_char(p)) {
    gunichar c = g_utf8_get_char(p);
    // A single line: line breaks and other control characters are not text.
    if (g_unichar_iscntrl(c)) continue;
    if (numberOnly_ && (c < '0' || c > '9')) return false;
    insert.append(p, static_cast<size_t>(g_utf8_next_char(p) - p));
  }
  if (insert.empty()) return false;
  // What is typed takes the selection's place.
  size_t at = 0;
  std::string next = WithoutSelection(&at);
  if (limit_ > 0) {
    glong have = g_utf8_strlen(next.c_str(), static_cast<gssize>(next.size()));
    glong room = limit_ - have;
    if (room <= 0) return true;
    glong count = g_utf8_strlen(insert.c_str(), static_cast<gssize>(insert.size()));
    if (count > room) {
      const char* cut = g_utf8_offset_to_pointer(insert.c_str(), room);
      insert.resize(static_cast<size_t>(cut - insert.c_str()));
    }
  }
  next.insert(at, insert);
  ChangeText(std::move(next), at + insert.size());
  return true;
}

void RichEdit::OnKillFocus() {
  anchor_ = caret_;
  Invalidate();
  Label::OnKillFocus();
}

void RichEdit::PaintText(cairo_t* cr) {
  if (!IsFocused()) {
    Label::PaintText(cr);
    return;
  }
  // Caret and selection: measured from the text before them, placed by the alignment of the
  // whole text.
  TextStyle style;
  style.font = text_.GetFont();
  const std::string& text = text_.GetLiteralText();
  const int whole = MeasureText(text, style, 0).cx;
  const FontInfo* font = SkinResources().FindFont(style.font);
  const int line = font ? font->size + 4 : 16;
  const UiRect area = pos_.Deflate(text_.GetTextPadding());
  // In double: a long pasted text measures wider than any int leaves room for.
  double origin = static_cast<double>(area.left);
  if (text_.IsCentered()) origin += (static_cast<double>(area.Width()) - whole) / 2;
  auto xAt = [&](size_t offset) {
    return origin + MeasureText(text.substr(0, offset), style, 0).cx;
  };
  const int top = pos_.top + (pos_.Height() - line) / 2;
  std::optional<Argb> color =
      SkinResources().ResolveColor(text_.GetStateTextColor(ControlState::Normal));
  const Argb ink = color.value_or(0xFF000000);
  if (HasSelection()) {
    // The desktop's usual look: a blue band behind the selected characters.
    const double from = xAt(GetSelectionStart());
    cairo_set_source_rgba(cr, 0x35 / 255.0, 0x84 / 255.0, 0xE4 / 255.0, 0.45);
    cairo_rectangle(cr, from, top, xAt(GetSelectionEnd()) - from, line);
    cairo_fill(cr);
  }
  Label::PaintText(cr);
  SetSourceArgb(cr, ink);
  cairo_rectangle(cr, xAt(caret_), top, 1, line);
  cairo_fill(cr);
}

}  // namespace ui
