// The mount point that holds a path: what a drive letter is to the launcher's messages.
#pragma once

#include <string>

namespace platform {

// The mount point of the file system holding an absolute path, or of its nearest existing
// ancestor when the path does not exist yet; "" for a relative path or when nothing on the
// way up can be inspected.
std::string MountPointOf(const std::string& absolutePath);

}  // namespace platform
