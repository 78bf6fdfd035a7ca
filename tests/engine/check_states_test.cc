// The states of a check from the local check to the patch list, the error and ready states,
// the checks posted across the threads and the engine tick, each run on a real worker thread
// with a recording window port and no server (every request fails at once: no host is set).
#include <gtest/gtest.h>
#include <json/json.h>
#include <unistd.h>

#include <atomic>
#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "Launcher/core/device_identity.h"
#include "Launcher/core/disk_space_checks.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/launcher_messages.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/context_settings.h"
#include "Launcher/engine/cross_thread_requests.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/misc_thread.h"
#include "Launcher/engine/states/check_version_state.h"
#include "Launcher/engine/states/download_files_state.h"
#include "Launcher/engine/states/enter_game_state.h"
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/states/request_patch_state.h"
#include "Launcher/engine/states/request_remote_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "support/just_booted.h"
#include "support/recording_window_port.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"
#include "support/test_engine_clock.h"
#include "support/thread_run.h"

using namespace ktn;

namespace {

using testing_support::Md5Of;
using testing_support::RecordedMessage;
using testing_support::RecordingWindowPort;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::TestEngineClock;
using testing_support::WriteFile;

// Reports a 1 TiB disk with 1024 bytes free. The maps compared below need no more than a few bytes
// (b.txt has size 2), and the tests still expect the space question, so the check asks for more
// room than the bare sum of the file sizes.
bool LittleFree(const std::string&, uint64_t& total, uint64_t& free) {
  total = uint64_t{1} << 40;
  free = 1024;
  return true;
}

// Fixture with a real Main and a real Misc thread around an engine whose state lives on Misc. The
// test body runs on a third thread, so it reaches the session through OnMisc and reads the port's
// messages after DrainMain. Tests call a state's Update by hand instead of waiting for ticks,
// which makes each step happen exactly when the test asks for it.
class CheckStatesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::StartClockJustBooted();
    // Both threads must be running before the first OnMisc below, which posts to Misc and waits
    // for the answer.
    main_.Start();
    misc_.Start();
    context_.windows.mainWindow = 1;
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = Game(""); });
    // The installed version is older than the target. The tests lean on both values: an apply list
    // for 1_0_6 counts as one of the target, while one for 1_0_4 does not.
    context_.texts.localGameVersion.Set("1_0_5");
    context_.texts.targetGameVersion.Set("1_0_6");
    context_.texts.launcherVersion.Set("1.0.3");
    // The manager starts as the engine starts it; the fresh context names no gate host.
    OnMisc([&] {
      // Runs on Misc, where the states later use the manager and the slots. The slots are reset
      // here because the tests install states directly, without the engine's own start.
      StartDownloadManager(context_, manager_);
      for (const char* key : VersionSlotKeys) engine_.ResetVersionSlot(key);
    });
    // Creates the game folder through its first file. The file is listed and hashed like any
    // other, so it adds one to the totals of the game checks, such as 2001 for 2000 written files.
    WriteFile(Game(".keep"), "");
  }
  // The state is dropped and the manager shut down on Misc while that thread still runs; after
  // Stop the task would have nowhere to run. The disk query is process-wide and is put back so
  // that LittleFree does not reach the next test.
  void TearDown() override {
    OnMisc([&] {
      engine_.ChangeState(nullptr);
      manager_.Shutdown();
    });
    misc_.Stop();
    main_.Stop();
    SetDiskFreeQuery(nullptr);
  }

  // Path below the game folder. Game("") yields the folder itself with a trailing separator, and
  // that is the form SetUp stores as the game path.
  std::string Game(const std::string& name) const { return dir_.Sub("game/" + name); }

  // Runs f on Misc and waits for it, as the engine's own work runs.
  void OnMisc(const std::function<void()>& f) { testing_support::RunOn(ThreadId::Misc, f); }
  // Reads the type on Misc, where states are replaced. The task queues behind whatever was posted
  // to Misc before it, so the answer includes the effect of those tasks. NoState stands for an
  // engine without a state.
  StateType CurrentType() {
    StateType type = StateType::NoState;
    OnMisc([&] {
      type = engine_.session().currentState ? engine_.session().currentState->GetTypeId()
                                            : StateType::NoState;
    });
    return type;
  }
  // Waits until everything posted to Main so far has run.
  void DrainMain() {
    testing_support::RunOn(ThreadId::Main, [] {});
  }
  // Gives the progress values in the order they were recorded since the last Clear. Main is
  // drained first, otherwise messages still on their way would be missed.
  std::vector<uint64_t> Progress() {
    DrainMain();
    std::vector<uint64_t> out;
    for (const RecordedMessage& m : port_.LauncherMessages()) {
      if (m.message == WM_LAUNCHER_PROGRESS) out.push_back(m.lParam);
    }
    return out;
  }
  // Needs a current state, since the pointer is not checked. The update may replace the state, so
  // a pointer taken before this call must not be used after it.
  void Update() {
    OnMisc([&] { engine_.session().currentState->Update(); });
  }

  // The context, the manager and the session are this test's own, and the window port serves
  // that context. The manager goes before the context its events read and write.
  LauncherContext context_;
  // Members are destroyed in reverse order: the threads go first, then the port, the working
  // folder, its directory, the engine, and last the clock, the manager and the context the engine
  // refers to. Keep a new member below everything it holds a reference to.
  DownloadManager manager_;
  TestEngineClock clock_;
  Engine engine_{context_, manager_, clock_};
  TempDir dir_;
  // Relative names such as "launcher.exe" or "update" land in the temporary directory, beside the
  // "game" folder and not inside it. The launcher's files and the game's files therefore never mix
  // in these tests.
  ScopedWorkingFolder cwd_{dir_.path()};
  RecordingWindowPort port_{context_};
  platform::FrameworkThread main_{static_cast<int>(ThreadId::Main)};
  platform::FrameworkThread misc_{static_cast<int>(ThreadId::Misc)};
};

