// Version texts: reading a version-map file's version, the display form of a game version,
// and the order of game versions (first number, then the third, then the second).
#pragma once

#include <string>

namespace ktn {

// out := default; then the "version" member of the file's JSON: a text as it is, an object's
// "md5" as text (absent: empty), when that is empty or a version text (IsVersionText). A
// missing or unparsable file, any other value or any other text keeps the default.
void ReadVersionMapVersion(const std::string& path, std::string& out,
                           const std::string& defaultText);
// The same for a map file's text already read.
void MapTextVersion(const std::string& content, std::string& out, const std::string& defaultText);

// The display form: 1234567_8_9 gives 1.23.45.67.9.8. A text that is not three parts joined
// by "_", or whose first part is not a decimal number, is given back unchanged.
void FormatGameVersion(const std::string& version, std::string& out);

// The three numbers of a game version (IsGameVersionText) in compare order: first gets the
// first number, second the third number and third the second number. False, with three
// zeros, for any other text.
bool SplitVersion(const std::string& text, int& first, int& second, int& third);

// order := -1, 0 or 1 as a is lower than, equal to or higher than b. False (order untouched)
// when either is not a game version.
bool CompareGameVersions(const std::string& a, const std::string& b, int& order);

}  // namespace ktn
