// The kit's DPI scale: a skin is laid out in pixels at 96 DPI, and every kit window is scaled
// as a whole to the display's resolution (150 percent at 144 DPI). Controls, layout and input
// stay in skin pixels; only the native window's size, its painting, its pointer coordinates
// and the native children placed over it are in screen pixels.
#pragma once

#include <string>

namespace ui {

// The scale in percent, 100 at first.
void SetDpiScale(int percent);
int GetDpiScale();
// Skin pixels to screen pixels at the current scale, rounded as MulDiv rounds.
int ScaleByDpi(int value);
// A pointer position in a window, in screen pixels, as the skin pixel it lies in.
int UnscaleByDpi(double value);
// A length in screen pixels (a window's allocated size) back to skin pixels, rounded.
int UnscaleLengthByDpi(int value);
// The resolution a Linux desktop gives its text: GDK's screen resolution (the desktop's
// settings service), else the X resource "Xft.dpi" (as xrdb sets it) divided by GDK's
// window scale; 96 without a display or either setting.
int ReadDisplayDpi();
// Sets the scale from ReadDisplayDpi, as MulDiv(dpi, 100, 96).
void AdaptToDisplayDpi();
// The value of "Xft.dpi" in an X resource string, rounded; 0 when absent or not a sane DPI.
int ParseXftDpi(const std::string& resources);

}  // namespace ui