// With a map on disk the launcher's files are taken from it unhashed, except launcher.exe. The map
// gives that file a false md5 and size 1, and the slot must hold the real md5 and size 12 instead.
// resources.zip does not exist on disk, yet its entry is kept, which shows that the map's word is
// enough for it.
TEST_F(CheckStatesTest, LauncherLocalCheckWithMapHashesOnlyItself) {
  WriteFile("launcher.exe", "new launcher");
  WriteFile(
      "launcher_version_map.txt",
      R"({"version":"1.0.3","list":{"launcher.exe":{"md5":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","size":1},)"
      R"("resources.zip":{"md5":"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","size":2}}})");
  OnMisc(
      [&] { engine_.ChangeState(std::make_unique<PrepareState>(engine_, UpdatePhase::Launcher)); });
  OnMisc([&] {
    auto* state = static_cast<PrepareState*>(engine_.session().currentState.get());
    // Everything is settled in Enter: nothing is queued, so the later Update has no file to hash
    // and posts no progress.
    EXPECT_TRUE(state->hashingQueue().empty());
    EXPECT_EQ(state->total(), 0);
    const VersionMap& local = engine_.session().versionSlots[LocalLauncherSlot];
    ASSERT_EQ(local.count("launcher.exe"), 1u);
    EXPECT_EQ(local.at("launcher.exe").md5, Md5Of("new launcher"));
    EXPECT_EQ(local.at("launcher.exe").size, 12);
    EXPECT_EQ(local.count("resources.zip"), 1u);
  });
  EXPECT_TRUE(IsDirectory("update"));
  EXPECT_TRUE(IsDirectory("exception"));
  // No gate host: the launcher goes on with its installed files, without a word.
  Update();
  EXPECT_EQ(CurrentType(), StateType::EnterGameState);
  EXPECT_TRUE(Progress().empty());
  EXPECT_TRUE(port_.MessageBoxes().empty());
}

// Without a map a fixed list of files is queued, whether or not they exist. Hashing takes up the
// first 90 percent of the progress, so each of the six files is worth 15. Only the first and the
// fifth are present, which gives 90 * 1 / 6 = 15 and 90 * 5 / 6 = 75.
TEST_F(CheckStatesTest, LauncherLocalCheckWithoutMapQueuesItsFiles) {
  WriteFile("launcher.exe", "launcher");
  WriteFile("resources.zip", "skin");
  WriteFile("LomaB.ttf", "font");
  OnMisc(
      [&] { engine_.ChangeState(std::make_unique<PrepareState>(engine_, UpdatePhase::Launcher)); });
  OnMisc([&] {
    auto* state = static_cast<PrepareState*>(engine_.session().currentState.get());
    EXPECT_EQ(state->total(), 6);
    EXPECT_EQ(state->hashingQueue(),
              (std::vector<std::string>{"./resources.zip", "./SourceHanSansCNRegular.ttf",
                                        "./SourceHanSansCNBold.ttf", "./LomaN.ttf", "./LomaB.ttf",
                                        "./NotoSansHans-Regular.ttf"}));
  });
  Update();
  // Missing files post nothing: 15 after the first of six, 75 after the fifth.
  EXPECT_EQ(Progress(), (std::vector<uint64_t>{15, 75}));
  OnMisc([&] {
    const VersionMap& local = engine_.session().versionSlots[LocalLauncherSlot];
    // Two of the queued files exist, but the slot has three entries: one of them does not come
    // from the queue.
    EXPECT_EQ(local.size(), 3u);
    EXPECT_EQ(local.at("resources.zip").md5, Md5Of("skin"));
    EXPECT_EQ(local.at("LomaB.ttf").size, 4);
  });

  // Every file below "cef" joins the queue.
  WriteFile("cef/a.pak", "a");
  WriteFile("cef/locales/b.pak", "b");
  OnMisc(
      [&] { engine_.ChangeState(std::make_unique<PrepareState>(engine_, UpdatePhase::Launcher)); });
  OnMisc([&] {
    auto* state = static_cast<PrepareState*>(engine_.session().currentState.get());
    // The six fixed names plus the two files below "cef". They are appended, so the nested one is
    // last.
    EXPECT_EQ(state->total(), 8);
    EXPECT_EQ(state->hashingQueue().back(), "./cef/locales/b.pak");
  });
}

// Progress is posted when its whole number changes and not once per file, so thousands of files do
// not flood the window with messages.
TEST_F(CheckStatesTest, GameLocalCheckOfManyFilesTellsEachStepOfItsProgressOnce) {
  for (int i = 0; i < 2000; ++i)
    WriteFile(Game("d" + std::to_string(i % 9) + "/f" + std::to_string(i)), "x");
  OnMisc([&] { engine_.ChangeState(std::make_unique<PrepareState>(engine_, UpdatePhase::Game)); });
  Update();
  const std::vector<uint64_t> progress = Progress();
  ASSERT_FALSE(progress.empty());
  // Values from 0 to 90 allow at most 91 different steps, although 2001 files are hashed. The loop
  // below checks that none is repeated or goes back.
  EXPECT_LE(progress.size(), 91u);
  EXPECT_EQ(progress.back(), 90u);
  for (size_t i = 1; i < progress.size(); ++i) EXPECT_GT(progress[i], progress[i - 1]) << i;
  OnMisc([&] { EXPECT_EQ(engine_.session().versionSlots[LocalGameSlot].size(), 2001u); });
}

