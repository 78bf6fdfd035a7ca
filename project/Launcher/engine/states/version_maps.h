// Version-map files and their comparison, the version slots of the launcher context, the
// order of pre-download versions and the apply list of an interrupted game update.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "Launcher/core/version_map.h"
#include "Launcher/core/version_map_json.h"
#include "Launcher/engine/engine_status.h"

namespace ktn {

// The twelve slots of UpdateSession::versionSlots, in the order the engine creates them.
inline constexpr const char* LauncherPatchSlot = "_launcher_patch_version_";
inline constexpr const char* LocalLauncherSlot = "_local_launcher_version_";
inline constexpr const char* RemoteLauncherSlot = "_remote_launcher_version_";
inline constexpr const char* UpdateLauncherSlot = "_update_launcher_version_";
inline constexpr const char* GamePatchSlot = "_game_patch_version_";
inline constexpr const char* LocalGameSlot = "_local_game_version_";
inline constexpr const char* RemoteGameSlot = "_remote_game_version_";
inline constexpr const char* UpdateGameSlot = "_update_game_version_";
inline constexpr const char* PreDownloadPatchSlot = "_predownload_patch_version_";
inline constexpr const char* LocalPreDownloadSlot = "_local_predownload_version_";
inline constexpr const char* RemotePreDownloadSlot = "_remote_predownload_version_";
inline constexpr const char* UpdatePreDownloadSlot = "_update_predownload_version_";

inline constexpr std::array<const char*, 12> VersionSlotKeys = {
    LauncherPatchSlot,    LocalLauncherSlot,    RemoteLauncherSlot,    UpdateLauncherSlot,
    GamePatchSlot,        LocalGameSlot,        RemoteGameSlot,        UpdateGameSlot,
    PreDownloadPatchSlot, LocalPreDownloadSlot, RemotePreDownloadSlot, UpdatePreDownloadSlot};

// Empties the map, then reads and parses the file; false when it cannot be read or parsed.
bool LoadVersionMapFile(const std::string& path, VersionMap& map);
// A failure (kErrorInvalidData) for an empty text; ParseJson's failure, leaving the map as it
// was, when the text is not JSON; otherwise VersionMapFromJson.
platform::Result ParseVersionMap(const std::string& text, VersionMap& map);
// A remote map of the phase's product as received: ParseVersionMap, and the map must name
// its version, as the "version" text of the list form or the "md5" text of the flat form's
// "version" entry: a game version (IsGameVersionText) for the game, a version text
// (IsVersionText) for the launcher; an entry "version" in the list form's list must be one
// too. A game map must list at least one file, and no map may name a file the engine keeps
// for itself (ReservedMapName). version receives that text; any other map gives a failure
// (kErrorInvalidData, the message naming the reason) with an empty map.
platform::Result ParseRemoteVersionMap(const std::string& text, VersionMap& map,
                                       std::string& version, UpdatePhase phase = UpdatePhase::Game);
// The first path of the map that the update of the phase's product would write over one of
// the engine's own files: the product's map files, and the lists and the pre-download folder
// in the update folder where the files are fetched to; for the launcher also its temporary
// copy, the skin copy and its work folders. Empty when there is none.
std::string ReservedMapName(const VersionMap& map, UpdatePhase phase);
// Copies the remote map file over the local one and then deletes it: 0, or the Win32 error
// of the copy (both files then stay as they were).
int CommitVersionMapFile(const std::string& remoteMapPath, const std::string& localMapPath);
// The error of a game map that could not be committed: the title, and the detail naming the
// map file's name and the kind of the Win32 error (" version_map.txt(DiskFull) ").
inline constexpr char kMapCommitFailedTitle[] = "Update failed. Please try again.";
std::string MapCommitFailedDetail(const std::string& mapPath, int error);
// The md5 of the entry "version" (the flat form's version text), or empty.
std::string GetVersionMapVersion(const VersionMap& map);

// Fills update with the remote entries that are new or whose md5 differs; the local map
// keeps only the entries the remote map lacks, and their paths are appended to deleteList.
// The entry "version" never goes into update.
void DiffVersionMaps(VersionMap& local, const VersionMap& remote, VersionMap& update,
                     std::vector<std::string>& deleteList);
// The same, taking the remote map's entries: remote is left empty.
void DiffVersionMaps(VersionMap& local, VersionMap&& remote, VersionMap& update,
                     std::vector<std::string>& deleteList);

// 1 when the pre-download version is newer than the local game version and, when a target
// other than the local version is known, equal to it. 0: no pre-download version; -1: no
// local version; -2, -3, -4: the pre-download, local or target text is not a game version;
// -5 / -7: higher / lower than the target; -6: not newer than the local version.
int ComparePreDownloadVersion(const std::string& preDownload, const std::string& local,
                              const std::string& target);

// The files of an interrupted game update already placed in the game folder.
struct ApplyList {
  std::string version;
  std::vector<std::string> fileList;
};

// False, leaving list untouched, when the file cannot be read or parsed, "version" is not a
// text, "fileList" is not an array or one of its elements is an array or object.
bool ReadApplyList(const std::string& path, ApplyList& list);
// Replaces the file atomically when the version and the file list are both non-empty;
// false when nothing was written.
bool WriteApplyList(const std::string& path, const ApplyList& list);
// Brings the file up to the list when it holds the list's first `listed` names as this wrote
// them: the names after those are added in place, so a long apply does not write its whole
// list again and again. With listed 0 (or more names than the list has) the file is replaced
// whole, atomically, and an empty list or version writes nothing (false). Each addition first
// writes the new names after the file's end, then joins them to the list in one write of two
// bytes that never crosses a page: a run killed at any moment leaves a file that reads as the
// list before or after it. listed becomes the names the file holds; false on a failed write
// (the file then reads as before, and listed is 0 so that the next call writes it whole).
bool UpdateApplyListFile(const std::string& path, const ApplyList& list, size_t& listed);

}  // namespace ktn
