/*
 * Formats byte counts with a binary unit and puts values into language texts by plain search and
 * replace.
 */
#include "Launcher/windows/size_text.h"

#include <cstdio>

#include "Launcher/core/language_table.h"

namespace ktn {

std::string FormatSizeText(uint64_t bytes) {
  // The unit is chosen from the exact integer but the number is rounded to a float first: 2^30 - 1
  // bytes take the M branch and print as "1024.00M".
  const float value = static_cast<float>(bytes);
  char text[32];
  if (bytes >= (uint64_t{1} << 30)) {
    std::snprintf(text, sizeof(text), "%5.2fG", static_cast<double>(value * 0x1p-30f));
  } else if (bytes >= (uint64_t{1} << 20)) {
    std::snprintf(text, sizeof(text), "%5.2fM", static_cast<double>(value * 0x1p-20f));
  } else {
    std::snprintf(text, sizeof(text), "%5.2fKB", static_cast<double>(value * 0x1p-10f));
  }
  return text;
}

std::string FillLanguageText(const std::string& key, const std::string& value,
                             const std::string& placeholder) {
  std::string text = GetLanguageTable().GetStringUtf8(key);
  // Without the placeholder the text comes back unchanged.
  if (size_t at = text.find(placeholder); at != std::string::npos)
    text.replace(at, placeholder.size(), value);
  return text;
}

}  // namespace ktn
