// Free-space checks before a game install or update. A drive here is the mount point that
// holds the folder.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

namespace ktn {

// At least this much must be free for the calling user.
constexpr uint64_t kRequiredFreeBytes = 4294967296ull;

// True when the caller may go on at once. When the free bytes of path's file system cannot
// be found, an error box is posted and the caller goes on; when they are too few, a box with
// content, noKey and yesKey is posted whose answer reaches continuation on Main, and false
// is returned.
bool CheckDiskSpace(const std::string& path, const std::string& content, const std::string& noKey,
                    const std::string& yesKey, std::function<void(int)> continuation);

// The free-bytes query the checks use (GetDiskFreeBytes unless replaced); null restores it.
using DiskFreeQuery = bool (*)(const std::string& path, uint64_t& total, uint64_t& free);
void SetDiskFreeQuery(DiskFreeQuery query);

}  // namespace ktn
