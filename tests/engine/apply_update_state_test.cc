// The apply step on real files: whole files and patches made by bsdiff placed into the game
// folder, the apply list of an interrupted apply, the checks that keep a resumed apply from
// spoiling files, and the launcher phase that leaves its own files for the replace run.
#include "Launcher/engine/states/apply_update_state.h"
#include "Launcher/engine/engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "Launcher/core/json_helpers.h"
#include "Launcher/core/patch_suffix.h"
#include "Launcher/engine/cross_thread_requests.h"
#include "Launcher/engine/states/download_files_state.h"
#include "update_state_harness.h"

using namespace ktn;

namespace {

using testing_support::Bytes;
using testing_support::EntryOf;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::WriteFile;

// Patches are built by a script of the source tree, so the tests that use Patched need python3 on
// the path.
const std::string kMakePatch = std::string(KTN_SOURCE_DIR) + "/tools/make-patch/make_patch.py";

// Sets up an update as the earlier steps would leave it: files in the update folder, matching
// entries in the session's version slots and a map waiting in the game folder. The tests then run
// the apply step and look at the folders, the messages and the state that follows. Changes to the
// session go through OnMisc.
class ApplyUpdateStateTest : public testing_support::UpdateStateTest {
 protected:
  void SetUp() override {
    UpdateStateTest::SetUp();
    SetPatchSuffixSwitch(false);
    // This is the map waiting to be committed: a game phase without failures turns it into
    // version_map.txt. The version is the md5 field of the entry named "version", so 1_0_6 is what
    // localGameVersion shows afterwards.
    WriteFile(Game("tmp_version_map.txt"), R"({"version":{"md5":"1_0_6"}})");
  }
  // A file of the update that comes whole.
  void Whole(const std::string& path, const std::string& content) {
    // The entry is computed from the same content, so file and entry agree. A test that wants a
    // missing or spoiled file changes the update folder after this call.
    WriteFile(Update(path), content);
    OnMisc([&] { engine_.session().versionSlots[UpdateGameSlot][path] = EntryOf(content); });
  }
  // A file of the update that comes as a bsdiff patch from the installed content.
  void Patched(const std::string& path, const std::string& installed, const std::string& next) {
    // The installed content goes only to a work file here. The caller must write it to the game
    // folder itself, or leave it out to test a missing base.
    const std::string oldFile = dir_.Sub("work/old"), newFile = dir_.Sub("work/new");
    WriteFile(oldFile, installed);
    WriteFile(newFile, next);
    // Writing an empty file first creates the folders on the way, so the script can open its
    // output there.
    WriteFile(Update(path + ".patch"), "");
    int code = -1;
    RunCommand("python3 '" + kMakePatch + "' '" + oldFile + "' '" + newFile + "' '" +
                   Update(path + ".patch") + "'",
               &code);
    ASSERT_EQ(code, 0);
    const std::string patch = ReadFile(Update(path + ".patch"));
    OnMisc([&] {
      // Two entries are needed: the update slot describes the finished file, the patch slot the
      // patch's own bytes.
      engine_.session().versionSlots[UpdateGameSlot][path] = EntryOf(next);
      engine_.session().versionSlots[GamePatchSlot][path] = EntryOf(patch);
    });
  }
  ApplyUpdateState* Current() {
    return static_cast<ApplyUpdateState*>(engine_.session().currentState.get());
  }
  // Runs the step to the state after it.
  StateType Apply(UpdatePhase phase) {
    // The state is created on Misc and ticked until another one takes its place. In the game phase
    // a failure ends in ExceptionState. The launcher phase moves on to EnterGameState even after a
    // failure, so there the returned type alone does not prove success.
    OnMisc([&] { engine_.ChangeState(std::make_unique<ApplyUpdateState>(engine_, phase)); });
    TickUntil([&] { return CurrentType() != StateType::ApplyUpdateState; });
    StateType type = StateType::NoState;
    OnMisc([&] { type = CurrentType(); });
    return type;
  }
  std::string ErrorDetail() {
    std::string detail;
    OnMisc([&] {
      // Copied on Misc while the state is alive, so the text stays valid after a state change.
      // With no current state the result is empty.
      detail = engine_.session().currentState ? engine_.session().currentState->errorDetail : "";
    });
    return detail;
  }
  std::string ErrorTitle() {
    std::string title;
    OnMisc([&] {
      title = engine_.session().currentState ? engine_.session().currentState->errorTitle : "";
    });
    return title;
  }
};

TEST_F(ApplyUpdateStateTest, GameFilesArePlacedPatchedAndTheMapCommitted) {
  const std::string installed = Bytes(300000, 1);
  // The new content differs in 500 bytes at offset 1000 and is 7000 bytes longer, 307000 in all,
  // so the patch must both change and extend the old file.
  std::string next = installed;
  next.replace(1000, 500, Bytes(500, 2));
  next += Bytes(7000, 3);
  WriteFile(Game("data/big.bin"), installed);
  Patched("data/big.bin", installed, next);
  for (int i = 0; i < 40; ++i)
    Whole("files/f" + std::to_string(i) + ".txt", Bytes(100 + i, 10 + i));
  // A launcher.exe listed among the game's files is passed over: it is not placed and does not
  // count as a failure.
  Whole("launcher.exe", "not for the game folder");
  // The list is for the pending version, so it is taken over. The earlier file it names is not in
  // the kept map, so its absence from the game folder does not hold up the commit.
  WriteFile(Update("apply_list.txt"), R"({"version":"1_0_6","fileList":["earlier.txt"]})");

  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::EnterGameState);
  // Compared inside EXPECT_TRUE, so a failure does not print two strings of some 300000 bytes.
  EXPECT_TRUE(ReadFile(Game("data/big.bin")) == next);
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(ReadFile(Game("files/f" + std::to_string(i) + ".txt")), Bytes(100 + i, 10 + i));
  }
  EXPECT_FALSE(IsRegularFile(Game("launcher.exe")));
  EXPECT_FALSE(IsRegularFile(Update("data/big.bin.patch")));
  EXPECT_EQ(ReadFile(Game("version_map.txt")), R"({"version":{"md5":"1_0_6"}})");
  EXPECT_FALSE(IsRegularFile(Game("tmp_version_map.txt")));
  EXPECT_FALSE(IsRegularFile(Update("apply_list.txt")));
  EXPECT_EQ(context_.texts.localGameVersion.Get(), "1_0_6");
  const auto progress = Messages(WM_LAUNCHER_PROGRESS);
  // With about forty files each one moves the progress by more than two percent, so sending once
  // per percent merges no two of them.
  ASSERT_EQ(progress.size(), 42u);
  EXPECT_EQ(progress.front().lParam, 0u);
  EXPECT_EQ(progress.back().lParam, 100u);
}

