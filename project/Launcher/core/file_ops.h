// Whole-file reads and writes, folder walks, folder chains and tree removal. None of them
// throws. Walks and removals never follow symbolic links, except the release tools' walk,
// which is also the one to say why it failed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "Platform/base/result.h"

namespace ktn {

// True when the regular file was opened and read to its end (content then holds all of it,
// possibly nothing); false leaves content as it was. Anything but a regular file is refused.
bool ReadWholeFile(const std::string& path, std::string& content);

// Whether path is a regular file that this process may open for reading (opened and closed
// again, never waiting on a fifo).
bool IsReadableRegularFile(const std::string& path);

// Replaces the file with content: written to a temporary name in the same folder, flushed to
// disk and renamed over path, so a crash leaves the old or the new file, never a part of
// one. Parent folders are not created. False when any step fails; the old file then stays.
bool WriteWholeFile(const std::string& path, const std::string& content);

// Appends every file below folder to list, a folder's own files before those of its
// sub-folders, depth first, each folder's entries in byte order of their names; folders
// whose name is in skip are left out at any depth.
// Entries are folder (with one trailing "/") followed by the relative name. Symbolic links
// are listed as files and never descended into. Returns the list's size afterwards, or -1
// when folder cannot be enumerated (list untouched).
int ListFilesRecursive(const std::string& folder, std::vector<std::string>& list,
                       const std::vector<std::string>& skip);
// For the release tools, which publish what a folder shows: like ListFilesRecursive with
// no skip list, but symbolic links are followed, to files and to folders; each file is
// listed under the path it shows in folder. A missing folder adds nothing. A failure, its
// message naming the path, when a link leads nowhere (kErrorFileNotFound), a link leads
// back into a folder that holds it (a loop: kErrorCantResolveFilename), or a folder or an
// entry cannot be read (the system's error, or kErrorReadFault for a folder whose listing
// broke off); list then holds what was found before.
platform::Result ListFilesFollowingLinks(const std::string& folder, std::vector<std::string>& list);
// The bare names of folder's sub-folders in byte order (list cleared first; links to
// folders are not sub-folders), or -1.
int ListSubfolders(const std::string& folder, std::vector<std::string>& list);

// Creates every missing folder of the chain; false only for an empty path.
bool CreateDirectories(const std::string& path);
// Removes the folder and everything in it; a symbolic link inside (or named by path) is
// removed itself, its target is left alone. What cannot be removed stays, silently. An
// empty path does nothing.
void DeleteFolderTree(const std::string& path);

bool IsDirectory(const std::string& path);
bool IsRegularFile(const std::string& path);
// Size of a regular file, or -1.
int64_t GetFileSize(const std::string& path);
// Removes a file (never a folder); true when it is gone afterwards.
bool RemoveFile(const std::string& path);

// Reads exactly n bytes from the descriptor into a new buffer of n + 1 bytes and closes the
// descriptor in every case; null when fewer bytes could be read. Short reads are retried.
std::unique_ptr<uint8_t[]> ReadHandleToBuffer(int fd, size_t n, size_t* count);

}  // namespace ktn
