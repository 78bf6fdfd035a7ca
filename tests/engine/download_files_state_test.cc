// The download step, its files served from memory: naming and fetching of whole files and
// patches, the take-over of pre-downloaded files, and how failures are reported.
#include "Launcher/engine/states/download_files_state.h"
#include "Launcher/engine/engine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/patch_suffix.h"
#include "update_state_harness.h"

using namespace ktn;

namespace {

using testing_support::Bytes;
using testing_support::EntryOf;
using testing_support::Md5Of;
using testing_support::MemoryFetch;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::WriteFile;

class DownloadFilesStateTest : public testing_support::UpdateStateTest {
 protected:
  void SetUp() override {
    UpdateStateTest::SetUp();
    ServeContentHost();
  }
  // Requests and fetches of the content host for a path.
  int Requests(const std::string& path) const { return AskedOfContent(path); }
  // Runs the step from its Enter to the state that follows it.
  StateType RunStep(UpdatePhase phase) {
    OnMisc([&] { engine_.ChangeState(std::make_unique<DownloadFilesState>(engine_, phase)); });
    StateType next = StateType::NoState;
    TickUntil([&] { return CurrentType() != StateType::DownloadFilesState; });
    OnMisc([&] { next = CurrentType(); });
    return next;
  }
  void Offer(const std::string& path, const std::string& content) {
    ServeContent(path, content);
    OnMisc([&] { engine_.session().versionSlots[UpdateGameSlot][path] = EntryOf(content); });
  }
  void OfferPatch(const std::string& path, const std::string& patchName, const std::string& patch,
                  const std::string& newContent) {
    ServeContent("patchs/1_0_5/" + patchName, patch);
    OnMisc([&] {
      engine_.session().versionSlots[UpdateGameSlot][path] = EntryOf(newContent);
      engine_.session().versionSlots[GamePatchSlot][path] = EntryOf(patch);
    });
  }
};

TEST_F(DownloadFilesStateTest, ProbeChoosesThePatchSuffixAndPatchesComeFromTheInstalledVersion) {
  struct Case {
    bool probeFilePresent;
    const char* suffix;
  };
  for (const Case& c : {Case{true, ".patch"}, Case{false, ".qfdiff"}}) {
    SCOPED_TRACE(c.suffix);
    RunCommand("rm -rf '" + Update("") + "'");
    transport_.Forget(std::string(kCdn) + "patchs/1_0_5/ZORV.exe.patch");
    ClearAsked();
    if (c.probeFilePresent) ServeContent("patchs/1_0_5/ZORV.exe.patch", "p");
    const std::string whole = Bytes(70000, 1);
    const std::string patch = Bytes(900, 2);
    Offer("data/a.bin", whole);
    OfferPatch("data/b.bin", std::string("data/b.bin") + c.suffix, patch, Bytes(5000, 3));

    EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ApplyUpdateState);
    EXPECT_EQ(GetPatchSuffix(), c.suffix);
    EXPECT_EQ(ReadFile(Update("data/a.bin")), whole);
    EXPECT_EQ(ReadFile(Update(std::string("data/b.bin") + c.suffix)), patch);
    EXPECT_EQ(Requests(std::string("patchs/1_0_5/data/b.bin") + c.suffix), 1);
    EXPECT_EQ(Requests("data/b.bin"), 0);
  }
}

TEST_F(DownloadFilesStateTest, WithoutPatchOptionOrPatchListFilesComeWhole) {
  ServeContent("patchs/1_0_5/ZORV.exe.patch", "p");
  const std::string content = Bytes(4000, 4);
  Offer("b.bin", content);
  OnMisc([&] { engine_.session().versionSlots[GamePatchSlot]["b.bin"] = EntryOf("patch"); });
  context_.flags.patchOption = 0;
  EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ApplyUpdateState);
  EXPECT_EQ(ReadFile(Update("b.bin")), content);
  EXPECT_EQ(Requests("b.bin"), 1);
}

