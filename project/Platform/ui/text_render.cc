#include "Platform/ui/text_render.h"

#include <cairo.h>
#include <gdk/gdk.h>
#include <pango/pangocairo.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "Platform/ui/dpi.h"
#include "Platform/ui/skin_resources.h"

namespace ui {
namespace {

// Byte ranges of the words (the runs between white space) that hold Hangul.
std::vector<std::pair<int, int>> HangulWords(const std::string& text) {
  // The ranges are byte offsets with the end exclusive, as Pango attributes expect. "한국 abc" gives
  // the single range 0 to 6, since each syllable takes three bytes and "abc" holds no Hangul.
  std::vector<std::pair<int, int>> words;
  int word = -1;
  bool hangul = false;
  for (size_t at = 0;;) {
    const size_t left = text.size() - std::min(at, text.size());
    // The end counts as a blank; a byte that starts no character counts as a letter.
    gunichar c =
        left ? g_utf8_get_char_validated(text.c_str() + at, static_cast<gssize>(left)) : ' ';
    // GLib reports broken or cut-off sequences as values far above the Unicode range, so this one
    // comparison catches them.
    const bool valid = c < 0x110000;
    if (valid && g_unichar_isspace(c)) {
      if (word >= 0 && hangul) words.emplace_back(word, static_cast<int>(at));
      word = -1;
      hangul = false;
    } else {
      if (word < 0) word = static_cast<int>(at);
      // One Hangul character marks the whole word, so Latin letters or digits attached to it are
      // kept with it.
      hangul = hangul || (valid && g_unichar_get_script(c) == G_UNICODE_SCRIPT_HANGUL);
    }
    // Tested after the body, so the blank standing for the end has already closed a word that
    // reaches the end of the text.
    if (!left) break;
    at +=
        valid ? static_cast<size_t>(g_utf8_next_char(text.c_str() + at) - (text.c_str() + at)) : 1;
  }
  return words;
}

// Korean is written with spaces between words and wraps at them, while the line-breaking
// rules Pango follows allow a break between any two Hangul syllables; Chinese, Japanese and
// Thai keep those rules. So breaks inside a Hangul word are turned off, except for a word
// longer than the line, which would otherwise stick out of it and so breaks between its
// syllables.
void KeepHangulWordsWhole(PangoLayout* layout, const std::string& text, int width) {
  // The text, font and wrap width must already be set on the layout, and width is in Pango units,
  // not pixels.
  const std::vector<std::pair<int, int>> words = HangulWords(text);
  if (words.empty()) return;
  // The layout only lends its list and lets go of it when a new one is set, so a reference is held
  // until the end of the function.
  PangoAttrList* base = pango_layout_get_attributes(layout);
  if (base) pango_attr_list_ref(base);
  auto keep_whole = [&](const std::vector<bool>& keep) {
    // Each pass starts from a copy of the original attributes. The second pass thus replaces the
    // first, and a word no longer kept whole gets its breaks back.
    PangoAttrList* attrs = base ? pango_attr_list_copy(base) : pango_attr_list_new();
    for (size_t i = 0; i < words.size(); ++i) {
      if (!keep[i]) continue;
      PangoAttribute* no_break = pango_attr_allow_breaks_new(FALSE);
      no_break->start_index = static_cast<guint>(words[i].first);
      no_break->end_index = static_cast<guint>(words[i].second);
      pango_attr_list_insert(attrs, no_break);
    }
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  };
  std::vector<bool> keep(words.size(), true);
  keep_whole(keep);
  PangoRectangle logical;
  pango_layout_get_extents(layout, nullptr, &logical);
  // With all the words held whole, a line wider than the limit means that at least one cannot fit.
  // Otherwise the first pass stands and the words need no measuring one by one.
  if (logical.width > width) {
    PangoLayout* word = pango_layout_copy(layout);
    // The copy goes back to the original attributes and loses its wrap width, so each word is
    // measured at its natural length on one line.
    pango_layout_set_attributes(word, base);
    pango_layout_set_width(word, -1);
    for (size_t i = 0; i < words.size(); ++i) {
      pango_layout_set_text(word, text.c_str() + words[i].first, words[i].second - words[i].first);
      pango_layout_get_extents(word, nullptr, &logical);
      // A word exactly as wide as the line still stays whole.
      keep[i] = logical.width <= width;
    }
    g_object_unref(word);
    keep_whole(keep);
  }
  if (base) pango_attr_list_unref(base);
}

PangoLayout* MakeLayout(cairo_t* cr, const std::string& text, const FontInfo& font,
                        const TextStyle& style, int width) {
  PangoLayout* layout = pango_cairo_create_layout(cr);
  // The switch turns smoothing on; without it text keeps the desktop's own smoothing (or
  // Cairo's default where no desktop tells), never none at all.
  if (SkinResources().TextAntiAlias()) {
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_SLIGHT);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout), options);
    cairo_font_options_destroy(options);
  } else if (GdkScreen* screen = gdk_screen_get_default()) {
    if (const cairo_font_options_t* desktop = gdk_screen_get_font_options(screen)) {
      pango_cairo_context_set_font_options(pango_layout_get_context(layout), desktop);
    }
  }
  pango_layout_context_changed(layout);

  PangoFontDescription* desc = pango_font_description_new();
  pango_font_description_set_family(desc, font.face.c_str());
  pango_font_description_set_absolute_size(desc, font.size * PANGO_SCALE);
  pango_font_description_set_weight(desc, font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
  pango_font_description_set_style(desc, font.italic ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_layout_set_font_description(layout, desc);
  pango_font_description_free(desc);
  if (font.underline) {
    PangoAttrList* attrs = pango_attr_list_new();
    pango_attr_list_insert(attrs, pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
    pango_layout_set_attributes(layout, attrs);
    pango_attr_list_unref(attrs);
  }
  pango_layout_set_text(layout, text.c_str(), static_cast<int>(text.size()));
  if (width > 0) {
    // Pango counts in 1/PANGO_SCALE pixels in an int.
    const int pango_width = std::min(width, G_MAXINT / PANGO_SCALE) * PANGO_SCALE;
    pango_layout_set_width(layout, pango_width);
    if (style.multiline) {
      // Words, and characters only within a word longer than the line.
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      KeepHangulWordsWhole(layout, text, pango_width);
    } else {
      pango_layout_set_single_paragraph_mode(layout, TRUE);
      pango_layout_set_ellipsize(layout,
                                 style.end_ellipsis ? PANGO_ELLIPSIZE_END : PANGO_ELLIPSIZE_NONE);
    }
  } else if (!style.multiline) {
    pango_layout_set_single_paragraph_mode(layout, TRUE);
  }
  PangoAlignment align = style.halign == HorAlign::Center  ? PANGO_ALIGN_CENTER
                         : style.halign == HorAlign::Right ? PANGO_ALIGN_RIGHT
                                                           : PANGO_ALIGN_LEFT;
  pango_layout_set_alignment(layout, align);
  // Alignment is absolute: with automatic direction Pango would mirror it for RTL text.
  pango_layout_set_auto_dir(layout, FALSE);
  return layout;
}

// Scaled as the windows paint, so that text is hinted and measured at the size it is drawn.
cairo_t* MeasureContext() {
  static cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1);
  static cairo_t* cr = cairo_create(surface);
  const double scale = GetDpiScale() / 100.0;
  cairo_identity_matrix(cr);
  cairo_scale(cr, scale, scale);
  return cr;
}

}  // namespace

