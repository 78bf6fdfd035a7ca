// Copying and moving single files over others, as the update and the replace step place
// them. Results are Win32 error numbers (0 for success), the program's error language.
#pragma once

#include <cstdint>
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

// Renames source to target where nothing is at target; false when something is, or the file
// system cannot tell (the caller then moves it over with MoveFileReplacing).
bool MoveFileWhereNone(const std::string& source, const std::string& target);

// Whether path is a regular file with a run bit.
bool HasRunBit(const std::string& path);

// Whether a file that begins with these bytes (count of them read, at most 4 looked at) is
// a program: an ELF image or a "#!" script.
bool IsProgramHead(const char* head, int64_t count);

// The mode with its run bits added where it has read bits.
unsigned RunBitsAdded(unsigned mode);

// Gives the file its run bits (where it has read bits) when keep is set or the file is a
// program (IsProgramHead); other files are left as they are.
void GrantRunBit(const std::string& path, bool keep);

// Sets the file's modification time a nanosecond back. File times move in steps of the
// kernel's coarse clock, so a write in the same step as a check of the file would leave them
// as they were; set back, the time is one that no later write gives (any write sets it to
// now, which is not before the check). False when it cannot.
bool StepBackModificationTime(int fd);
bool StepBackModificationTime(const std::string& path);

// Leaves a file just found to hold its expected content as a download's check does: a
// program (IsProgramHead) gets its run bits, and its modification time is set back.
void LeaveAsChecked(const std::string& path);

}  // namespace ktn