TEST_F(DownloadFilesStateTest, PreDownloadedFilesAreTakenOverInsteadOfFetched) {
  const std::string complete = Bytes(30000, 5);
  const std::string partial = Bytes(200000, 6);
  const std::string wrong = Bytes(1000, 7);
  const std::string wrongWanted = Bytes(1000, 8);
  Offer("complete.bin", complete);
  Offer("partial.bin", partial);
  Offer("checked.bin", wrongWanted);
  const std::string folder = dir_.Sub("update/predownload/1_0_6/");
  WriteFile(folder + Md5Of(complete), complete);
  // An unfinished one: the first half is there, its resume file names the rest.
  WriteFile(folder + Md5Of(partial), partial.substr(0, 100000) + std::string(100000, '\0'));
  WriteFile(folder + Md5Of(partial) + ".cfg",
            R"({"infoList":[{"begin":100000,"end":199999,"index":0}],"md5":")" + Md5Of(partial) +
                R"("})");
  WriteFile(folder + Md5Of(wrongWanted), wrong);
  // A pre-download ended before the resume file of its file was first written.
  const std::string cut = Bytes(50000, 11);
  Offer("cut.bin", cut);
  WriteFile(folder + Md5Of(cut), cut.substr(0, 700));
  // A folder where the stored file would be is nothing to take over: the update's own
  // unfinished download of that file resumes.
  const std::string shadowed = Bytes(200000, 12);
  Offer("shadowed.bin", shadowed);
  CreateDirectories(folder + Md5Of(shadowed));
  WriteFile(Update("shadowed.bin"), shadowed.substr(0, 100000) + std::string(100000, '\0'));
  WriteFile(Update("shadowed.bin.cfg"),
            R"({"infoList":[{"begin":100000,"end":199999,"index":0}],"md5":")" + Md5Of(shadowed) +
                R"("})");

  EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ApplyUpdateState);
  EXPECT_EQ(ReadFile(Update("complete.bin")), complete);
  EXPECT_EQ(Requests("complete.bin"), 0);
  // The complete copy stays for a later run; the unfinished one moved with its resume file.
  EXPECT_TRUE(IsRegularFile(folder + Md5Of(complete)));
  EXPECT_FALSE(IsRegularFile(folder + Md5Of(partial)));
  EXPECT_EQ(ReadFile(Update("partial.bin")), partial);
  // Its resume file came along: only the missing half was fetched.
  const std::vector<MemoryFetch> partialFetches = files_.Fetches(kCdn + std::string("partial.bin"));
  ASSERT_EQ(partialFetches.size(), 1u);
  EXPECT_EQ(partialFetches[0].range, "100000-199999");
  // Copies of other content, or cut short, are fetched after all.
  EXPECT_EQ(ReadFile(Update("checked.bin")), wrongWanted);
  EXPECT_EQ(Requests("checked.bin"), 1);
  EXPECT_EQ(ReadFile(Update("cut.bin")), cut);
  EXPECT_EQ(Requests("cut.bin"), 1);
  EXPECT_EQ(ReadFile(Update("shadowed.bin")), shadowed);
  const std::vector<MemoryFetch> shadowedFetches =
      files_.Fetches(kCdn + std::string("shadowed.bin"));
  ASSERT_EQ(shadowedFetches.size(), 1u);
  EXPECT_EQ(shadowedFetches[0].range, "100000-199999");
}

TEST_F(DownloadFilesStateTest, EverythingTakenOverCompletesWithNothingToFetch) {
  const std::string content = Bytes(3000, 9);
  Offer("a.bin", content);
  WriteFile(dir_.Sub("update/predownload/1_0_6/") + Md5Of(content), content);
  WriteFile(dir_.Sub("update/predownload/1_0_6/tmp_predownload_version_map.txt"), "{}");
  port_.SetMessageBoxAnswer(1);

  EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ApplyUpdateState);
  const auto bytes = Messages(WM_LAUNCHER_DOWNLOAD_BYTES);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.back().wParam, 0u);
  // The unfinished pre-download is told, and confirming it resets the page.
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  EXPECT_EQ(port_.MessageBoxes()[0].contentKey, "STRING_ERROR_DLC_CLOSE");
  EXPECT_TRUE(port_.WaitForLauncherMessage(WM_LAUNCHER_PREDOWNLOAD_STATE));
}

