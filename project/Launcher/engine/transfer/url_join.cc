/*
 * Percent-encodes a relative path and hands it to one shared join, which adds a slash only when a
 * non-empty base lacks one at its end. The two URL builders differ only in how many leading bytes
 * they encode.
 */
#include "Launcher/engine/transfer/url_join.h"

#include <algorithm>

namespace ktn {

namespace {

bool IsUnreservedOrSlash(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~' || c == '/';
}

// Encodes the first pathEnd bytes of relative and keeps the rest as it stands.
std::string EncodePath(const std::string& relative, size_t pathEnd) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(relative.size() + 16);
  for (size_t i = 0; i < pathEnd; ++i) {
    // Unsigned, so that a byte above 127 gives table indexes from 0 to 15 below; a negative char
    // would index outside the table. A blank, 0x20, becomes "%20".
    const unsigned char c = static_cast<unsigned char>(relative[i]);
    if (IsUnreservedOrSlash(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  out.append(relative, pathEnd, std::string::npos);
  return out;
}

}  // namespace

std::string JoinRequestText(const std::string& base, const std::string& relative) {
  if (base.empty()) return relative;
  if (base.back() == '/') return base + relative;
  return base + "/" + relative;
}

std::string JoinUrl(const std::string& base, const std::string& relative) {
  return JoinRequestText(base, EncodePath(relative, relative.size()));
}

std::string JoinUrlWithQuery(const std::string& base, const std::string& relative) {
  // Without a "?" find gives npos, which min cuts to the full size, so all of it is encoded. "a
  // b?x=1 2" gives 3 and becomes "a%20b?x=1 2".
  return JoinRequestText(base, EncodePath(relative, std::min(relative.find('?'), relative.size())));
}

}  // namespace ktn
