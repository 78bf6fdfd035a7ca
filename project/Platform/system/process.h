// Child processes: started from an argument vector (never through a shell), with no
// descriptor but the standard three inherited, and reaped when they end so that none is
// left as a zombie.
#pragma once

#include <string>
#include <vector>

namespace platform {

// Starts path with the given arguments (argv[0] is the path itself) in workingFolder (the
// current folder when empty). A relative path is taken from the current folder, as the
// caller sees it. Returns 0 and the child's id in *pid, or an error code; an empty path
// starts nothing (kErrorFileNotFound). The caller does not wait: the child is reaped in the
// background.
int StartProcess(const std::string& path, const std::vector<std::string>& arguments,
                 const std::string& workingFolder, int* pid = nullptr);

// For a child of StartProcess: until it has ended and been reaped. For any other id:
// whether such a process exists.
bool IsProcessRunning(int pid);

}  // namespace platform
