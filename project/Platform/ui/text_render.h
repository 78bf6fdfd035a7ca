// Text measuring and drawing with Pango on Cairo, in the skin's fonts. Pango shapes every
// script (Korean, Chinese, Thai and Arabic included) and fontconfig finds the faces.
#pragma once

#include <string>

#include "Platform/ui/ui_types.h"

struct _cairo;

namespace ui {

struct TextStyle {
  // A font id of global.xml; "" is the default font. An unknown id draws nothing.
  std::string font;
  Argb color = 0xFF000000;
  HorAlign halign = HorAlign::Left;
  VerAlign valign = VerAlign::Center;
  bool multiline = false;
  bool end_ellipsis = false;
};

// Sizes are in skin pixels; a window scaled for the display scales its text with it.
// The size the text takes; with multiline, wrapped at max_width (no limit when <= 0).
UiSize MeasureText(const std::string& text, const TextStyle& style, int max_width);
void DrawText(_cairo* cr, const std::string& text, const UiRect& rect, const TextStyle& style,
              double alpha = 1.0);

}  // namespace ui
