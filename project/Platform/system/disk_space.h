// Size and free space of the file system that holds a path.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// Measures the file system of path, or of its nearest existing ancestor when path does not
// exist yet (the folder of a first install). free counts the bytes the calling user may
// use. False when not even an ancestor can be measured.
bool GetDiskSpace(const std::string& path, uint64_t& total, uint64_t& free);

}  // namespace platform
