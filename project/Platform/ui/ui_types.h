// Geometry, colours and attribute parsing shared by every part of the kit.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace ui {

struct UiSize {
  int cx = 0;
  int cy = 0;
};

struct UiPoint {
  int x = 0;
  int y = 0;
};

// Every length, margin and padding that a skin gives is cut to this range when it is parsed
// (lengths to 0..kMaxSkinValue): no window is larger.
constexpr int kMaxSkinValue = 32767;
// Placed controls stay within this distance of the window's origin, however long their rows
// are, so sums of a few coordinates and lengths never leave the int range.
constexpr int kMaxCoordinate = 1 << 24;

// The value cut to the int range.
int SaturateToInt(int64_t value);
// The value cut to -kMaxCoordinate..kMaxCoordinate.
int ClampCoordinate(int64_t value);

// The rectangle operations saturate, so they are defined for any rectangle.
struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return SaturateToInt(int64_t{right} - left); }
  int Height() const { return SaturateToInt(int64_t{bottom} - top); }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(UiPoint p) const {
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
  }
  // Shrinks by insets given as (left, top, right, bottom).
  UiRect Deflate(const UiRect& insets) const;
  UiRect Offset(int dx, int dy) const;
  UiRect Intersect(const UiRect& o) const;
  bool operator==(const UiRect&) const = default;
};

// A rectangle whose sides are cut to -kMaxCoordinate..kMaxCoordinate.
UiRect ClampedRect(int64_t left, int64_t top, int64_t right, int64_t bottom);
// The size less or plus insets (left, top, right, bottom), cut like a coordinate.
UiSize Shrink(UiSize size, const UiRect& insets);
UiSize Grow(UiSize size, const UiRect& insets);

// Width and height of a control: a fixed pixel count or one of these.
constexpr int kSizeAuto = -1;
constexpr int kSizeStretch = -2;

enum class HorAlign { Left, Center, Right };
enum class VerAlign { Top, Center, Bottom };

// 0xAARRGGBB.
using Argb = uint32_t;

// "12" -> 12; nullopt for anything that is not a whole decimal number.
std::optional<int> ParseInt(const std::string& text);
// Only "true" is true.
bool ParseBool(const std::string& text);
// A whole number cut to min..max; fallback for anything that is not a whole number.
int ParseBoundedInt(const std::string& text, int min, int max, int fallback);
// "l,t,r,b" (margins, paddings, insets); missing parts are 0; each part within
// -kMaxSkinValue-1..kMaxSkinValue.
UiRect ParseRect(const std::string& text);
// "w,h", each within 0..kMaxSkinValue.
UiSize ParseSize(const std::string& text);
// A fixed number (0..kMaxSkinValue), "auto" or "stretch".
int ParseLength(const std::string& text);
// "#AARRGGBB" or "#RRGGBB" (opaque).
std::optional<Argb> ParseHexColor(const std::string& text);
// An attribute list as written in style classes: name="value" name2='value2' ...
std::vector<std::pair<std::string, std::string>> ParseAttributeList(const std::string& text);
// Words separated by blanks or commas.
std::vector<std::string> SplitWords(const std::string& text);

}  // namespace ui