// Follows a game check from the listing in Enter, through the hashing in Update, to the error
// state reached when the gate cannot be asked. Listing and hashing are separate steps, so a file
// may vanish between them.
TEST_F(CheckStatesTest, GameLocalCheckHashesTheFolderInOrder) {
  for (const char* name : {"ZORV.exe", "a/one", "a/b/two", "c/three"}) WriteFile(Game(name), name);
  // The skipped folder names are written at different depths: "save" and "cef_temp" at the top,
  // "update" and "exception" further down. None of the four files may appear in the total.
  for (const char* name : {"save/s", "a/update/u", "a/b/exception/e", "cef_temp/c"}) {
    WriteFile(Game(name), "skipped");
  }
  // The target lies outside the game folder. The link counts towards the total, but hashing passes
  // over it, so no entry for it reaches the local map.
  ASSERT_EQ(symlink("/etc/hostname", Game("link").c_str()), 0);

  OnMisc([&] { engine_.ChangeState(std::make_unique<PrepareState>(engine_, UpdatePhase::Game)); });
  OnMisc([&] {
    auto* state = static_cast<PrepareState*>(engine_.session().currentState.get());
    // The link is listed but not followed; the launcher's own folders are not listed.
    EXPECT_EQ(state->total(), 6);
  });
  // Deleted after listing: skipped without a message, so the progress never reaches 90.
  RemoveFile(Game("c/three"));
  Update();
  // Six names are listed: four regular files, the link and the deleted c/three. The third and the
  // sixth step post nothing, which leaves steps 1, 2, 4 and 5. The exact shares of steps 2 and 4
  // would be 30 and 60; the expected 29 and 59 show that the value is cut down to a whole number,
  // not rounded.
  EXPECT_EQ(Progress(), (std::vector<uint64_t>{15, 29, 59, 75}));
  OnMisc([&] {
    const VersionMap& local = engine_.session().versionSlots[LocalGameSlot];
    std::vector<std::string> names;
    for (const auto& [name, entry] : local) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{".keep", "ZORV.exe", "a/b/two", "a/one"}));
    EXPECT_EQ(local.at("a/b/two").md5, Md5Of("a/b/two"));
  });
  // The game folder was given with a trailing separator; without it the paths are the same.
  const std::vector<std::string> expected = {".keep", "ZORV.exe", "a/b/two", "a/one"};
  // Reads the session, so it must be called inside OnMisc, as both uses below do.
  auto names = [&] {
    std::vector<std::string> out;
    for (const auto& [name, entry] : engine_.session().versionSlots[LocalGameSlot])
      out.push_back(name);
    return out;
  };
  OnMisc([&] { EXPECT_EQ(names(), expected); });
  // The gate could not be asked: a retryable error with its box.
  EXPECT_EQ(CurrentType(), StateType::ExceptionState);
  // The box is put up on another thread than the one that entered the error state, so the test
  // waits for it before it reads the list.
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  const MessageBoxRequest box = port_.MessageBoxes()[0];
  EXPECT_EQ(box.noKey, "STRING_CANCEL");
  EXPECT_EQ(box.yesKey, "STRING_ERROR_RETRY");
  // The request text of a blocking request without a body is its path, nothing after it.
  EXPECT_EQ(box.detailText,
            "-1\nRequest Failed:DownloadMemory URL is empty(get/urls?key=WIN10KOREA_1_0_5&udid=" +
                GetDeviceId() + ")");
  EXPECT_TRUE(context_.flags.errorShown);

  // Repeats the check with the folder given without its separator. If the prefix were cut off at a
  // fixed length, the names would gain a leading slash or lose their first letter.
  context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = dir_.Sub("game"); });
  OnMisc([&] {
    engine_.ChangeState(std::make_unique<PrepareState>(engine_, UpdatePhase::Game));
    engine_.session().currentState->Update();
  });
  OnMisc([&] { EXPECT_EQ(names(), expected); });
}

// Each pair holds the name found on disk and the name the file should get. The renaming belongs to
// Enter: the results are checked without any Update, so the listing for the hashes can already see
// the restored names.
TEST_F(CheckStatesTest, GameLocalCheckRestoresRenamedFiles) {
  const auto saved = context_.FileNameRenames;
  context_.FileNameRenames = {{"Data/unity_default", "Data/unity default"},
                              {"Data/both_there", "Data/both there"}};
  WriteFile(Game("Data/unity_default"), "resources");
  WriteFile(Game("Data/both_there"), "new");
  WriteFile(Game("Data/both there"), "installed");
  OnMisc([&] { engine_.ChangeState(std::make_unique<PrepareState>(engine_, UpdatePhase::Game)); });
  EXPECT_EQ(testing_support::ReadFile(Game("Data/unity default")), "resources");
  // An installed file of that name is never overwritten.
  EXPECT_EQ(testing_support::ReadFile(Game("Data/both there")), "installed");
  context_.FileNameRenames = saved;
}

// Installing a check drops a pre-download in any of the tried steps. The page and the game are
// told of it when it was downloading, paused or not, but not when it was still fetching its map.
TEST_F(CheckStatesTest, NewCheckStopsTheRunningPreDownload) {
  struct Case {
    PreDownloadStep step;
    bool paused;
    bool told;
  } cases[] = {{PreDownloadStep::Download, false, true},
               {PreDownloadStep::Download, true, true},
               {PreDownloadStep::FetchMap, false, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.step));
    port_.Clear();
    context_.flags.preDownloadPaused = c.paused;
    // Starts from the opposite of the value expected at the end, so the test sees a real write. A
    // running download (false here) must end as wanted, a paused one (true here) as not wanted.
    context_.flags.preDownloadWanted = c.paused;
    OnMisc([&] {
      engine_.session().preDownloadState = std::make_unique<PreDownloadState>(engine_);
      engine_.session().preDownloadState->step = c.step;
      engine_.ChangeState(std::make_unique<PrepareState>(engine_, UpdatePhase::Game));
      EXPECT_EQ(engine_.session().preDownloadState, nullptr);
      EXPECT_FALSE(HasPreDownload());
    });
    DrainMain();
    bool pageReset = false;
    for (const RecordedMessage& m : port_.LauncherMessages()) {
      if (m.message == WM_LAUNCHER_PREDOWNLOAD_STATE) {
        // The message parameters are unsigned, so they are cast back to signed before the
        // comparison with -1. Each state message overwrites the flag, which means the last one
        // decides.
        pageReset = static_cast<int64_t>(m.wParam) == -1 && static_cast<int64_t>(m.lParam) == -1;
      }
    }
    EXPECT_EQ(pageReset, c.told);
    // The game hears of it on Misc, after the check was installed.
    OnMisc([] {});
    const std::vector<RecordedMessage> game = port_.GameMessages();
    EXPECT_EQ(game.size(), c.told ? 1u : 0u);
    if (c.told && !game.empty()) {
      EXPECT_EQ(game[0].message, WM_GAME_PREDOWNLOAD_STATUS);
      EXPECT_EQ(game[0].lParam, 2u);
      EXPECT_EQ(context_.flags.preDownloadWanted, !c.paused);
    }
    // Ends the check before the next case installs its own pre-download, so no case starts with
    // the state of the one before.
    OnMisc([&] { engine_.ChangeState(nullptr); });
  }
}