TEST_F(ApplyUpdateStateTest, TheApplyListKeepsPlacedFilesOnlyForTheSameVersion) {
  // The pending map says 1_0_6. A list for that version keeps "earlier.txt" and gains "a.txt"; a
  // list for 1_0_7 is dropped and starts over with "a.txt" alone. The failed first pass leaves the
  // pending map in place, which the second pass needs.
  for (const char* version : {"1_0_6", "1_0_7"}) {
    SCOPED_TRACE(version);
    Whole("a.txt", "a");
    Whole("missing.txt", "m");
    // Only the file goes; its entry stays in the slot, and that is what makes it count as missing.
    // The failure does not stop "a.txt" from being placed and listed.
    RemoveFile(Update("missing.txt"));
    WriteFile(Update("apply_list.txt"),
              std::string(R"({"version":")") + version + R"(","fileList":["earlier.txt"]})");
    EXPECT_EQ(Apply(UpdatePhase::Game), StateType::ExceptionState);
    ApplyList list;
    ASSERT_TRUE(ReadApplyList(Update("apply_list.txt"), list));
    EXPECT_EQ(list.version, "1_0_6");
    const std::vector<std::string> expected = std::string(version) == "1_0_6"
                                                  ? std::vector<std::string>{"earlier.txt", "a.txt"}
                                                  : std::vector<std::string>{"a.txt"};
    EXPECT_EQ(list.fileList, expected);
    // A failed file keeps the map uncommitted.
    EXPECT_TRUE(IsRegularFile(Game("tmp_version_map.txt")));
    EXPECT_FALSE(IsRegularFile(Game("version_map.txt")));
    EXPECT_EQ(ErrorTitle(), "Update failed. Please try again.");
    EXPECT_EQ(ErrorDetail(), " missing.txt(Missing) ");
    OnMisc([&] {
      // Drops the exception state and the entries so that the next pass starts from its own files
      // only.
      engine_.ChangeState(nullptr);
      engine_.ResetVersionSlot(UpdateGameSlot);
    });
  }
}

TEST_F(ApplyUpdateStateTest, AWholeFileWhoseMd5DiffersFromItsEntryIsNeverPlaced) {
  Whole("good.bin", Bytes(3000, 12));
  Whole("short.bin", Bytes(3000, 13));
  // What a pre-download cut off before its resume file was written leaves behind.
  WriteFile(Update("short.bin"), Bytes(3000, 13).substr(0, 1000));
  Whole("spoiled.bin", Bytes(3000, 14));
  // Same length as the entry says, but other bytes, so only the hash can tell. The short file
  // above would already differ in size.
  WriteFile(Update("spoiled.bin"), Bytes(3000, 15));
  WriteFile(Game("short.bin"), "installed");
  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::ExceptionState);
  // The detail starts with a space, and each failed file adds its name, the kind of failure in
  // brackets and a space.
  EXPECT_EQ(ErrorDetail(), " short.bin(Md5Mismatch) spoiled.bin(Md5Mismatch) ");
  EXPECT_EQ(ReadFile(Game("good.bin")), Bytes(3000, 12));
  // A refused file leaves the installed copy as it was, and the good file is placed all the same.
  EXPECT_EQ(ReadFile(Game("short.bin")), "installed");
  EXPECT_FALSE(IsRegularFile(Game("spoiled.bin")));
  // They are fetched again by the next run.
  EXPECT_FALSE(IsRegularFile(Update("short.bin")));
  EXPECT_FALSE(IsRegularFile(Update("spoiled.bin")));
  EXPECT_FALSE(IsRegularFile(Game("version_map.txt")));
}

