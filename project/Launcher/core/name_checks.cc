#include "Launcher/core/name_checks.h"

#include <glib.h>

#include "Launcher/core/paths.h"

namespace ktn {

namespace {

bool IsControl(unsigned char c) {
  return c < 0x20 || c == 0x7f;
}

bool IsSafePart(const std::string& name, size_t begin, size_t end) {
  if (begin == end) return false;
  const size_t length = end - begin;
  if (length == 1 && name[begin] == '.') return false;
  if (length == 2 && name[begin] == '.' && name[begin + 1] == '.') return false;
  return true;
}

bool IsDigits(const std::string& text, size_t begin, size_t end) {
  if (begin == end) return false;
  for (size_t i = begin; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
  }
  return true;
}

}  // namespace

bool IsSafeRelativeName(const std::string& name) {
  if (name.empty() || name[0] == '/') return false;
  // The files that carry these names hold Unicode text: other bytes could not be written
  // back, and a map written by the release tool would name some other file.
  if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return false;
  for (unsigned char c : name) {
    if (IsControl(c) || c == ':' || c == '\\') return false;
  }
  size_t begin = 0;
  while (true) {
    const size_t slash = name.find('/', begin);
    const size_t end = slash == std::string::npos ? name.size() : slash;
    if (!IsSafePart(name, begin, end)) return false;
    if (slash == std::string::npos) return true;
    begin = slash + 1;
  }
}

bool JoinUnderBase(const std::string& base, const std::string& name, std::string& out) {
  // An empty base would make the join an absolute path below the root. A safe name is
  // relative and has no ".." part, so the join cannot climb out of base.
  if (base.empty() || !IsSafeRelativeName(name)) return false;
  out = JoinPath(base, name);
  return true;
}

bool IsMd5Text(const std::string& text) {
  if (text.size() != 32) return false;
  // The digits of a map's md5s fall at random between the two ranges: a branch per digit
  // would be mispredicted every few digits, one test of the whole text is not.
  bool hex = true;
  for (char c : text) {
    const auto u = static_cast<unsigned char>(c);
    hex &= (static_cast<unsigned>(u - '0') < 10u) | (static_cast<unsigned>(u - 'a') < 6u);
  }
  return hex;
}

bool IsGameVersionText(const std::string& text) {
  const size_t first = text.find('_');
  if (first == std::string::npos) return false;
  const size_t second = text.find('_', first + 1);
  if (second == std::string::npos || text.find('_', second + 1) != std::string::npos) {
    return false;
  }
  const size_t ends[3] = {first, second, text.size()};
  size_t begin = 0;
  for (size_t end : ends) {
    if (end - begin > 9 || !IsDigits(text, begin, end)) return false;
    begin = end + 1;
  }
  return true;
}

bool IsVersionText(const std::string& text) {
  if (text.empty() || text.size() > 64 || text == "." || text == "..") return false;
  for (char c : text) {
    const bool allowed = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') ||
                         (c >= 'A' && c <= 'Z') || c == '.' || c == '_' || c == '-';
    if (!allowed) return false;
  }
  return true;
}

std::string NameFromList(std::string name) {
  for (char& c : name) {
    if (c == '\\') c = '/';
  }
  return name;
}

bool CheckVersionMapNames(const VersionMap& map, std::string& badName) {
  for (const auto& [name, entry] : map) {
    if (!IsSafeRelativeName(name)) {
      badName = name;
      return false;
    }
  }
  return true;
}

}  // namespace ktn
