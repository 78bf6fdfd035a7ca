// Path texts and the launcher's work folders. Paths use "/" between their parts; the
// folders are relative to the working folder, which the entry makes the launcher's own
// folder before anything else runs. A "\" is an ordinary character of a Linux file name,
// so none of these operations rewrites it: a folder the player chose stays the folder it
// names.
#pragma once

#include <string>

namespace ktn {

// With trailing, one "/" is added unless the path already ends with one (an empty path
// becomes "/"); without, every trailing "/" is removed.
std::string NormalizePath(const std::string& path, bool trailing);
// NormalizePath(folder, true) followed by the name unchanged.
std::string JoinPath(const std::string& folder, const std::string& name);
// Splits at the last "/" when it is not the first character; false leaves both
// outputs unchanged.
bool SplitPath(const std::string& path, std::string& folder, std::string& name);

// Built once on first use (thread-safe) and never rebuilt.
const std::string& GetSaveFolder();         // "./save"
const std::string& GetUpdateFolder();       // "./update"
const std::string& GetPreDownloadFolder();  // "./update/predownload"
const std::string& GetExceptionFolder();    // "./exception"
// The launcher's full folder (with its trailing "/") followed by "Kestrune Game".
const std::string& GetDefaultGameFolder();

// The full path of the running executable ("" when it cannot be determined), and its
// folder with a trailing "/" ("./" then).
const std::string& GetLauncherModulePath();
const std::string& GetLauncherFolder();
// Makes a relative path absolute against the current working folder.
std::string MakeAbsolutePath(const std::string& path);

}  // namespace ktn