TEST_F(DownloadFilesStateTest, FilesAlreadyPlacedInTheGameFolderAreNotFetchedAgain) {
  // Five files of the right size in the game folder, two of them with other content.
  for (int i = 0; i < 5; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    Offer(name, Bytes(5000, 10 + i));
    WriteFile(Game(name), Bytes(5000, i < 3 ? 10 + i : 20 + i));
  }
  Offer("other-size.bin", Bytes(5000, 30));
  WriteFile(Game("other-size.bin"), "short");
  EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ApplyUpdateState);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Requests("f" + std::to_string(i) + ".bin"), i < 3 ? 0 : 1) << i;
  }
  EXPECT_EQ(Requests("other-size.bin"), 1);
  // Each hashed file is told on the check's page (count and share), before the state
  // change turns the window to the download page.
  DrainMain();
  std::vector<std::pair<uint64_t, uint64_t>> progress;
  for (const auto& m : port_.LauncherMessages()) {
    if (m.message == WM_LAUNCHER_PROGRESS) progress.emplace_back(m.wParam, m.lParam);
    if (m.message == WM_LAUNCHER_STATE_CHANGED) break;
  }
  const std::vector<std::pair<uint64_t, uint64_t>> expected = {{1 | 5 << 16, 20},
                                                               {2 | 5 << 16, 40},
                                                               {3 | 5 << 16, 60},
                                                               {4 | 5 << 16, 80},
                                                               {5 | 5 << 16, 100}};
  EXPECT_EQ(progress, expected);
}

TEST_F(DownloadFilesStateTest, ABatchLargerThanTheTransfersTakeAtOnceAllArrivesOverTheWorkingHost) {
  // More files than go to the transfers at once, with a host before the content host that
  // refuses every connection.
  const std::string refused = "https://refused.test/";
  transport_.FailHost(refused);
  OnMisc([&] { downloads_.SetContentHosts({refused, kCdn}); });
  const int files = DownloadFilesState::kFilesAhead + 500;
  int64_t total = 0;
  for (int i = 0; i < files; ++i) {
    const std::string content = Bytes(200 + i % 1000, i);
    Offer("d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin", content);
    total += static_cast<int64_t>(content.size());
  }
  size_t mostQueued = 0;
  OnMisc([&] {
    engine_.ChangeState(std::make_unique<DownloadFilesState>(engine_, UpdatePhase::Game));
  });
  ASSERT_TRUE(TickUntil([&] {
    mostQueued = std::max(mostQueued, files_.QueuedFiles());
    return CurrentType() != StateType::DownloadFilesState;
  }));
  StateType next = StateType::NoState;
  OnMisc([&] { next = CurrentType(); });
  ASSERT_EQ(next, StateType::ApplyUpdateState);
  EXPECT_GT(mostQueued, 0u);
  EXPECT_LE(mostQueued, static_cast<size_t>(DownloadFilesState::kFilesAhead));
  for (int i = 0; i < files; ++i) {
    const std::string name = "d" + std::to_string(i % 10) + "/f" + std::to_string(i) + ".bin";
    ASSERT_EQ(ReadFile(Update(name)), Bytes(200 + i % 1000, i)) << name;
  }
  // The window is told the whole batch's size from the start, and all of it at the end.
  const auto bytes = Messages(WM_LAUNCHER_DOWNLOAD_BYTES);
  ASSERT_FALSE(bytes.empty());
  EXPECT_EQ(bytes.front().wParam, static_cast<uint64_t>(total));
  EXPECT_EQ(bytes.back().wParam, static_cast<uint64_t>(total));
  EXPECT_EQ(bytes.back().lParam, static_cast<uint64_t>(total));
}