TEST_F(ApplyUpdateStateTest, AFileChangedSinceItsDownloadCheckIsNeverPlaced) {
  // The download step hands over the files it saw checked; one written since, in place or
  // by another file put in its place, is hashed again and refused.
  const std::string good = Bytes(3000, 20);
  Whole("kept.bin", good);
  Whole("rewritten.bin", good);
  Whole("replaced.bin", good);
  // Taken while the three files are still good; the changes follow only after this record is
  // complete.
  std::vector<CheckedFile> checked;
  OnMisc([&] {
    for (const char* name : {"kept.bin", "rewritten.bin", "replaced.bin"}) {
      CheckedFile file;
      ASSERT_TRUE(RecordCheckedFile(Update(name),
                                    engine_.session().versionSlots[UpdateGameSlot][name], file));
      checked.push_back(file);
    }
    SortCheckedFiles(checked);
  });
  // Both replacements are again 3000 bytes long, so the size gives nothing away. This one writes
  // into the same file, while the rename below puts a different file under the old name.
  WriteFile(Update("rewritten.bin"), Bytes(3000, 21));
  WriteFile(dir_.Sub("other.bin"), Bytes(3000, 22));
  ASSERT_EQ(::rename(dir_.Sub("other.bin").c_str(), Update("replaced.bin").c_str()), 0);

  // Built by hand because Apply makes its state without a list of checked downloads. The list must
  // be set before ChangeState starts the step.
  OnMisc([&] {
    auto state = std::make_unique<ApplyUpdateState>(engine_, UpdatePhase::Game);
    state->checkedDownloads = checked;
    engine_.ChangeState(std::move(state));
  });
  TickUntil([&] { return CurrentType() != StateType::ApplyUpdateState; });
  // The names come in alphabetical order, not in the order in which the files were added.
  EXPECT_EQ(ErrorDetail(), " replaced.bin(Md5Mismatch) rewritten.bin(Md5Mismatch) ");
  EXPECT_EQ(ReadFile(Game("kept.bin")), good);
  EXPECT_FALSE(IsRegularFile(Game("rewritten.bin")));
  EXPECT_FALSE(IsRegularFile(Game("replaced.bin")));
}

TEST_F(ApplyUpdateStateTest, ProgressOfManyFilesRisesToAHundredOncePerPercent) {
  // About 15 files share each percent, so most files must finish without a message of their own.
  // The values 0 to 100 allow at most 101 messages.
  constexpr int kFiles = 1500;
  for (int i = 0; i < kFiles; ++i) {
    Whole("d" + std::to_string(i % 7) + "/f" + std::to_string(i), Bytes(10 + i % 50, i));
  }
  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::EnterGameState);
  // Looks at 11 files from 0 to 1490. As 149 leaves a remainder of 2 when divided by 7, the
  // samples visit all seven folders.
  for (int i = 0; i < kFiles; i += 149) {
    EXPECT_EQ(ReadFile(Game("d" + std::to_string(i % 7) + "/f" + std::to_string(i))),
              Bytes(10 + i % 50, i));
  }
  const auto progress = Messages(WM_LAUNCHER_PROGRESS);
  ASSERT_FALSE(progress.empty());
  EXPECT_LE(progress.size(), 101u);
  EXPECT_EQ(progress.front().lParam, 0u);
  EXPECT_EQ(progress.back().lParam, 100u);
  for (size_t i = 1; i < progress.size(); ++i) {
    EXPECT_GT(progress[i].lParam, progress[i - 1].lParam) << i;
  }
}

