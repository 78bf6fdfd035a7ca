// Copying and moving single files over others, as the update and the replace step place
// them. Results are Win32 error numbers (0 for success), the program's error language.
#pragma once

#include <string>

namespace ktn {

// Copies a regular file over target: the bytes go to a temporary name beside target, are
// flushed to disk, get the source's permission bits (with the run bits added when runBit
// is set) and are renamed over target, so target is always the old or the whole new file.
// Never follows a link at source.
int CopyFileReplacing(const std::string& source, const std::string& target, bool runBit = false);

// Renames source over target (17, not-same-device, when they lie on different file
// systems; the caller then copies).
int MoveFileReplacing(const std::string& source, const std::string& target);

// Whether path is a regular file with a run bit.
bool HasRunBit(const std::string& path);

// Gives the file its run bits (where it has read bits) when keep is set or the file is a
// program (an ELF image or a "#!" script); other files are left as they are.
void GrantRunBit(const std::string& path, bool keep);

}  // namespace ktn