UiSize MeasureText(const std::string& text, const TextStyle& style, int max_width) {
  const FontInfo* font = SkinResources().FindFont(style.font);
  if (!font || text.empty()) return {0, 0};
  PangoLayout* layout =
      MakeLayout(MeasureContext(), text, *font, style, style.multiline ? max_width : 0);
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  g_object_unref(layout);
  return {w, h};
}

void DrawText(cairo_t* cr, const std::string& text, const UiRect& rect, const TextStyle& style,
              double alpha) {
  if (text.empty() || rect.IsEmpty()) return;
  const FontInfo* font = SkinResources().FindFont(style.font);
  if (!font) return;
  PangoLayout* layout = MakeLayout(cr, text, *font, style, rect.Width());
  int w = 0;
  int h = 0;
  pango_layout_get_pixel_size(layout, &w, &h);
  int y = rect.top;
  if (style.valign == VerAlign::Center) y += (rect.Height() - h) / 2;
  if (style.valign == VerAlign::Bottom) y = rect.bottom - h;
  cairo_save(cr);
  cairo_rectangle(cr, rect.left, rect.top, rect.Width(), rect.Height());
  cairo_clip(cr);
  double a = ((style.color >> 24) & 0xFF) / 255.0 * alpha;
  cairo_set_source_rgba(cr, ((style.color >> 16) & 0xFF) / 255.0,
                        ((style.color >> 8) & 0xFF) / 255.0, (style.color & 0xFF) / 255.0, a);
  cairo_move_to(cr, rect.left, y);
  pango_cairo_show_layout(cr, layout);
  cairo_restore(cr);
  g_object_unref(layout);
}

}  // namespace ui
