// The texts the windows build from numbers and language texts.
#pragma once

#include <cstdint>
#include <string>

namespace ktn {

// A byte count as the windows show it: "%5.2fG" from 2^30 bytes, "%5.2fM" from 2^20, else
// "%5.2fKB", computed in single precision (1.5 GiB gives " 1.50G").
std::string FormatSizeText(uint64_t bytes);

// The language text of the key with its first placeholder replaced by the value; nothing
// else in the text is read as a format.
std::string FillLanguageText(const std::string& key, const std::string& value,
                             const std::string& placeholder = "%ls");

}  // namespace ktn
