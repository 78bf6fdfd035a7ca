#include "Launcher/core/version_text.h"

#include <cstdint>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/name_checks.h"
#include "Launcher/core/version_map_json.h"

namespace ktn {

namespace {

// Splits at "_" into exactly three pieces (empty pieces count).
bool SplitThree(const std::string& text, std::string parts[3]) {
  // Exactly two underscores are needed: "1_2" and "1_2_3_4" fail, "1__3" passes with an empty
  // middle piece.
  const size_t first = text.find('_');
  if (first == std::string::npos) return false;
  const size_t second = text.find('_', first + 1);
  if (second == std::string::npos || text.find('_', second + 1) != std::string::npos) {
    return false;
  }
  parts[0] = text.substr(0, first);
  parts[1] = text.substr(first + 1, second - first - 1);
  parts[2] = text.substr(second + 1);
  return true;
}

// Digits only, at most 18 of them, so the value fits without overflow.
bool ParseDecimal(const std::string& text, uint64_t& value) {
  if (text.empty() || text.size() > 18) return false;
  value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  return true;
}

}  // namespace

void ReadVersionMapVersion(const std::string& path, std::string& out,
                           const std::string& defaultText) {
  out = defaultText;
  std::string content;
  if (ReadWholeFile(path, content)) MapTextVersion(content, out, defaultText);
}

void MapTextVersion(const std::string& content, std::string& out, const std::string& defaultText) {
  out = defaultText;
  std::string text;
  // The plain form is only scanned: the version is all that is wanted of a large map.
  if (!ReadPlainVersionMap(content, nullptr, text)) {
    Json::Value root;
    if (!ParseJson(content, root).Ok()) return;
    Json::Value version;
    if (!FindJsonMember(root, "version", version)) return;
    if (version.isString()) {
      text = version.asString();
    } else if (!version.isObject() || !JsonScalarToText(version["md5"], text)) {
      return;
    }
  }
  // The version becomes a segment of request paths: a file written by an earlier release,
  // or by hand, must not lead them elsewhere.
  if (text.empty() || IsVersionText(text)) out = text;
}

void FormatGameVersion(const std::string& version, std::string& out) {
  std::string parts[3];
  uint64_t n = 0;
  if (!SplitThree(version, parts) || !ParseDecimal(parts[0], n)) {
    out = version;
    return;
  }
  // The first number packs up to four parts, two decimal digits for each of the lower three.
  // "1020304_5_6" gives "1.", "2.", "3" and ".4", then the third and second pieces: "1.2.3.4.6.5".
  std::string d;
  if (n > 1000000) {
    d = std::to_string(n / 1000000) + ".";
    n %= 1000000;
  }
  if (n > 10000) {
    d += std::to_string(n / 10000) + ".";
    n %= 10000;
  } else {
    d += "0.";
  }
  if (n >= 100) {
    d += std::to_string(n / 100);
    n %= 100;
  } else {
    d += "0";
  }
  d += "." + std::to_string(n);
  out = d + "." + parts[2] + "." + parts[1];
}

bool SplitVersion(const std::string& text, int& first, int& second, int& third) {
  // The outputs are zeroed before the checks, so they are 0 when the result is false.
  first = second = third = 0;
  std::string parts[3];
  uint64_t values[3];
  if (!IsGameVersionText(text) || !SplitThree(text, parts)) return false;
  for (int i = 0; i < 3; ++i) ParseDecimal(parts[i], values[i]);
  // At most nine digits each, so every number fits an int.
  first = static_cast<int>(values[0]);
  // The last two pieces change places here: "10_2_3" yields 10, 3, 2.
  second = static_cast<int>(values[2]);
  third = static_cast<int>(values[1]);
  return true;
}

bool CompareGameVersions(const std::string& a, const std::string& b, int& order) {
  int a1, a2, a3, b1, b2, b3;
  if (!SplitVersion(a, a1, a2, a3) || !SplitVersion(b, b1, b2, b3)) return false;
  const int left[3] = {a1, a2, a3};
  const int right[3] = {b1, b2, b3};
  order = 0;
  // The first difference decides: "10_2_3" against "10_1_4" compares 3 with 4 and gives -1,
  // although its middle piece is larger.
  for (int i = 0; i < 3 && order == 0; ++i) {
    if (left[i] != right[i]) order = left[i] < right[i] ? -1 : 1;
  }
  return true;
}

}  // namespace ktn