// Each state, entered with no host to ask, goes where its failure leads in its phase.
TEST_F(CheckStatesTest, FailuresRouteByPhase) {
  // The states are built by a factory and not stored in the table, because each has to be created
  // on Misc at the moment its case runs.
  struct Case {
    const char* name;
    std::function<std::unique_ptr<State>(UpdatePhase)> make;
    UpdatePhase phase;
    StateType next;
  } cases[] = {
      {"prepare",
       [this](UpdatePhase p) -> std::unique_ptr<State> {
         return std::make_unique<PrepareState>(engine_, p);
       },
       UpdatePhase::Game, StateType::ExceptionState},
      {"prepare",
       [this](UpdatePhase p) -> std::unique_ptr<State> {
         return std::make_unique<PrepareState>(engine_, p);
       },
       UpdatePhase::Launcher, StateType::EnterGameState},
      {"remote",
       [this](UpdatePhase p) -> std::unique_ptr<State> {
         return std::make_unique<RequestRemoteState>(engine_, p);
       },
       UpdatePhase::Game, StateType::ExceptionState},
      {"remote",
       [this](UpdatePhase p) -> std::unique_ptr<State> {
         return std::make_unique<RequestRemoteState>(engine_, p);
       },
       UpdatePhase::Launcher, StateType::EnterGameState},
      // A missing patch list is no error: whole files are fetched instead.
      {"patch",
       [this](UpdatePhase p) -> std::unique_ptr<State> {
         return std::make_unique<RequestPatchState>(engine_, p);
       },
       UpdatePhase::Game, StateType::DownloadFilesState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " phase " + std::to_string(static_cast<int>(c.phase)));
    OnMisc([&] {
      engine_.ChangeState(nullptr);
      // With no host the request fails before ChangeState returns. The failure is just stored as
      // result -1; moving on is left to the Update below, so that a state is not replaced in the
      // middle of its own Enter.
      engine_.ChangeState(c.make(c.phase));
      // The request was settled inside Enter.
      EXPECT_EQ(engine_.session().currentState->result, -1);
      engine_.session().currentState->Update();
      EXPECT_EQ(engine_.session().currentState->GetTypeId(), c.next);
      // In the game phase a failure stops with a retryable error. In the launcher phase it ends
      // ready without an error state, since the installed launcher can go on as it is.
      if (c.next == StateType::ExceptionState) {
        EXPECT_TRUE(static_cast<ExceptionState*>(engine_.session().currentState.get())->retryable);
        EXPECT_EQ(engine_.session().currentState->errorTitle,
                  "Request Failed:DownloadMemory URL is empty");
        // A transfer's code is told as a transfer's failure, not as the patcher's of the
        // same number.
        EXPECT_EQ(engine_.session().currentState->ErrorKind(),
                  TransferErrorKindName(engine_.session().currentState->errorCode));
        EXPECT_NE(engine_.session().currentState->ErrorKind(), "PatchFail");
      }
    });
  }
}

// Feeds replies straight into a state the engine does not own. Enter first lets the real request
// fail, then each OnRequestDone overwrites that result: 1 for a map taken, -1 for a failure. One
// state serves all the replies, so leftovers of an earlier one would show.
TEST_F(CheckStatesTest, RemoteMapIsKeptAndItsVersionsTaken) {
  const std::string flat =
      R"({"version":{"md5":"1_0_6"},"a.txt":{"md5":"0123456789abcdef0123456789abcdef","size":1}})";
  OnMisc([&] {
    context_.texts.lastRemoteVersion.Set("old");
    RequestRemoteState state(engine_, UpdatePhase::Game);
    state.Enter(nullptr);
    // The flat form carries the version as the md5 of an entry named "version". It sets both the
    // target and the last remote version, and the reply is stored byte for byte as the temporary
    // map.
    state.OnRequestDone(0, "version_map.txt", flat.data(), static_cast<int>(flat.size()), "");
    EXPECT_EQ(state.result, 1);
    EXPECT_EQ(context_.texts.targetGameVersion.Get(), "1_0_6");
    EXPECT_EQ(context_.texts.lastRemoteVersion.Get(), "1_0_6");
    EXPECT_EQ(testing_support::ReadFile(Game("tmp_version_map.txt")), flat);

    // The list form names no target; its "version" text is the last remote version.
    const std::string list =
        R"({"version":"1_0_7","list":{"a.txt":{"md5":"0123456789abcdef0123456789abcdef","size":1}}})";
    state.OnRequestDone(0, "version_map.txt", list.data(), static_cast<int>(list.size()), "");
    // The target must be emptied and not left at 1_0_6 from the reply before, or it would name a
    // version that this map does not speak of.
    EXPECT_EQ(context_.texts.targetGameVersion.Get(), "");
    EXPECT_EQ(context_.texts.lastRemoteVersion.Get(), "1_0_7");
    // A map that names no version, or a file without its md5 or size, is refused whole and
    // not kept.
    RemoveFile(Game("tmp_version_map.txt"));
    // The five bodies have, in turn, no entries, no object, no version, a file without md5 and a
    // file without size. Each comes after a map that was accepted, so an empty slot proves that
    // the old entries are cleared, while the last remote version stays at 1_0_7.
    for (const std::string bare :
         {"{}", "null", R"({"a.txt":{"md5":"0123456789abcdef0123456789abcdef","size":1}})",
          R"({"version":{"md5":"1_0_8"},"a.txt":{"size":1}})",
          R"({"version":{"md5":"1_0_8"},"a.txt":{"md5":"0123456789abcdef0123456789abcdef"}})"}) {
      SCOPED_TRACE(bare);
      state.OnRequestDone(0, "version_map.txt", bare.data(), static_cast<int>(bare.size()), "");
      EXPECT_EQ(state.result, -1);
      EXPECT_EQ(state.errorTitle.rfind("Load Failed:", 0), 0u);
      EXPECT_TRUE(engine_.session().versionSlots[RemoteGameSlot].empty());
      EXPECT_FALSE(IsRegularFile(Game("tmp_version_map.txt")));
      EXPECT_EQ(context_.texts.lastRemoteVersion.Get(), "1_0_7");
    }

    const std::string bad = "[1]";
    state.OnRequestDone(0, "version_map.txt", bad.data(), 3, "");
    EXPECT_EQ(state.result, -1);
    // A reply that arrives but cannot be used has code 0, the same code as success. Whether the
    // step failed must be read from result, not from errorCode.
    EXPECT_EQ(state.errorCode, 0);
    EXPECT_EQ(state.errorTitle, "Load Failed:version map is not a JSON object");
    EXPECT_EQ(state.errorDetail, "[1]");
    // A failed transfer brings no data. The title is then made from the error text and the detail
    // is the requested path, whereas a body that could not be loaded is itself the detail.
    state.OnRequestDone(-2, "version_map.txt", nullptr, 0, "404");
    EXPECT_EQ(state.errorCode, -2);
    EXPECT_EQ(state.errorTitle, "Request Failed:404");
    EXPECT_EQ(state.errorDetail, "version_map.txt");
  });
}

