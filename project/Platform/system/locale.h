// The user's default locale as a Windows locale identifier, which is what the launcher's
// first-run language choice is keyed by.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The identifier for a POSIX locale name such as "de_CH.UTF-8" or "zh_TW@bopomofo":
// 1033 for "C", "POSIX" or an empty name, the language's main identifier when the region is
// unknown, and 4096 (no identifier) for a language without one.
uint32_t LcidFromLocaleName(const std::string& name);

// LcidFromLocaleName of the first non-empty of LC_ALL, LC_MESSAGES and LANG.
uint32_t UserDefaultLcid();

}  // namespace platform
