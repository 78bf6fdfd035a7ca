// Checks for names that arrive from servers and files and become paths or folder names.
// Every such name passes here before it is used, so a hostile reply cannot reach outside
// the folder it belongs to.
#pragma once

#include <string>

#include "Launcher/core/version_map.h"

namespace ktn {

// A non-empty relative path of valid UTF-8 with "/" between its parts: no part is empty,
// "." or "..", and it holds no control character (below 0x20, or 0x7f), no ":" and no "\".
bool IsSafeRelativeName(const std::string& name);

// out := base, "/" and name when base is not empty and name is safe, which keeps the
// result below base. False leaves out unchanged.
bool JoinUnderBase(const std::string& base, const std::string& name, std::string& out);

// Exactly 32 lower-case hexadecimal digits.
bool IsMd5Text(const std::string& text);

// Three decimal numbers of 1 to 9 digits each, joined by "_".
bool IsGameVersionText(const std::string& text);

// A version text that may be stored and joined into a request path as one segment: 1 to 64
// characters from digits, ASCII letters, ".", "_" and "-", and not "." or "..".
bool IsVersionText(const std::string& text);

// A relative name as a map or a list gives it: releases made on Windows separate its parts
// with "\", which becomes "/". The result still has to pass IsSafeRelativeName.
std::string NameFromList(std::string name);

// True when every path of the map is safe; otherwise false with the first bad path.
bool CheckVersionMapNames(const VersionMap& map, std::string& badName);

}  // namespace ktn