TEST_F(DownloadFilesStateTest, FailuresEndTheStep) {
  // A missing file fails the game phase with a retryable error.
  OnMisc([&] { engine_.session().versionSlots[UpdateGameSlot]["gone.bin"] = EntryOf("gone"); });
  EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ExceptionState);
  // The launcher phase goes to the ready state instead.
  OnMisc([&] {
    engine_.ChangeState(nullptr);
    engine_.session().versionSlots[UpdateLauncherSlot]["gone.bin"] = EntryOf("gone");
  });
  EXPECT_EQ(RunStep(UpdatePhase::Launcher), StateType::EnterGameState);
  // A size beyond what a transfer can count is refused, not fetched as an empty file.
  OnMisc([&] {
    engine_.ChangeState(nullptr);
    engine_.ResetVersionSlot(UpdateGameSlot);
    engine_.session().versionSlots[UpdateGameSlot]["huge.bin"] =
        FileEntry{Md5Of("x"), int64_t{1} << 32};
  });
  EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ExceptionState);
  EXPECT_FALSE(IsRegularFile(Update("huge.bin")));
  // With no content host at all the probe cannot run: that is a failure, not an update
  // with nothing to fetch.
  OnMisc([&] {
    engine_.ChangeState(nullptr);
    downloads_.SetContentHosts({});
  });
  EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ExceptionState);
}

TEST_F(DownloadFilesStateTest, AFirstInstallProbesForNoPatch) {
  // The probe would ask for "/patchs//ZORV.exe.patch": there is no installed version.
  context_.texts.localGameVersion.Set("");
  ServeContent("patchs/1_0_5/ZORV.exe.patch", "p");
  Offer("a.bin", Bytes(2000, 40));
  EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ApplyUpdateState);
  EXPECT_EQ(ReadFile(Update("a.bin")), Bytes(2000, 40));
  const std::vector<std::string> asked = AllAsked();
  EXPECT_FALSE(asked.empty());
  for (const std::string& url : asked) EXPECT_EQ(url.find("patchs"), std::string::npos) << url;
}

TEST_F(DownloadFilesStateTest, TheGamePhaseNeverWritesTheLaunchersStagedFiles) {
  // The launcher phase left its new executable for the replace run; the game's map names
  // another one.
  WriteFile(Update("launcher.exe"), "the launcher map's launcher");
  Offer("launcher.exe", "the game map's launcher");
  Offer("a.bin", "a");
  EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ApplyUpdateState);
  EXPECT_EQ(ReadFile(Update("launcher.exe")), "the launcher map's launcher");
  EXPECT_FALSE(IsRegularFile(Update("launcher.exe.cfg")));
  EXPECT_EQ(Requests("launcher.exe"), 0);
  EXPECT_EQ(ReadFile(Update("a.bin")), "a");

  // Nor the runtime and font files it left with their lists: a game file of such a name
  // fetches nothing.
  WriteFile(Update("cef/x.pak"), "the launcher's runtime");
  WriteFile(Update("cef_update.txt"), R"(["cef/x.pak"])");
  WriteFile(Update("LomaN.ttf"), "the launcher's font");
  WriteFile(Update("font_update.txt"), R"(["LomaN.ttf"])");
  for (const char* name : {"cef/x.pak", "LomaN.ttf"}) {
    SCOPED_TRACE(name);
    OnMisc([&] {
      engine_.ChangeState(nullptr);
      engine_.ResetVersionSlot(UpdateGameSlot);
    });
    Offer(name, "the game's file");
    Offer("a.bin", "a");
    EXPECT_EQ(RunStep(UpdatePhase::Game), StateType::ExceptionState);
  }
  EXPECT_EQ(ReadFile(Update("cef/x.pak")), "the launcher's runtime");
  EXPECT_EQ(ReadFile(Update("LomaN.ttf")), "the launcher's font");
  EXPECT_EQ(Requests("cef/x.pak") + Requests("LomaN.ttf"), 0);
}

