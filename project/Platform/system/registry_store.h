// The small value store that holds what the Windows build keeps in the registry (font
// entries and other machine values): text values addressed by a key path, as the Windows
// key text ("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Fonts"), and a value name. It
// is one JSON file under the user's configuration folder, replaced atomically on change.
#pragma once

#include <string>

namespace platform {

// $XDG_CONFIG_HOME/ktn-launcher/registry.json ("" when no configuration folder is known).
std::string RegistryStorePath();

// False when the value is missing, is not a text, or the store cannot be read.
bool ReadRegistryStoreValue(const std::string& key, const std::string& name, std::string& text);
// False when the store cannot be written. A store file that does not parse is renamed to
// "registry.json.broken" (kept for inspection, replacing an earlier one), said so on
// standard error, and a fresh store takes its place; the same holds for the removal below.
bool WriteRegistryStoreValue(const std::string& key, const std::string& name,
                             const std::string& text);
// True when the value is absent afterwards.
bool DeleteRegistryStoreValue(const std::string& key, const std::string& name);

}  // namespace platform
