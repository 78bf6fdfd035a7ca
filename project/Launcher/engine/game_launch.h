// Starting the game and telling whether it runs. The running game holds the game lock
// ("_Zorv_Instance_") for its whole life and marks its windows with "_KTN_GAME_KOREA"; the
// launcher marks its main window with "_KTN_LAUNCHER_KOREA".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace ktn {

class LauncherContext;

// Starts "ZORV.exe" for the free slot with the md5 of the installed map ("" for none).
void LaunchGame(LauncherContext& context, const std::string& md5, int slot);
// Stores the main window's handle for the other threads and marks the window with
// "_KTN_LAUNCHER_KOREA"; 0 removes the mark and clears the handle.
void SetMainWindow(LauncherContext& context, uintptr_t window);
// Rebuilds the context's list of the game's windows.
void FindGameWindows(LauncherContext& context);
// Brings one of the game's windows to the front; false when there is none.
bool ActivateGameWindow(LauncherContext& context);

// Whether a game instance holds the game lock; creates nothing.
bool IsGameRunning();
// Appends the free slot (0, the only one) when no game runs; returns the number of running
// instances when the list was empty.
int FindFreeGameSlots(std::vector<int>& slots);
// Whether "ZORV.exe" in folder (the game folder when empty) can be opened for reading.
bool GameExeExists(const LauncherContext& context, const std::string& folder);

// The arguments after the program: the md5 (or "empty"), then, for an empty local version
// or one whose first number is at least 10077, the platform word and "<slot>|1".
std::vector<std::string> BuildGameArguments(const std::string& md5, int slot,
                                            const std::string& localVersion,
                                            const std::string& platformWord);

}  // namespace ktn
