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

// Fonts are sized for the display's resolution: a skin size in pixels at 96 DPI times the
// scale in percent (100 at first; 150 at 144 DPI).
void SetTextDpiScale(int percent);
int TextDpiScale();
// A skin font size at the current scale, rounded to whole pixels.
int ScaledFontSize(int size);
// The resolution a Linux desktop gives its text: GDK's screen resolution (the desktop's
// settings service), else the X resource "Xft.dpi" (as xrdb sets it) divided by GDK's
// window scale; 96 without a display or either setting.
int ReadDisplayDpi();
// Sets the scale from ReadDisplayDpi, as MulDiv(dpi, 100, 96).
void AdaptTextToDisplay();
// The value of "Xft.dpi" in an X resource string, rounded; 0 when absent or not a sane DPI.
int ParseXftDpi(const std::string& resources);

// The size the text takes; with multiline, wrapped at max_width (no limit when <= 0).
UiSize MeasureText(const std::string& text, const TextStyle& style, int max_width);
void DrawText(_cairo* cr, const std::string& text, const UiRect& rect, const TextStyle& style,
              double alpha = 1.0);

}  // namespace ui