TEST_F(ApplyUpdateStateTest, AGameMapThatCannotBeCommittedIsAnErrorAndARetryOnlyCommits) {
  Whole("a.txt", "a");
  // A folder that is not empty sits where the map should go, so the pending map cannot be moved
  // onto that name.
  CreateDirectories(Game("version_map.txt/x"));
  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::ExceptionState);
  EXPECT_EQ(ErrorTitle(), "Update failed. Please try again.");
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  // The reason inside the brackets is left open and printed on failure.
  EXPECT_EQ(ErrorDetail().rfind(" version_map.txt(", 0), 0u) << ErrorDetail();
  EXPECT_EQ(ReadFile(Game("a.txt")), "a");
  EXPECT_TRUE(IsRegularFile(Game("tmp_version_map.txt")));
  ApplyList list;
  ASSERT_TRUE(ReadApplyList(Update("apply_list.txt"), list));
  // The file was placed before the commit failed and is recorded as such, which is why the second
  // run below has only the map left to move.
  EXPECT_EQ(list.fileList, std::vector<std::string>{"a.txt"});
  EXPECT_EQ(context_.texts.localGameVersion.Get(), "1_0_5");

  DeleteFolderTree(Game("version_map.txt"));
  OnMisc([&] { engine_.ChangeState(nullptr); });
  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::EnterGameState);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), R"({"version":{"md5":"1_0_6"}})");
  EXPECT_FALSE(IsRegularFile(Update("apply_list.txt")));
}

TEST_F(ApplyUpdateStateTest, WithoutAGameFolderNothingIsPlaced) {
  // With no game folder, joining paths could yield a name in the root of the file system. The
  // process id keeps that name apart from those of other test runs.
  const std::string name = "ktn-apply-test-" + std::to_string(::getpid());
  Whole(name, "x");
  context_.settings.UpdateEnvSettings([](EnvSettings& s) { s.gamePath.clear(); });
  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::ExceptionState);
  EXPECT_FALSE(IsRegularFile("/" + name));
  // Takes the file away again should the check above have found it.
  RemoveFile("/" + name);
}

TEST_F(ApplyUpdateStateTest, AFileAlreadyPlacedBeforeAnInterruptionIsNotPatchedAgain) {
  const std::string installed = Bytes(50000, 4);
  const std::string next = Bytes(50000, 5);
  Patched("p.bin", installed, next);
  // The interrupted run had moved both files in but not recorded them.
  WriteFile(Game("p.bin"), next);
  Whole("w.bin", "whole");
  WriteFile(Game("w.bin"), "whole");
  // Gone from the update folder but right in the game folder, so it counts as placed. A file found
  // in neither is reported as Missing.
  RemoveFile(Update("w.bin"));

  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::EnterGameState);
  EXPECT_TRUE(ReadFile(Game("p.bin")) == next);
  EXPECT_EQ(ReadFile(Game("w.bin")), "whole");
}

// The apply step with a content host for the files it fetches whole.
class ApplyWithHostTest : public ApplyUpdateStateTest {
 protected:
  void SetUp() override {
    ApplyUpdateStateTest::SetUp();
    ServeContentHost();
  }
  int Requests(const std::string& path) const { return AskedOfContent(path); }
  // The remote map as kept in the game folder: version 1_0_6 and these files.
  void KeepMap(const std::vector<std::pair<std::string, std::string>>& files) {
    VersionMap map;
    for (const auto& [name, content] : files) map[name] = EntryOf(content);
    WriteFile(Game("tmp_version_map.txt"), JsonToFileText(VersionMapToJson(map, "1_0_6")));
  }
  // Puts a looping test back to an empty start. The state goes before the slots it works from,
  // then the folders, the served content and the request counts.
  void Reset() {
    OnMisc([&] {
      engine_.ChangeState(nullptr);
      engine_.ResetVersionSlot(UpdateGameSlot);
      engine_.ResetVersionSlot(GamePatchSlot);
    });
    // The star stands outside the quotes so that the shell expands it: the update folder goes as a
    // whole, the game folder only loses its contents. The pending map is among them, so KeepMap
    // has to follow each Reset.
    RunCommand("rm -rf '" + Update("") + "' '" + Game("") + "'/*");
    // Content served in one case would otherwise still be there in the next, and a case that needs
    // the host to lack the file would pass or fail for the wrong reason.
    for (const char* name : {"p.bin", "earlier.bin"}) transport_.Forget(kCdn + std::string(name));
    ClearAsked();
  }
};

