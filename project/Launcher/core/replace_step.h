// Replacing the launcher's own executable and the files it holds while it runs (the web
// view runtime below "cef", the fonts): the launcher leaves the new files in the update
// folder with two lists, and a temporary copy of itself applies them after it has ended.
#pragma once

#include <string>

namespace ktn {

struct SharedFlags;

inline constexpr char kCefUpdateListName[] = "cef_update.txt";
inline constexpr char kFontUpdateListName[] = "font_update.txt";

// Copies "launcher.exe" to "launcher_temp.exe" and starts that copy with the "replace" verb;
// returns at once. With apply, the copy puts the update folder's "launcher.exe" in place;
// program (may be empty) is started when it is done.
void StartSelfReplace(const std::string& program, bool apply);

// Starts one replace run for whatever waits (a new launcher, runtime files, fonts), removing
// the installed fonts first when new ones wait, and clears those flags, so a later call (the
// exit after an accepted update prompt) starts no second run over the same files. False, and
// nothing done, when nothing waits.
bool StartPendingReplace(SharedFlags& flags, const std::string& program);

// Whether the file is, by size and MD5, the "launcher.exe" that a launcher map in the
// launcher's folder lists: the installed map, which the update that staged the file has
// committed, or the remote map of an update not yet complete.
bool IsListedLauncher(const std::string& path);

// The replace run before it ends: waits waitMs for the launcher to end, copies newFile over
// oldFile when both are given and newFile is a listed launcher (otherwise it is left and
// told on the standard error stream), applies both lists and starts program when given.
void RunReplaceStep(const std::string& newFile, const std::string& oldFile,
                    const std::string& program, int waitMs);

// Deletes the running executable unless it is "launcher.exe" itself, then ends the process
// with 0.
[[noreturn]] void DeleteSelfAndExit();

// Both stop, leaving the list in place, when it cannot be read as a JSON array of texts.
// Entries that are not plain names below the launcher's folder are skipped: runtime files
// must lie below "cef", fonts are single ".ttf" names.
void ApplyCefUpdateList();
// The list is deleted only when every font reached the fonts folder.
void ApplyFontUpdateList();

// The list entries the two lists accept.
bool IsRuntimeFileName(const std::string& name);
bool IsFontFileName(const std::string& name);

}  // namespace ktn