TEST_F(CheckStatesTest, RemoteMapIsWrittenWhereItCanBeCommittedOrTheCheckFails) {
  const std::string map =
      R"({"version":{"md5":"1_0_6"},"a.txt":{"md5":"0123456789abcdef0123456789abcdef","size":1}})";
  // Uses a new state per call, so the result cannot come from an earlier reply. It has to run on
  // Misc, which is why it is called inside the task below.
  auto reply = [&](UpdatePhase phase) {
    RequestRemoteState state(engine_, phase);
    state.Enter(nullptr);
    state.OnRequestDone(0, "version_map.txt", map.data(), static_cast<int>(map.size()), "");
    return std::make_pair(state.result, state.errorTitle);
  };
  OnMisc([&] {
    // The game folder of a first installation does not exist yet.
    DeleteFolderTree(Game(""));
    EXPECT_EQ(reply(UpdatePhase::Game).first, 1);
    EXPECT_EQ(testing_support::ReadFile(Game("tmp_version_map.txt")), map);

    // Where the map cannot be written nothing is fetched: the game check fails, the
    // launcher goes on with its installed files.
    RemoveFile(Game("tmp_version_map.txt"));
    // A folder standing where the file should go makes the write fail whatever the user's rights
    // are. The launcher's temporary map lies in the working folder, the game's in the game folder,
    // so each needs its own.
    CreateDirectories(Game("tmp_version_map.txt"));
    CreateDirectories("tmp_launcher_version_map.txt");
    for (UpdatePhase phase : {UpdatePhase::Game, UpdatePhase::Launcher}) {
      SCOPED_TRACE(static_cast<int>(phase));
      const auto [result, title] = reply(phase);
      EXPECT_EQ(result, -1);
      EXPECT_EQ(title, "Write Failed:cannot save the version map");
    }
    // Without a game path there is no place for the map, and the reply fails instead of being
    // accepted unsaved.
    context_.settings.UpdateEnvSettings([](EnvSettings& s) { s.gamePath.clear(); });
    EXPECT_EQ(reply(UpdatePhase::Game).first, -1);
  });
}

// A single name that climbs out of the game folder makes the whole list unusable, including its
// well-formed a.txt entry. This ends in an error state, unlike a missing list, after which whole
// files are fetched.
TEST_F(CheckStatesTest, PatchListWithUnsafeNameIsRefusedWhole) {
  OnMisc([&] {
    const std::string list =
        R"({"a.txt":{"md5":"0123456789abcdef0123456789abcdef","size":4},"../x":{"md5":"y"}})";
    engine_.ChangeState(std::make_unique<RequestPatchState>(engine_, UpdatePhase::Game));
    auto* state = static_cast<RequestPatchState*>(engine_.session().currentState.get());
    state->OnRequestDone(0, "patchs/1_0_5/patch_list.txt", list.data(),
                         static_cast<int>(list.size()), "");
    EXPECT_TRUE(state->refused());
    EXPECT_TRUE(engine_.session().versionSlots[GamePatchSlot].empty());
    state->Update();
    ASSERT_EQ(engine_.session().currentState->GetTypeId(), StateType::ExceptionState);
    EXPECT_EQ(engine_.session().currentState->errorTitle,
              "Load Failed:unsafe file name in patch list: \"../x\"");
    EXPECT_EQ(engine_.session().currentState->errorDetail, "patchs/1_0_5/patch_list.txt");

    // Entries of another shape only leave the slot empty.
    engine_.ChangeState(std::make_unique<RequestPatchState>(engine_, UpdatePhase::Game));
    state = static_cast<RequestPatchState*>(engine_.session().currentState.get());
    // Valid JSON in which the entry is an array and not an object. That is not a refusal: the
    // result is 1.
    const std::string odd = R"({"a.txt":[1]})";
    state->OnRequestDone(0, "p", odd.data(), static_cast<int>(odd.size()), "");
    EXPECT_FALSE(state->refused());
    EXPECT_EQ(state->result, 1);
  });
}