TEST_F(ApplyWithHostTest, AFileItsPatchCannotRebuildIsFetchedWholeOnTheSameRun) {
  const std::string installed = Bytes(40000, 6);
  std::string next = installed;
  // The release differs from the installed file in bytes 100 to 399. The edited copy below changes
  // 4000 bytes elsewhere, and the newer one is the release with 10 bytes altered at 5000, so
  // neither is the patch's base.
  next.replace(100, 300, Bytes(300, 7));
  // The player changed the old file, deleted it, or an interrupted update left it newer
  // than the patch's base; or the patch itself is corrupt.
  std::string edited = installed;
  edited.replace(20000, 4000, Bytes(4000, 8));
  std::string newer = next;
  newer.replace(5000, 10, "0123456789");
  // A null onDisk means that the game folder has no old file; otherwise it names which of the
  // three contents to write. The patch option picks the way of patching: 1 works in memory, 2
  // streams.
  struct Case {
    const char* name;
    const char* onDisk;
    bool corrupt;
    int patchOption;
  };
  const Case cases[] = {
      {"changed old file, in memory", "edited", false, 1},
      {"changed old file, streaming", "edited", false, 2},
      {"old file deleted", nullptr, false, 2},
      {"patched from another version", "newer", false, 2},
      {"corrupt patch, in memory", "installed", true, 1},
      {"corrupt patch, streaming", "installed", true, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    KeepMap({{"p.bin", next}});
    ServeContent("p.bin", next);
    Patched("p.bin", installed, next);
    // Overwritten after Patched has recorded the real patch, so the file no longer matches its
    // entry in the patch slot.
    if (c.corrupt) WriteFile(Update("p.bin.patch"), "not a patch");
    if (c.onDisk) {
      const std::string name = c.onDisk;
      WriteFile(Game("p.bin"), name == "edited" ? edited : name == "newer" ? newer : installed);
    }
    context_.flags.patchOption = c.patchOption;
    EXPECT_EQ(Apply(UpdatePhase::Game), StateType::EnterGameState) << ErrorDetail();
    EXPECT_TRUE(ReadFile(Game("p.bin")) == next);
    // Exactly one request shows that the failed patch led to one whole fetch, with no retry and no
    // second fetch at the commit.
    EXPECT_EQ(Requests("p.bin"), 1);
    EXPECT_FALSE(IsRegularFile(Update("p.bin.patch")));
    EXPECT_EQ(context_.texts.localGameVersion.Get(), "1_0_6");
  }
}

TEST_F(ApplyWithHostTest, TheLauncherPhaseFetchesWholeWhatItsPatchCannotRebuild) {
  const std::string next = Bytes(6000, 30);
  // The launcher phase works with paths relative to the current folder, so these bare names stand
  // for the launcher's own files and its pending map.
  WriteFile("tmp_launcher_version_map.txt",
            JsonToFileText(VersionMapToJson({{"notes.txt", EntryOf(next)}}, "1.0.4")));
  WriteFile("notes.txt", "changed by the player");
  WriteFile(Update("notes.txt.patch"), "a patch from the released notes");
  ServeContent("notes.txt", next);
  OnMisc([&] {
    engine_.session().versionSlots[UpdateLauncherSlot]["notes.txt"] = EntryOf(next);
    // The entry is made from a text other than the patch file's content, so the patch fails its
    // check whatever the old file holds.
    engine_.session().versionSlots[LauncherPatchSlot]["notes.txt"] = EntryOf("a patch");
  });
  EXPECT_EQ(Apply(UpdatePhase::Launcher), StateType::EnterGameState);
  EXPECT_TRUE(ReadFile("notes.txt") == next);
  EXPECT_EQ(Requests("notes.txt"), 1);
  EXPECT_EQ(context_.texts.launcherVersion.Get(), "1.0.4");
  EXPECT_FALSE(IsRegularFile(Update("notes.txt.patch")));
}

TEST_F(ApplyWithHostTest, ProgramsFetchedOrFoundWholeInTheUpdateFolderArePlacedWithTheirRunBits) {
  // Fetched in one buffer, fetched in several writes, found whole in the update folder (not
  // fetched at all), and files that are no programs, one of them over a file with run bits.
  struct Case {
    const char* name;
    std::string content;
    bool foundWhole;
    bool replacesRunnable;
    bool runnable;
  };
  // The literal is split because a hex escape takes in every hex digit after it: written in one
  // piece, the E of ELF would become part of the escape.
  const std::string elf = std::string(
      "\x7f"
      "ELF");
  // The 600000 bytes of the script take more than one write, the 3000 of the first tool fit in
  // one. The last row is no program by its content; it stays runnable because the file it replaces
  // was.
  const Case cases[] = {
      {"tool", elf + Bytes(3000, 40), false, false, true},
      {"bin/run.sh", "#!/bin/sh\n" + Bytes(600000, 41), false, false, true},
      {"bin/found", elf + Bytes(5000, 42), true, false, true},
      {"data.bin", Bytes(3000, 43), false, false, false},
      {"found.bin", Bytes(3000, 44), true, false, false},
      {"kept.bin", Bytes(3000, 45), false, true, true},
  };
  std::vector<std::pair<std::string, std::string>> files;
  for (const Case& c : cases) {
    files.emplace_back(c.name, c.content);
    ServeContent(c.name, c.content);
    if (c.foundWhole) WriteFile(Update(c.name), c.content);
    if (c.replacesRunnable) {
      WriteFile(Game(c.name), "old");
      ::chmod(Game(c.name).c_str(), 0755);
    }
    OnMisc([&] { engine_.session().versionSlots[UpdateGameSlot][c.name] = EntryOf(c.content); });
  }
  KeepMap(files);
  // Starts one step earlier than the other tests, so that the files pass from the download step to
  // the apply step. Waiting therefore has to sit out both states.
  OnMisc([&] {
    engine_.ChangeState(std::make_unique<DownloadFilesState>(engine_, UpdatePhase::Game));
  });
  TickUntil([&] {
    const StateType type = CurrentType();
    return type != StateType::DownloadFilesState && type != StateType::ApplyUpdateState;
  });
  ASSERT_EQ(CurrentType(), StateType::EnterGameState) << ErrorDetail();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(ReadFile(Game(c.name)) == c.content);
    EXPECT_EQ(Requests(c.name), c.foundWhole ? 0 : 1);
    struct stat st;
    ASSERT_EQ(::stat(Game(c.name).c_str(), &st), 0);
    // The mask covers the run bits of owner, group and others; the test expects all three or none.
    EXPECT_EQ(st.st_mode & 0111, c.runnable ? 0111u : 0u);
  }
}