TEST_F(DownloadFilesStateTest, NamesThatWouldLandOnEachOtherOrOnAResumeFileFetchNothing) {
  ServeContent("patchs/1_0_5/ZORV.exe.patch", "p");
  struct Case {
    const char* name;
    std::vector<std::string> whole;
    std::vector<std::string> patched;
    bool collides;
  };
  const Case cases[] = {
      {"resume file of a whole file", {"x.bin", "x.bin.cfg"}, {}, true},
      {"patch file of a patched file", {"x.bin.patch"}, {"x.bin"}, true},
      {"resume file of a patch", {"x.bin.patch.cfg"}, {"x.bin"}, true},
      {"patch name of a file fetched whole", {"x.bin", "x.bin.patch"}, {}, false},
      {"unrelated names", {"x.bin", "y.cfg"}, {"z.bin"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunCommand("rm -rf '" + Update("") + "'");
    ClearAsked();
    OnMisc([&] {
      engine_.ChangeState(nullptr);
      engine_.ResetVersionSlot(UpdateGameSlot);
      engine_.ResetVersionSlot(GamePatchSlot);
    });
    for (const std::string& name : c.whole) Offer(name, "whole " + name);
    for (const std::string& name : c.patched) {
      OfferPatch(name, name + ".patch", "patch " + name, "new " + name);
    }
    const StateType next = RunStep(UpdatePhase::Game);
    if (!c.collides) {
      EXPECT_EQ(next, StateType::ApplyUpdateState);
      for (const std::string& name : c.whole) EXPECT_EQ(ReadFile(Update(name)), "whole " + name);
      continue;
    }
    EXPECT_EQ(next, StateType::ExceptionState);
    std::string title;
    OnMisc([&] { title = engine_.session().currentState->errorTitle; });
    EXPECT_EQ(title, "Load Failed:file names collide in the update");
    int fetched = 0;
    for (const std::string& url : AllAsked())
      fetched += url.find("ZORV.exe.patch") == std::string::npos;
    EXPECT_EQ(fetched, 0);
  }
}

TEST(DownloadFilesStateMessages, StartFailuresNameTheFileAndFullDisksAreToldAsSuch) {
  LauncherContext context;
  DownloadManager downloads;
  Engine engine(context, downloads);
  struct Case {
    const char* message;
    int code;
    const char* title;
    const char* detail;
    bool occupied;
  };
  const Case cases[] = {
      {"open:(/x/a.dll) failed,errno:32", -2, "", "/x/a.dll(Occupied)", true},
      {"open:(/x/a.dll) failed,errno:33", -2, "", "/x/a.dll(Occupied)", true},
      {"open:(/x/a.dll) failed,errno:5", -2, "open:(/x/a.dll) failed,errno:5", "a.dll", false},
      {"23,206,write failed,errno:112", 112, "23,206,write failed,errno:112", "a.dll", false},
      {"open:() failed,errno:32", -2, "", "open:() failed,errno:32(Occupied)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    DownloadFilesState state(engine, UpdatePhase::Game);
    state.OnFileDownloaded(c.code == 112 ? -3 : -2, "a.dll", c.message);
    EXPECT_EQ(state.result, -1);
    EXPECT_EQ(state.errorCode, c.code);
    EXPECT_EQ(state.errorTitle, c.title);
    EXPECT_EQ(state.errorDetail, c.detail);
    EXPECT_EQ(!state.extraText.empty(), c.occupied);
  }
  DownloadFilesState state(engine, UpdatePhase::Game);
  state.OnFileDownloaded(0, "a.dll", "");
  EXPECT_EQ(state.doneCount, 1);
  EXPECT_EQ(ErrorKindName(112), "DiskFull");
}

}  // namespace
