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

struct UiRect {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;

  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  bool IsEmpty() const { return right <= left || bottom <= top; }
  bool Contains(UiPoint p) const {
    return p.x >= left && p.x < right && p.y >= top && p.y < bottom;
  }
  // Shrinks by insets given as (left, top, right, bottom).
  UiRect Deflate(const UiRect& insets) const {
    return {left + insets.left, top + insets.top, right - insets.right, bottom - insets.bottom};
  }
  UiRect Offset(int dx, int dy) const { return {left + dx, top + dy, right + dx, bottom + dy}; }
  UiRect Intersect(const UiRect& o) const;
  bool operator==(const UiRect&) const = default;
};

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
// "l,t,r,b"; missing parts are 0.
UiRect ParseRect(const std::string& text);
// "w,h".
UiSize ParseSize(const std::string& text);
// A fixed number, "auto" or "stretch".
int ParseLength(const std::string& text);
// "#AARRGGBB" or "#RRGGBB" (opaque).
std::optional<Argb> ParseHexColor(const std::string& text);
// An attribute list as written in style classes: name="value" name2='value2' ...
std::vector<std::pair<std::string, std::string>> ParseAttributeList(const std::string& text);
// Words separated by blanks or commas.
std::vector<std::string> SplitWords(const std::string& text);

}  // namespace ui
