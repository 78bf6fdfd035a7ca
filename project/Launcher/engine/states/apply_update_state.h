// The sixth step of an update: patches are applied, finished files are placed into the
// product's folder and the new version map is committed. The launcher phase does it at
// once (its executable, runtime and fonts wait for the replace run); the game phase works
// in slices of at most a second per tick and records what it placed in an apply list, so
// an interrupted apply resumes. A game file that its patch cannot rebuild, or that is not
// found as the map says before the map is committed, is fetched whole once.
#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Launcher/engine/states/state.h"
#include "Launcher/engine/states/version_maps.h"

namespace ktn {

// A file of the update folder whose download was checked against its entry in the update
// map (which stays as it is until the apply ends), as the file system showed it right after
// the check: while it still shows the same, it holds that content.
struct CheckedFile {
  const FileEntry* entry = nullptr;
  int64_t size = -1;
  uint64_t device = 0;
  uint64_t inode = 0;
  int64_t modifiedNs = 0;
  int64_t changedNs = 0;
};
// The file at path as it is now, recorded as checked against entry (its modification time
// is set a nanosecond back, so that a later write always changes it); false when it cannot
// be looked at.
bool RecordCheckedFile(const std::string& path, const FileEntry& entry, CheckedFile& file);
// The same for a file the transfers reported done against entry: they set its modification
// time back already.
bool RecordDownloadedFile(const std::string& path, const FileEntry& entry, CheckedFile& file);
// True when the file at path still shows what was recorded.
bool IsStillAsChecked(const std::string& path, const CheckedFile& file);
// Orders the files by their entries, for FindCheckedFile.
void SortCheckedFiles(std::vector<CheckedFile>& files);
// The file checked against entry among files sorted by SortCheckedFiles, or null.
const CheckedFile* FindCheckedFile(const std::vector<CheckedFile>& files, const FileEntry& entry);

class ApplyUpdateState : public State {
 public:
  ApplyUpdateState(Engine& engine, UpdatePhase updatePhase) : State(engine, updatePhase) {}

  StateType GetTypeId() const override { return StateType::ApplyUpdateState; }
  void Enter(State* previous) override;
  void Update() override;
  void Exit(State* next) override;
  // A file fetched whole: it joins the files to apply, or fails.
  void OnFileDownloaded(int code, std::string url, std::string message) override;

  // Fetches the file whole into the update folder, once per file and state, for a file its
  // patch could not rebuild or that was not found right before the map's commit. False when
  // that was done before or the entry cannot be fetched.
  bool FetchWhole(const std::string& path, const FileEntry& entry);

  int totalFiles = 0;
  std::deque<std::string> pendingFiles;
  // "path(kind)" of every file that was not applied.
  std::vector<std::string> failedFiles;
  ApplyList applyList;
  bool filesOccupied = false;
  bool holdersTried = false;
  std::string holderNames;
  // The files fetched whole by this state, with their entries, and how many of them are
  // still under way.
  std::map<std::string, FileEntry> wholeFetches;
  int fetchesRunning = 0;
  // The launcher phase applies the files of its whole fetches once they are in, and keeps
  // what its first pass found until then.
  bool launcherPassDue = false;
  std::vector<std::string> runtimeFiles;
  std::vector<std::string> fontFiles;
  std::string launcherFailure;
  // The files this state placed, or found right in the game folder.
  std::set<std::string> placedFiles;
  // The files of the update folder that the download step checked, sorted by entry.
  std::vector<CheckedFile> checkedDownloads;
  // The last progress told to the window: it changes at most a hundred times.
  int lastProgress = -1;
  // The game folder's sub-folder that the last file applied went to.
  std::string lastFolder;
  // How many names of applyList.fileList are in the apply list's file (0: it is to be
  // written whole).
  size_t listedFiles = 0;
};

// Applies the launcher phase at once and sets the state's result.
void ApplyLauncherUpdate(ApplyUpdateState& state);
// Applies game files for at most a second (the file in hand may run past it); sets the
// state's result once the queue is used up.
void ApplyGameUpdateSlice(ApplyUpdateState& state);

// Whether the file already holds the entry's content; the size is compared first, so a file
// of another size is not hashed.
bool IsFileAtEntry(const std::string& path, const FileEntry& entry);

// The time a slice takes new files for, and the waits between placing attempts.
inline constexpr uint32_t kApplySliceMs = 1000;
inline constexpr int kPlaceRetryWaitMs = 1000;
inline constexpr int kAfterHoldersWaitMs = 300;

}  // namespace ktn
