// The desktop's autostart entries, which stand for the values of the Windows Run key. A
// value's text is a program path in double quotes; the entry
// $XDG_CONFIG_HOME/autostart/<name>.desktop runs that program when the user logs in.
#pragma once

#include <string>

namespace platform {

// "" when no configuration folder is known or the name cannot be a file name.
std::string AutostartEntryPath(const std::string& name);

// The Exec value for the program path: one argument in double quotes, with the quoting
// escapes of the Desktop Entry rules, then its string escapes. False for a path that no
// entry can hold (a control character, text that is not UTF-8).
bool BuildAutostartExec(const std::string& program, std::string& exec);

// The value text the entry was written from, read back from its Exec line. False when
// there is no entry or it is not in the form this program writes.
bool ReadAutostartValue(const std::string& name, std::string& text);
// Writes the entry for a value text of the form "<program path>" (in double quotes); false
// for any other text, a path BuildAutostartExec refuses, or a failed write.
bool WriteAutostartValue(const std::string& name, const std::string& text);
// True when the entry is absent afterwards.
bool DeleteAutostartEntry(const std::string& name);

}  // namespace platform