// A comparison in the game phase with one changed file, after SetUp's maps.
class CompareTest : public CheckStatesTest {
 protected:
  // Fills both slots from the same table and then alters the remote side, so the maps differ in
  // exactly what changed_ and dropped_ name. A changed file keeps its size and gets a new md5. The
  // comparison itself is left to a separate Update, which gives a test time to prepare files or
  // slots in between.
  void Compare(UpdatePhase phase) {
    OnMisc([&] {
      const bool game = phase == UpdatePhase::Game;
      VersionMap& local = engine_.session().versionSlots[game ? LocalGameSlot : LocalLauncherSlot];
      VersionMap& remote =
          engine_.session().versionSlots[game ? RemoteGameSlot : RemoteLauncherSlot];
      local = remote_;
      remote = remote_;
      for (const auto& [name, md5] : changed_) remote[name].md5 = md5;
      for (const std::string& name : dropped_) remote.erase(name);
      engine_.ChangeState(std::make_unique<CheckVersionState>(engine_, phase));
    });
  }
  VersionMap remote_ = {{"version", {"1_0_5", 0}},
                        {"a.txt", {"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1}},
                        {"b.txt", {"bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb", 2}},
                        {"resources.zip", {"rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr", 3}}};
  std::vector<std::pair<std::string, std::string>> changed_;
  std::vector<std::string> dropped_;
};

// None of the listed files exists on disk, and the check still ends ready: equal maps are enough,
// the files are not looked at again. Committing replaces the installed map with the temporary one
// and removes the apply list. The version text becomes 1_0_6 although the slots say 1_0_5, so it
// is not read from their "version" entry.
TEST_F(CompareTest, EqualMapsCommitTheRemoteMapAndEndReady) {
  WriteFile(Game("version_map.txt"), R"({"version":{"md5":"1_0_5"}})");
  WriteFile(Game("tmp_version_map.txt"), R"({"version":{"md5":"1_0_6"}})");
  WriteFile("update/apply_list.txt", R"({"version":"1_0_6","fileList":["a.txt"]})");
  Compare(UpdatePhase::Game);
  Update();
  EXPECT_EQ(CurrentType(), StateType::EnterGameState);
  EXPECT_EQ(testing_support::ReadFile(Game("version_map.txt")), R"({"version":{"md5":"1_0_6"}})");
  EXPECT_FALSE(IsRegularFile(Game("tmp_version_map.txt")));
  EXPECT_FALSE(IsRegularFile("update/apply_list.txt"));
  EXPECT_EQ(context_.texts.localGameVersion.Get(), "1_0_6");
  EXPECT_EQ(Progress(), (std::vector<uint64_t>{100}));
  // The comparison took the remote map's entries: it is not held a second time.
  OnMisc([&] { EXPECT_TRUE(engine_.session().versionSlots[RemoteGameSlot].empty()); });
}

// The maps are equal, so the commit is the one step that can fail. The installed version must then
// stay at 1_0_5; if it moved on, the launcher would claim a version whose map is not in place.
TEST_F(CompareTest, AMapThatCannotBeCommittedFailsTheGameCheck) {
  const std::string installed = R"({"version":{"md5":"1_0_5"}})";
  struct Case {
    const char* name;
    std::function<void()> spoil;
  } cases[] = {
      {"remote map gone", [&] { RemoveFile(Game("tmp_version_map.txt")); }},
      {"local map not writable",
       [&] {
         RemoveFile(Game("version_map.txt"));
         // A folder with something in it cannot be replaced by a file, so the temporary map has
         // nowhere to go.
         CreateDirectories(Game("version_map.txt/x"));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the path even if it holds a folder, so the cases can stand in any order.
    DeleteFolderTree(Game("version_map.txt"));
    WriteFile(Game("version_map.txt"), installed);
    WriteFile(Game("tmp_version_map.txt"), R"({"version":{"md5":"1_0_6"}})");
    c.spoil();
    context_.texts.localGameVersion.Set("1_0_5");
    OnMisc([&] { engine_.ChangeState(nullptr); });
    Compare(UpdatePhase::Game);
    Update();
    ASSERT_EQ(CurrentType(), StateType::ExceptionState);
    OnMisc([&] {
      EXPECT_TRUE(static_cast<ExceptionState*>(engine_.session().currentState.get())->retryable);
      EXPECT_EQ(engine_.session().currentState->errorTitle, "Update failed. Please try again.");
      EXPECT_EQ(engine_.session().currentState->errorDetail.rfind(" version_map.txt(", 0), 0u)
          << engine_.session().currentState->errorDetail;
    });
    EXPECT_EQ(context_.texts.localGameVersion.Get(), "1_0_5");
  }
  // The launcher goes on with its installed files.
  OnMisc([&] { engine_.ChangeState(nullptr); });
  // No temporary launcher map was written in this test, so this commit has nothing to take. The
  // phase ends ready all the same and the launcher version is left alone.
  Compare(UpdatePhase::Launcher);
  Update();
  EXPECT_EQ(CurrentType(), StateType::EnterGameState);
  EXPECT_EQ(context_.texts.launcherVersion.Get(), "1.0.3");
}

// The apply list names files that an interrupted run had already put in place. The list alone is
// not believed: a listed file is spared when the content on disk also has the md5 of the remote
// map. The local slot still holds the old md5s, so without the list both files would be fetched.
TEST_F(CompareTest, ApplyListOfTheTargetSkipsPlacedFiles) {
  changed_ = {{"a.txt", Md5Of("c")}, {"b.txt", Md5Of("dd")}};
  WriteFile("update/apply_list.txt", R"({"version":"1_0_6","fileList":["a.txt","b.txt"]})");
  WriteFile(Game("tmp_version_map.txt"), R"({"version":{"md5":"1_0_6"}})");
  WriteFile(Game("a.txt"), "c");
  // Since the interrupted apply the player deleted one of them, or changed it to another
  // content of its size: it is fetched again.
  for (const char* b : {"", "xx"}) {
    SCOPED_TRACE(*b ? "changed" : "deleted");
    if (*b) WriteFile(Game("b.txt"), b);
    Compare(UpdatePhase::Game);
    Update();
    EXPECT_NE(CurrentType(), StateType::EnterGameState);
    OnMisc([&] {
      // a.txt is listed and holds the right content "c", so it drops out of the update; b.txt
      // stays in it.
      EXPECT_EQ(engine_.session().versionSlots[UpdateGameSlot].count("a.txt"), 0u);
      EXPECT_EQ(engine_.session().versionSlots[UpdateGameSlot].count("b.txt"), 1u);
      engine_.ChangeState(nullptr);
    });
  }

  // Both changed files are in place already: nothing left to fetch.
  WriteFile(Game("b.txt"), "dd");
  Compare(UpdatePhase::Game);
  Update();
  EXPECT_EQ(CurrentType(), StateType::EnterGameState);

  // A list of another version is deleted and skips nothing.
  WriteFile("update/apply_list.txt", R"({"version":"1_0_4","fileList":["a.txt"]})");
  // With almost no free space any remaining download ends at once in the error state. That makes
  // it visible that a.txt and b.txt are counted again, although both still have the right content.
  SetDiskFreeQuery(LittleFree);
  Compare(UpdatePhase::Game);
  Update();
  EXPECT_FALSE(IsRegularFile("update/apply_list.txt"));
  EXPECT_EQ(CurrentType(), StateType::ExceptionState);
}

// The space question uses the error state without a box of its own; two boxes at once would ask
// the player different things.
TEST_F(CompareTest, TooLittleSpaceWaitsSilentlyForTheAnswer) {
  changed_ = {{"b.txt", "cccccccccccccccccccccccccccccccc"}};
  SetDiskFreeQuery(LittleFree);
  // The box is left unanswered, so the state stays put until the test gives the answer itself
  // further down.
  port_.SetMessageBoxAnswer(std::nullopt);
  Compare(UpdatePhase::Game);
  Update();
  ASSERT_EQ(CurrentType(), StateType::ExceptionState);
  OnMisc([&] {
    EXPECT_FALSE(static_cast<ExceptionState*>(engine_.session().currentState.get())->retryable);
    EXPECT_TRUE(engine_.session().versionSlots[GamePatchSlot].empty());
  });
  EXPECT_TRUE(context_.flags.errorShown);
  // Only the free-space question is on screen.
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  DrainMain();
  EXPECT_EQ(port_.MessageBoxes().size(), 1u);
  EXPECT_EQ(port_.MessageBoxes()[0].yesKey, "STRING_DOWNLOAD_CONTINUE");

  // "Continue" goes on to the patch list of the version asked about, without a second check.
  context_.texts.localGameVersion.Set("");
  std::promise<void> answered;
  // The answer is given on Main, and the promise tells when it has been handled. Whatever it
  // posted to Misc runs before the task with which CurrentType looks.
  PostTask(ThreadId::Main, [&] {
    OnDiskSpaceAnswer(engine_, "1_0_5", 1);
    answered.set_value();
  });
  answered.get_future().wait();
  EXPECT_EQ(CurrentType(), StateType::RequestPatchState);
  EXPECT_FALSE(context_.flags.errorShown);
  // An answer that comes when the question is no longer open must not disturb the check: even a
  // refusal leaves the patch request in place.
  OnDiskSpaceAnswer(engine_, "1_0_5", 0);
  EXPECT_EQ(CurrentType(), StateType::RequestPatchState);
}

// Patches need both a patch option other than 0 and an installed version to start from. If either
// is missing, the changed file is fetched whole.
TEST_F(CompareTest, PatchListOnlyWithPatchesAndAnInstalledVersion) {
  changed_ = {{"b.txt", "cccccccccccccccccccccccccccccccc"}};
  struct Case {
    int patchOption;
    std::string installed;
    StateType next;
  } cases[] = {{2, "1_0_5", StateType::RequestPatchState},
               {0, "1_0_5", StateType::DownloadFilesState},
               {2, "", StateType::DownloadFilesState}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.patchOption) + " '" + c.installed + "'");
    context_.flags.patchOption = c.patchOption;
    context_.texts.localGameVersion.Set(c.installed);
    OnMisc([&] { engine_.ChangeState(nullptr); });
    Compare(UpdatePhase::Game);
    OnMisc([&] {
      // An entry left from an earlier check must be gone on both routes, or it would be taken for
      // a patch of this version. It is added after Compare, so it is the Update that has to clear
      // it.
      engine_.session().versionSlots[GamePatchSlot]["stale"] = FileEntry{"x", 1};
      engine_.session().currentState->Update();
      EXPECT_EQ(engine_.session().currentState->GetTypeId(), c.next);
      EXPECT_TRUE(engine_.session().versionSlots[GamePatchSlot].empty());
    });
  }
}

// An archive that the local map lists and the remote map does not is put on the delete list in
// Enter. Update then starts a skin reload on Main, and the ready state follows when that is done.
TEST_F(CompareTest, LauncherDropsASkinArchiveNoLongerListed) {
  dropped_ = {"resources.zip"};
  WriteFile("resources.zip", "old skin");
  context_.flags.skinArchiveChange = 0;
  Compare(UpdatePhase::Launcher);
  OnMisc([&] {
    auto* state = static_cast<CheckVersionState*>(engine_.session().currentState.get());
    EXPECT_EQ(state->deleteList(), (std::vector<std::string>{"resources.zip"}));
    // The checks after this call share its Misc task. The continuation also needs Misc and cannot
    // run before the task ends, so the state seen here is surely still the old one.
    state->Update();
    // The ready state comes from the reload's continuation, not from this update.
    EXPECT_EQ(engine_.session().currentState->GetTypeId(), StateType::CheckVersionState);
    EXPECT_TRUE(static_cast<CheckVersionState*>(engine_.session().currentState.get())
                    ->deleteList()
                    .empty());
    // Neither success nor failure yet: the result stays 0 while the reload is under way.
    EXPECT_EQ(engine_.session().currentState->result, 0);
  });
  EXPECT_FALSE(IsRegularFile("resources.zip"));
  DrainMain();
  EXPECT_EQ(port_.SkinReloads(), 1);
  EXPECT_EQ(context_.flags.skinArchiveChange, 0);
  EXPECT_EQ(CurrentType(), StateType::EnterGameState);

  // Still listed: the archive stays.
  dropped_.clear();
  WriteFile("resources.zip", "skin");
  OnMisc([&] { engine_.ChangeState(nullptr); });
  Compare(UpdatePhase::Launcher);
  Update();
  EXPECT_TRUE(IsRegularFile("resources.zip"));
  EXPECT_EQ(CurrentType(), StateType::EnterGameState);
}

TEST_F(CheckStatesTest, ErrorStateBoxesAndRetry) {
  context_.settings.serverSettings.DisableAutoEnterGame = true;
  // Answers each box with "yes" as soon as it is shown; in the error state's box that is the
  // retry.
  port_.SetMessageBoxAnswer(1);
  context_.flags.launchAfterCheck = true;
  OnMisc([&] {
    engine_.ChangeState(std::make_unique<ExceptionState>(engine_, 5, "t", "d", true, ""));
    EXPECT_TRUE(context_.flags.errorShown);
  });
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  // Retry starts a game check; the server's switch keeps it from launching.
  for (int i = 0; i < 500 && CurrentType() != StateType::PrepareState; ++i) usleep(2000);
  EXPECT_EQ(CurrentType(), StateType::PrepareState);
  OnMisc([&] { EXPECT_EQ(engine_.session().currentState->phase, UpdatePhase::Game); });
  EXPECT_FALSE(context_.flags.launchAfterCheck);

  DrainMain();
  // Drained and then cleared, so that messages of the retried check do not count towards the
  // single message expected below.
  port_.Clear();
  OnMisc([&] {
    // With code 0 and no texts there is nothing to show: no box appears, but the error flag is set
    // and the window hears of the change of state once.
    engine_.ChangeState(std::make_unique<ExceptionState>(engine_, 0, "", "", false, ""));
  });
  DrainMain();
  EXPECT_TRUE(port_.MessageBoxes().empty());
  EXPECT_TRUE(context_.flags.errorShown);
  const std::vector<RecordedMessage> messages = port_.LauncherMessages();
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].message, WM_LAUNCHER_STATE_CHANGED);
  EXPECT_EQ(messages[0].threadId, static_cast<int>(ThreadId::Main));
}

