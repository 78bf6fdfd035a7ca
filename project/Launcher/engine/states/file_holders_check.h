// Closing the processes that hold a game file, but only when they all belong to the game.
#pragma once

#include <string>

namespace ktn {

// True when the process's image lies inside folder ("/game" contains "/game/ZORV.exe" but
// not "/gameTools/x.exe"). Trailing separators of folder do not count; the folder is taken
// with its symbolic links resolved, as the image path is. False for process id 0, an empty
// folder, or an image path that cannot be read.
bool IsProcessInFolder(int pid, const std::string& folder);

// Finds the processes that hold filePath open and appends their names to names (joined by
// ", "). When at least one holds it, every one of them runs from gameFolder and none is
// the launcher itself, they are asked to end; true when they all did. False otherwise,
// and then nothing is asked to end.
bool ShutDownFileHolders(const std::string& filePath, const std::string& gameFolder,
                         std::string& names);

}  // namespace ktn