TEST_F(ApplyWithHostTest, AWholeFetchThatFailsFailsTheApplyWithTheTransfersKind) {
  const std::string installed = Bytes(40000, 6);
  std::string next = installed;
  next.replace(100, 300, Bytes(300, 7));
  KeepMap({{"p.bin", next}});
  Patched("p.bin", installed, next);
  WriteFile(Game("p.bin"), "changed by the player");
  // The content host has no whole copy.
  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::ExceptionState);
  const std::string detail = ErrorDetail();
  EXPECT_EQ(detail.rfind(" p.bin(", 0), 0u) << detail;
  // The kind in brackets comes from the last thing tried, the transfer, and not from the patch
  // that failed before it. The old file stays as it was.
  EXPECT_EQ(detail.find("PatchFail"), std::string::npos) << detail;
  EXPECT_EQ(ReadFile(Game("p.bin")), "changed by the player");
  EXPECT_FALSE(IsRegularFile(Game("version_map.txt")));
}

TEST_F(ApplyWithHostTest, FilesMissingOrChangedBeforeTheCommitAreFetchedAgainOrFailIt) {
  const std::string earlier = Bytes(3000, 20);
  const std::string kept = Bytes(2000, 21);
  // What the commit has to find out in each case. Served says whether a whole copy can be had,
  // committed whether the map may be moved into place.
  struct Case {
    const char* name;
    // What became of "earlier.bin", which an earlier run placed and listed; and whether the
    // content host has it.
    const char* onDisk;
    bool served;
    bool committed;
  };
  const Case cases[] = {
      {"deleted since", nullptr, true, true},
      {"changed since, same size", "changed", true, true},
      {"cut short since", "short", true, true},
      {"still right", "right", false, true},
      {"deleted and not to be had", nullptr, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    KeepMap({{"earlier.bin", earlier}, {"new.bin", "new"}, {"kept.bin", kept}});
    WriteFile(Game("kept.bin"), kept);
    Whole("new.bin", "new");
    // This file is in the list and the map but not in the update slot, so placing files never
    // touches it. Only the check before the commit can notice that it has gone bad.
    WriteFile(Update("apply_list.txt"), R"({"version":"1_0_6","fileList":["earlier.bin"]})");
    if (c.onDisk) {
      const std::string what = c.onDisk;
      // The changed copy has the right 3000 bytes in length and needs a hash to be caught, while
      // the short one has only 10.
      WriteFile(Game("earlier.bin"), what == "right"     ? earlier
                                     : what == "changed" ? Bytes(3000, 22)
                                                         : earlier.substr(0, 10));
    }
    if (c.served) ServeContent("earlier.bin", earlier);

    const StateType next = Apply(UpdatePhase::Game);
    EXPECT_EQ(ReadFile(Game("new.bin")), "new");
    // A file that is in the map and right on disk costs no request, though neither the list nor
    // the update slot names it.
    EXPECT_EQ(Requests("kept.bin"), 0);
    if (c.committed) {
      EXPECT_EQ(next, StateType::EnterGameState) << ErrorDetail();
      EXPECT_EQ(ReadFile(Game("earlier.bin")), earlier);
      // For a committed case, served also means that the copy on disk was bad, so one fetch is
      // due. The copy that was still right needs none.
      EXPECT_EQ(Requests("earlier.bin"), c.served ? 1 : 0);
      EXPECT_TRUE(IsRegularFile(Game("version_map.txt")));
      continue;
    }
    EXPECT_EQ(next, StateType::ExceptionState);
    EXPECT_EQ(ErrorDetail().find(" earlier.bin("), 0u) << ErrorDetail();
    EXPECT_FALSE(IsRegularFile(Game("version_map.txt")));
    // The next check fetches it, since the apply list no longer counts it as placed.
    ApplyList list;
    ASSERT_TRUE(ReadApplyList(Update("apply_list.txt"), list));
    EXPECT_EQ(list.fileList, std::vector<std::string>{"new.bin"});
  }
}

TEST_F(ApplyUpdateStateTest, RenamedFilesAreCopiedToTheirInstalledNameAndPatchedFromIt) {
  const std::string remote = "ZORV_Data/Resources/unity_default_resources";
  const std::string onDisk = "ZORV_Data/Resources/unity default resources";
  const std::string installed = Bytes(20000, 9);
  const std::string next = Bytes(21000, 10);
  // The update names the file with underscores, while the installed one has spaces. The patch must
  // read its base under the second name, as nothing exists under the first.
  context_.FileNameRenames = {{remote, onDisk}};
  WriteFile(Game(onDisk), installed);
  Patched(remote, installed, next);
  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::EnterGameState) << ErrorDetail();
  EXPECT_TRUE(ReadFile(Game(remote)) == next);
  // The result ends up under both names with the same content.
  EXPECT_TRUE(ReadFile(Game(onDisk)) == next);
}