// The flag ends as launch and not (honour and disable). For example, launch with the server's
// switch set gives false when the switch is honoured and true when it is not.
TEST_F(CheckStatesTest, ChecksPostedAcrossTheThreads) {
  struct Case {
    bool launch, honour, disable, expected;
  } cases[] = {{true, true, true, false},
               {true, false, true, true},
               {true, true, false, true},
               {false, true, false, false}};
  for (const Case& c : cases) {
    OnMisc([&] { engine_.ChangeState(nullptr); });
    context_.settings.serverSettings.DisableAutoEnterGame = c.disable;
    engine_.StartCheck(c.launch, c.honour);
    // Written before the post, on the calling thread.
    EXPECT_EQ(context_.flags.launchAfterCheck, c.expected);
    OnMisc([&] {
      ASSERT_NE(engine_.session().currentState, nullptr);
      EXPECT_EQ(engine_.session().currentState->GetTypeId(), StateType::PrepareState);
      EXPECT_EQ(engine_.session().currentState->phase, UpdatePhase::Game);
    });
  }
  context_.flags.launchAfterCheck = true;
  // Unlike StartCheck, this begins with the launcher phase and clears the launch flag without
  // being told to.
  engine_.RestartCheck();
  EXPECT_FALSE(context_.flags.launchAfterCheck);
  // A launcher check replaces the game check; failing silently, it ends ready.
  OnMisc([&] {
    EXPECT_EQ(engine_.session().currentState->phase, UpdatePhase::Launcher);
    engine_.session().currentState->Update();
  });
  EXPECT_EQ(CurrentType(), StateType::EnterGameState);
}

