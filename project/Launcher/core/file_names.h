// The names of the files that the launcher's folders, its servers and its release tool
// share. They are the system's own and stay as written.
#pragma once

namespace ktn {

inline constexpr char kLauncherExeName[] = "launcher.exe";
inline constexpr char kLauncherTempExeName[] = "launcher_temp.exe";
inline constexpr char kGameExeName[] = "ZORV.exe";
// The skin archive beside the launcher, and the copy of it that the UI reads.
inline constexpr char kSkinArchiveName[] = "resources.zip";
inline constexpr char kSkinArchiveCopyName[] = "tmp_resources.zip";

// Version maps: the installed one of each product, the remote one kept as "tmp_" until its
// update is complete, and the release tool's map of the dependencies.
inline constexpr char kLauncherMapName[] = "launcher_version_map.txt";
inline constexpr char kTmpLauncherMapName[] = "tmp_launcher_version_map.txt";
inline constexpr char kGameMapName[] = "version_map.txt";
inline constexpr char kTmpGameMapName[] = "tmp_version_map.txt";
inline constexpr char kPreDownloadMapName[] = "predownload_version_map.txt";
inline constexpr char kTmpPreDownloadMapName[] = "tmp_predownload_version_map.txt";
inline constexpr char kDependenceMapName[] = "dependence_version_map.txt";

// The patch list of a version, the probe whose presence tells the patch suffix, and the
// files an interrupted game update already placed.
inline constexpr char kPatchListName[] = "patch_list.txt";
inline constexpr char kPatchProbeName[] = "ZORV.exe.patch";
inline constexpr char kApplyListName[] = "apply_list.txt";

// Handed over to the game's own save folder when it starts.
inline constexpr char kGidFileName[] = "gid.txt";
inline constexpr char kTransToGameName[] = "TransToGame";

}  // namespace ktn