TEST_F(ApplyUpdateStateTest, PlacedProgramsKeepOrGainTheirRunBit) {
  WriteFile(Game("tool"), "old");
  ::chmod(Game("tool").c_str(), 0755);
  // Not a program by its content: the run bit comes from the 0755 of the file it replaces. The
  // next one has no predecessor and gains the bit from the ELF mark at its start.
  Whole("tool", "new tool");
  Whole("ZORV.exe", std::string("\x7f"
                                "ELF") +
                        Bytes(100, 11));
  Whole("data.txt", "plain");
  EXPECT_EQ(Apply(UpdatePhase::Game), StateType::EnterGameState);
  struct stat st;
  ASSERT_EQ(::stat(Game("tool").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  ASSERT_EQ(::stat(Game("ZORV.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0111u);
  ASSERT_EQ(::stat(Game("data.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}

TEST_F(ApplyUpdateStateTest, LauncherPhaseLeavesItsOwnFilesForTheReplaceRun) {
  WriteFile("tmp_launcher_version_map.txt", R"({"version":"1.0.4","list":{}})");
  // Does for the launcher's slot what Whole does for the game's.
  auto launcherFile = [&](const std::string& path, const std::string& content) {
    WriteFile(Update(path), content);
    OnMisc([&] { engine_.session().versionSlots[UpdateLauncherSlot][path] = EntryOf(content); });
  };
  launcherFile("launcher.exe", "new launcher");
  launcherFile("cef/lib/a.so", "runtime");
  launcherFile("LomaN.ttf", "font");
  // Close misses for the two rules: only paths inside the cef folder belong to the runtime, and
  // only a font at the top level is held back. These two files are placed at once.
  launcherFile("cefnot.txt", "an ordinary file");
  launcherFile("skins/b.ttf", "an ordinary file in a folder");

  EXPECT_EQ(Apply(UpdatePhase::Launcher), StateType::EnterGameState);
  EXPECT_TRUE(context_.flags.launcherReplaced);
  EXPECT_TRUE(context_.flags.runtimeUpdatePending);
  EXPECT_TRUE(context_.flags.fontUpdatePending);
  EXPECT_FALSE(IsRegularFile("launcher.exe"));
  EXPECT_FALSE(IsRegularFile("cef/lib/a.so"));
  EXPECT_FALSE(IsRegularFile("LomaN.ttf"));
  EXPECT_EQ(ReadFile("cefnot.txt"), "an ordinary file");
  EXPECT_EQ(ReadFile("skins/b.ttf"), "an ordinary file in a folder");
  // The held-back runtime and font files are written to a list each, which names what still has to
  // be moved. The launcher itself is marked by a flag alone.
  std::vector<std::string> list;
  ASSERT_TRUE(JsonToStringList(Update("cef_update.txt"), list));
  EXPECT_EQ(list, std::vector<std::string>{"cef/lib/a.so"});
  list.clear();
  ASSERT_TRUE(JsonToStringList(Update("font_update.txt"), list));
  EXPECT_EQ(list, std::vector<std::string>{"LomaN.ttf"});
  EXPECT_EQ(ReadFile(Update("launcher.exe")), "new launcher");
  // The launcher's map is committed and its version goes up although the held-back files are still
  // in the update folder.
  EXPECT_EQ(context_.texts.launcherVersion.Get(), "1.0.4");
  EXPECT_FALSE(IsRegularFile("tmp_launcher_version_map.txt"));
}

TEST_F(ApplyUpdateStateTest, LauncherPhaseWithANewSkinArchiveReloadsItFirst) {
  // The reload runs on Main while the apply step is still the current state.
  StateType typeAtReload = StateType::NoState;
  // Starting from NoState, the variable also reveals a hook that was never called.
  port_.SetSkinReloadHook([&] { typeAtReload = CurrentStateType(); });
  WriteFile(Update("resources.zip"), "zip");
  OnMisc([&] {
    engine_.session().versionSlots[UpdateLauncherSlot]["resources.zip"] = EntryOf("zip");
  });
  OnMisc([&] {
    engine_.ChangeState(std::make_unique<ApplyUpdateState>(engine_, UpdatePhase::Launcher));
  });
  // A single Update asks for the reload. DrainMain then lets it run, and the closure below queues
  // on Misc behind the continuation, so it sees the state that follows. Reading the type before
  // the drain could still find the apply step.
  OnMisc([&] { engine_.session().currentState->Update(); });
  // The ready state follows from the reload's continuation, which Main posts back.
  DrainMain();
  StateType type = StateType::NoState;
  OnMisc([&] { type = CurrentType(); });
  EXPECT_EQ(type, StateType::EnterGameState);
  EXPECT_EQ(typeAtReload, StateType::ApplyUpdateState);
  EXPECT_EQ(context_.flags.skinArchiveChange, 0);
  EXPECT_EQ(ReadFile("resources.zip"), "zip");
}

TEST_F(ApplyUpdateStateTest, LauncherPhaseFailuresAreCollectedAndNothingIsCommitted) {
  WriteFile("tmp_launcher_version_map.txt", R"({"version":"1.0.4","list":{}})");
  // Left for the replace run only when it is whole.
  WriteFile(Update("launcher.exe"), "cut short");
  OnMisc([&] {
    // An entry with no file in the update folder and no patch.
    engine_.session().versionSlots[UpdateLauncherSlot]["gone.dll"] = EntryOf("gone");
    engine_.session().versionSlots[UpdateLauncherSlot]["launcher.exe"] = EntryOf("new launcher");
    engine_.session().versionSlots[UpdateLauncherSlot]["p.dll"] = EntryOf("p");
    engine_.session().versionSlots[LauncherPatchSlot]["p.dll"] = EntryOf("patch");
  });
  // A patch that cannot rebuild its file has it fetched whole, which fails with no host.
  WriteFile(Update("p.dll.patch"), "not a patch");
  OnMisc([&] {
    engine_.ChangeState(std::make_unique<ApplyUpdateState>(engine_, UpdatePhase::Launcher));
  });
  // The errors are read in the same closure as the Update, because this phase moves on to the next
  // state and its fields go with it.
  OnMisc([&] {
    engine_.session().currentState->Update();
    EXPECT_EQ(engine_.session().currentState->result, -1);
    EXPECT_EQ(engine_.session().currentState->errorTitle, "Apply Failed");
    // Unlike the game phase, this one puts a space before each name and none at the end, and here
    // only the launcher's entry carries a kind.
    EXPECT_EQ(engine_.session().currentState->errorDetail,
              " gone.dll launcher.exe(Md5Mismatch) p.dll");
    EXPECT_FALSE(context_.flags.launcherReplaced);
  });
  EXPECT_TRUE(IsRegularFile("tmp_launcher_version_map.txt"));
  // The cut-off copy is removed, so it cannot be taken for a finished download later.
  EXPECT_FALSE(IsRegularFile(Update("launcher.exe")));
}

TEST_F(ApplyUpdateStateTest, ALauncherMapThatCannotBeCommittedFailsTheLauncherPhase) {
  WriteFile("tmp_launcher_version_map.txt", R"({"version":"1.0.4","list":{}})");
  // As in the game phase, a folder with something in it takes the place of the map and blocks the
  // commit.
  CreateDirectories("launcher_version_map.txt/x");
  WriteFile(Update("notes.txt"), "notes");
  OnMisc(
      [&] { engine_.session().versionSlots[UpdateLauncherSlot]["notes.txt"] = EntryOf("notes"); });
  // The file is placed and the launcher goes on to the ready state, yet the map stays pending and
  // the version stays at 1.0.3.
  EXPECT_EQ(Apply(UpdatePhase::Launcher), StateType::EnterGameState);
  EXPECT_EQ(ReadFile("notes.txt"), "notes");
  EXPECT_TRUE(IsRegularFile("tmp_launcher_version_map.txt"));
  EXPECT_EQ(context_.texts.launcherVersion.Get(), "1.0.3");
  OnMisc([&] {
    // The state of the first run is gone along with its error, so the step is started again. The
    // error can be read as soon as ChangeState returns, and staying in one closure keeps a later
    // tick from replacing the state first.
    engine_.ChangeState(std::make_unique<ApplyUpdateState>(engine_, UpdatePhase::Launcher));
    EXPECT_EQ(engine_.session().currentState->result, -1);
    EXPECT_EQ(engine_.session().currentState->errorTitle, "Apply Failed");
    EXPECT_EQ(engine_.session().currentState->errorDetail.rfind(" launcher_version_map.txt(", 0),
              0u)
        << engine_.session().currentState->errorDetail;
  });
}

}  // namespace
