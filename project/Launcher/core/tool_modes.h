// The release tool modes: the same executable hashes its own files and writes the list-form
// version map that the content hosts serve. Both run in the working folder, which the entry
// makes the launcher's folder.
#pragma once

#include <string>

namespace ktn {

// Hashes the seven fixed files and everything below "cef" into "launcher_version_map.txt".
// 0 on success; otherwise a message on standard error and 1, so a release never publishes a
// map that misses or misstates a file. A fixed file that does not exist is left out.
int MakeVersionMap(const std::string& version);

// The same for everything below "dependence", into "dependence_version_map.txt".
int MakeDependenceVersionMap(const std::string& version);

}  // namespace ktn
