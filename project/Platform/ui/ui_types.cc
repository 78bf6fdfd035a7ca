/*
 * Turns skin text into numbers, colours, sizes and name-value pairs, and does the kit's rectangle
 * arithmetic without overflow. The number parsers build on one strict integer parser, with a layer
 * above it that adds limits and a fallback, so malformed text yields a default and not an error.
 * The geometry helpers widen to 64 bits, compute, then cut the result back to int or to the
 * coordinate range. Nothing here keeps state, so the functions can be called in any order.
 */
#include "Platform/ui/ui_types.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

namespace ui {

int SaturateToInt(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

int ClampCoordinate(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, -kMaxCoordinate, kMaxCoordinate));
}

// The rectangle {0,0,100,50} less {10,5,10,5} is {10,5,90,45}. Insets wider than the rectangle
// leave right below left, which IsEmpty reports as empty.
UiRect UiRect::Deflate(const UiRect& insets) const {
  return {SaturateToInt(int64_t{left} + insets.left), SaturateToInt(int64_t{top} + insets.top),
          SaturateToInt(int64_t{right} - insets.right),
          SaturateToInt(int64_t{bottom} - insets.bottom)};
}

UiRect UiRect::Offset(int dx, int dy) const {
  return {SaturateToInt(int64_t{left} + dx), SaturateToInt(int64_t{top} + dy),
          SaturateToInt(int64_t{right} + dx), SaturateToInt(int64_t{bottom} + dy)};
}

UiRect ClampedRect(int64_t left, int64_t top, int64_t right, int64_t bottom) {
  return {ClampCoordinate(left), ClampCoordinate(top), ClampCoordinate(right),
          ClampCoordinate(bottom)};
}

// The result may be negative: a width of 10 less insets of 8 and 8 is -6, so a caller that needs a
// real length has to cut it at 0.
UiSize Shrink(UiSize size, const UiRect& insets) {
  return {ClampCoordinate(int64_t{size.cx} - insets.left - insets.right),
          ClampCoordinate(int64_t{size.cy} - insets.top - insets.bottom)};
}

UiSize Grow(UiSize size, const UiRect& insets) {
  return {ClampCoordinate(int64_t{size.cx} + insets.left + insets.right),
          ClampCoordinate(int64_t{size.cy} + insets.top + insets.bottom)};
}

UiRect UiRect::Intersect(const UiRect& o) const {
  UiRect r{std::max(left, o.left), std::max(top, o.top), std::min(right, o.right),
           std::min(bottom, o.bottom)};
  // Rectangles that do not meet would come out inverted; they collapse to zero width or height at
  // the larger left or top instead.
  if (r.right < r.left) r.right = r.left;
  if (r.bottom < r.top) r.bottom = r.top;
  return r;
}

std::optional<int> ParseInt(const std::string& text) {
  if (text.empty()) return std::nullopt;
  // strtol reports overflow through errno and never resets it, so an old error would otherwise
  // reject a good number.
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(text.c_str(), &end, 10);
  // The whole text must be used up: "12px" stops at the p and fails. strtol itself skips leading
  // blanks and takes a sign, so " -5" passes.
  if (errno != 0 || end == text.c_str() || *end != '\0' || value < INT_MIN || value > INT_MAX) {
    return std::nullopt;
  }
  return static_cast<int>(value);
}

bool ParseBool(const std::string& text) {
  return text == "true";
}

int ParseBoundedInt(const std::string& text, int min, int max, int fallback) {
  std::optional<int> value = ParseInt(text);
  // A number beyond the int range has already failed in ParseInt, so it gives the fallback and not
  // max.
  return value ? std::clamp(*value, min, max) : fallback;
}

UiRect ParseRect(const std::string& text) {
  int v[4] = {0, 0, 0, 0};
  size_t start = 0;
  // "4,8" gives {4,8,0,0}, and "1,,3" gives {1,0,3,0} because an empty part parses to 0. Parts
  // after the fourth are ignored.
  for (int i = 0; i < 4 && start <= text.size(); ++i) {
    size_t comma = text.find(',', start);
    std::string part =
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    v[i] = ParseBoundedInt(part, -kMaxSkinValue - 1, kMaxSkinValue, 0);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return {v[0], v[1], v[2], v[3]};
}

UiSize ParseSize(const std::string& text) {
  UiRect r = ParseRect(text);
  return {std::max(0, r.left), std::max(0, r.top)};
}

int ParseLength(const std::string& text) {
  if (text == "auto") return kSizeAuto;
  if (text == "stretch") return kSizeStretch;
  return ParseBoundedInt(text, 0, kMaxSkinValue, 0);
}

std::optional<Argb> ParseHexColor(const std::string& text) {
  if (text.size() != 7 && text.size() != 9) return std::nullopt;
  if (text[0] != '#') return std::nullopt;
  Argb value = 0;
  for (size_t i = 1; i < text.size(); ++i) {
    char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    // Each digit pushes the earlier ones up four bits, so the first digit ends up highest.
    value = (value << 4) | static_cast<Argb>(d);
  }
  // "#FF8000" has been read as 0x00FF8000; setting the top byte makes it 0xFFFF8000.
  if (text.size() == 7) value |= 0xFF000000u;
  return value;
}

std::vector<std::pair<std::string, std::string>> ParseAttributeList(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t i = 0;
  const size_t n = text.size();
  // Each round reads one name="value" pair. The first malformed piece ends the loop and the pairs
  // before it are kept: a="1" b gives just a. There are no escapes, so a value can hold the other
  // kind of quote but not its own.
  while (i < n) {
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t name_start = i;
    while (i < n && text[i] != '=' && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::string name = text.substr(name_start, i - name_start);
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (name.empty() || i >= n || text[i] != '=') break;
    ++i;
    while (i < n && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i >= n || (text[i] != '"' && text[i] != '\'')) break;
    char quote = text[i++];
    size_t value_end = text.find(quote, i);
    if (value_end == std::string::npos) break;
    out.emplace_back(name, text.substr(i, value_end - i));
    i = value_end + 1;
  }
  return out;
}

std::vector<std::string> SplitWords(const std::string& text) {
  std::vector<std::string> out;
  std::string word;
  for (char c : text) {
    if (c == ' ' || c == ',' || c == '\t' || c == '\n' || c == '\r') {
      // Empty words are dropped, so "a, b" gives two words. The clear below puts the moved-from
      // string back into a known state.
      if (!word.empty()) out.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) out.push_back(std::move(word));
  return out;
}

}  // namespace ui