// Each toggle is followed by a task on Misc, which queues behind the work the toggle posted there.
// Without that the pause state could be read too early.
TEST_F(CheckStatesTest, PauseTogglePausesThenResumes) {
  TogglePauseDownloads(manager_);
  OnMisc([&] { EXPECT_TRUE(manager_.IsPaused()); });
  TogglePauseDownloads(manager_);
  OnMisc([&] { EXPECT_FALSE(manager_.IsPaused()); });
  DrainMain();
  std::vector<uint64_t> pauses;
  for (const RecordedMessage& m : port_.LauncherMessages()) {
    if (m.message == WM_LAUNCHER_PAUSE_CHANGED) pauses.push_back(m.lParam);
  }
  // The resume path reports the resume; the toggle adds nothing of its own.
  EXPECT_EQ(pauses, (std::vector<uint64_t>{1, 0}));
}

// A state that switches to its successor inside Update.
class SwitchingState : public State {
 public:
  // Keeps a reference to the log, so the log must outlive the state and the successor it creates.
  // The two states report different type ids, which tells the replaced one from its successor.
  SwitchingState(Engine& engine, std::vector<std::string>& log, std::string name, bool switches)
      : State(engine), log_(log), name_(std::move(name)), switches_(switches) {}
  StateType GetTypeId() const override {
    return switches_ ? StateType::RequestRemoteState : StateType::CheckVersionState;
  }
  void Enter(State*) override { log_.push_back("enter " + name_); }
  void Update() override {
    log_.push_back("update " + name_);
    // The switch comes last in Update: it replaces this state, so no member may be touched
    // afterwards.
    if (switches_)
      engine_.ChangeState(std::make_unique<SwitchingState>(engine_, log_, "next", false));
  }
  void Exit(State*) override {}

 private:
  std::vector<std::string>& log_;
  std::string name_;
  bool switches_;
};

// The tick works on the state that was current when it began. The successor is entered within the
// first tick, but its own update waits for the second, so the log ends with "enter next" and not
// "update next".
TEST_F(CheckStatesTest, TickUpdatesOnlyTheStateItFound) {
  std::vector<std::string> log;
  OnMisc([&] {
    // Marks the engine as started by hand, because no MiscThread runs here to do it.
    context_.flags.engineStarted = true;
    engine_.ChangeState(std::make_unique<SwitchingState>(engine_, log, "first", true));
    EngineTick(engine_);
    EXPECT_EQ(log, (std::vector<std::string>{"enter first", "update first", "enter next"}));
    EngineTick(engine_);
    EXPECT_EQ(log.back(), "update next");
    // Without a state a tick only steps the transfers; it never installs a check again.
    engine_.ChangeState(nullptr);
    EngineTick(engine_);
    EXPECT_EQ(engine_.session().currentState, nullptr);
  });
}

// Runs without the fixture, whose Misc thread and engine start would get in the way: here
// MiscThread registers the thread, prepares the engine and starts the first check by itself. Main
// is started first, since the engine's messages go there.
TEST(MiscThreadTest, StartsTheEngineAndTheFirstCheck) {
  TempDir dir;
  ScopedWorkingFolder cwd(dir.path());
  LauncherContext context;
  DownloadManager manager;
  RecordingWindowPort port(context);
  platform::FrameworkThread main(static_cast<int>(ThreadId::Main));
  main.Start();
  context.windows.mainWindow = 1;
  {
    TestEngineClock clock;
    // The engine and the thread live in an inner scope and end before the manager, the context and
    // Main, all of which they still use while stopping.
    Engine engine(context, manager, clock);
    MiscThread misc(engine);
    misc.Start();
    // Registered, with the version slots in place, before Start returns.
    EXPECT_TRUE(platform::IsThreadRegistered(static_cast<int>(ThreadId::Misc)));
    // The first tick runs the launcher phase; with no gate it ends ready.
    for (int i = 0; i < 1000 && CurrentStateType() != StateType::EnterGameState; ++i) {
      usleep(2000);
    }
    EXPECT_EQ(CurrentStateType(), StateType::EnterGameState);
    EXPECT_TRUE(context.flags.engineStarted);
    std::promise<size_t> slots;
    // While the thread runs the slots are read on Misc and the count is handed back through the
    // promise.
    PostTask(ThreadId::Misc, [&] { slots.set_value(engine.session().versionSlots.size()); });
    EXPECT_GE(slots.get_future().get(), VersionSlotKeys.size());
    misc.Stop();
    EXPECT_FALSE(platform::IsThreadRegistered(static_cast<int>(ThreadId::Misc)));
    // After Stop no thread works on the session any more, so it can be read directly here.
    // Stopping must have dropped the state and emptied the slots, not just ended the loop.
    EXPECT_EQ(engine.session().currentState, nullptr);
    EXPECT_EQ(engine.session().versionSlots.count(LocalLauncherSlot), 0u);
    // The statistics' events were the thread's to connect and are its to take away, so none
    // reaches this context once it goes.
    EXPECT_FALSE(manager.Events().launcherEvent || manager.Events().launcherDetailEvent ||
                 manager.Events().activityCallback);
  }
  main.Stop();
}
}  // namespace
