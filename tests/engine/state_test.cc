/*
 * Tests the engine's states without a network or real windows: how ChangeState swaps them, how
 * transfer results find the current one, how error codes get names, and what the error box shows.
 * RecordingState writes each call into a shared log, so the order of calls is compared as a list
 * of strings. State switches need the worker thread's id, which StateTest claims for its whole
 * life. The error box tests run a thread with the main id instead and read the request back from a
 * recording port.
 */
#include "Launcher/engine/states/state.h"
#include "Launcher/engine/engine.h"
#include "Launcher/engine/misc_thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/thread_ids.h"
#include "Launcher/engine/states/download_files_state.h"
#include "Launcher/engine/states/exception_state.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "support/as_thread.h"
#include "support/recording_window_port.h"

using namespace ktn;

namespace {

using testing_support::RecordingWindowPort;
using testing_support::ScopedAsThread;

// A state of any type id that writes what happens to it into a shared log.
class RecordingState : public State {
 public:
  // The log is held by reference and written to even by the destructor, so it must outlive the
  // state.
  RecordingState(Engine& engine, std::vector<std::string>& log, std::string name, StateType type,
                 UpdatePhase updatePhase)
      : State(engine, updatePhase), log_(log), name_(std::move(name)), type_(type) {}
  ~RecordingState() override { log_.push_back("delete " + name_); }

  StateType GetTypeId() const override { return type_; }
  void Enter(State* previous) override {
    log_.push_back("enter " + name_ + " from " + NameOf(previous));
  }
  void Update() override {}
  void Exit(State* next) override { log_.push_back("exit " + name_ + " to " + NameOf(next)); }
  void OnFileDownloaded(int code, std::string url, std::string message) override {
    log_.push_back(name_ + " file " + std::to_string(code) + " " + url + " " + message);
  }
  // The data is copied by its size, so it needs no terminating zero and may be empty.
  void OnRequestDone(int code, std::string url, const char* data, int size,
                     std::string message) override {
    log_.push_back(name_ + " request " + std::to_string(code) + " " + url + " " +
                   std::string(data, static_cast<size_t>(size)) + " " + message);
  }
  void OnProbeDone(int code, std::string url, bool exists, std::string message) override {
    log_.push_back(name_ + " probe " + std::to_string(code) + " " + url + " " +
                   (exists ? "yes" : "no") + " " + message);
  }
  // Logged so that a test can show that progress does not reach the state.
  void OnDownloadProgress(double) override { log_.push_back(name_ + " progress"); }

  // The cast is unchecked: a test that logs through this class may put only RecordingState objects
  // into the engine.
  static std::string NameOf(State* state) {
    return state ? static_cast<RecordingState*>(state)->name_ : "none";
  }

 private:
  std::vector<std::string>& log_;
  std::string name_;
  StateType type_;
};

// misc_ is the first member, so the thread id is claimed before engine_ is built and given up
// after engine_ is destroyed.
class StateTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, log_ before engine_. A state still held by the engine
  // would then write its "delete" line into a destroyed log, so the current state is removed here
  // first.
  void TearDown() override {
    engine_.ChangeState(nullptr);
    log_.clear();
  }
  std::unique_ptr<RecordingState> Make(const std::string& name, StateType type,
                                       UpdatePhase phase = UpdatePhase::Game) {
    return std::make_unique<RecordingState>(engine_, log_, name, type, phase);
  }

  // The test's thread drives the switch as the worker thread does.
  ScopedAsThread misc_{ThreadId::Misc};
  LauncherContext context_;
  DownloadManager manager_;
  Engine engine_{context_, manager_};
  std::vector<std::string> log_;
};

// The state switch and the engine's step belong to the worker thread: from another thread
// they stop the program in the builds with thread checks.
TEST(StateThreadTest, SwitchAndStepOffTheWorkerThreadStop) {
#ifdef KTN_THREAD_CHECKS
  // In this style the child process starts the test program anew and runs up to the death
  // statement, instead of going on from a fork of a process that may have threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Builds its own engine rather than using StateTest, whose fixture already claims the worker's
  // id for the whole test.
  LauncherContext context;
  DownloadManager manager;
  Engine engine(context, manager);
  EXPECT_DEATH(engine.ChangeState(nullptr), "thread check");
  EXPECT_DEATH(EngineTick(engine), "thread check");
  {
    ScopedAsThread misc(ThreadId::Misc);
    engine.ChangeState(nullptr);
  }
  // The id went away with the scope above, so the same call that just passed must stop the program
  // again.
  EXPECT_DEATH(engine.ChangeState(nullptr), "thread check");
#else
  GTEST_SKIP() << "built without thread checks";
#endif
}

TEST_F(StateTest, ChangeStateExitsEntersThenDeletesTheOld) {
  engine_.ChangeState(Make("A", StateType::PrepareState, UpdatePhase::Launcher));
  EXPECT_EQ(log_, (std::vector<std::string>{"enter A from none"}));
  EXPECT_EQ(CurrentStateType(), StateType::PrepareState);
  EXPECT_EQ(CurrentStatePhase(), UpdatePhase::Launcher);

  log_.clear();
  engine_.ChangeState(Make("B", StateType::RequestRemoteState, UpdatePhase::Launcher));
  // The old state is still alive while the new one enters.
  EXPECT_EQ(log_, (std::vector<std::string>{"exit A to B", "enter B from A", "delete A"}));
  EXPECT_EQ(CurrentStateType(), StateType::RequestRemoteState);

  log_.clear();
  engine_.ChangeState(nullptr);
  EXPECT_EQ(log_, (std::vector<std::string>{"exit B to none", "delete B"}));
  EXPECT_EQ(engine_.session().currentState, nullptr);
  EXPECT_EQ(CurrentStateType(), StateType::NoState);

  log_.clear();
  // From no state to no state nothing happens: no Enter, Exit or deletion is logged.
  engine_.ChangeState(nullptr);
  EXPECT_TRUE(log_.empty());
}

TEST_F(StateTest, SameTypeAndAlikePhaseIsRefused) {
  engine_.ChangeState(Make("A", StateType::CheckVersionState, UpdatePhase::Game));
  log_.clear();
  engine_.ChangeState(Make("A2", StateType::CheckVersionState, UpdatePhase::Game));
  // The refused state was handed over with its ownership, so it is deleted, but it is neither
  // entered nor is A left for it.
  EXPECT_EQ(log_, (std::vector<std::string>{"delete A2"}));
  EXPECT_EQ(RecordingState::NameOf(engine_.session().currentState.get()), "A");

  log_.clear();
  // The type is the same, but the phase differs, and that is enough for a full switch.
  engine_.ChangeState(Make("L", StateType::CheckVersionState, UpdatePhase::Launcher));
  EXPECT_EQ(log_, (std::vector<std::string>{"exit A to L", "enter L from A", "delete A"}));
  EXPECT_EQ(CurrentStatePhase(), UpdatePhase::Launcher);
}

TEST_F(StateTest, CreatingAnyStateClearsErrorShown) {
  context_.flags.errorShown = true;
  // The state is just created, not given to the engine, so it is the construction that clears the
  // flag and not Enter.
  std::unique_ptr<RecordingState> state = Make("A", StateType::EnterGameState);
  EXPECT_FALSE(context_.flags.errorShown);
  EXPECT_EQ(state->phase, UpdatePhase::Game);
  EXPECT_EQ(state->result, 0);
  EXPECT_EQ(state->errorCode, 0);
  EXPECT_TRUE(state->errorTitle.empty() && state->errorDetail.empty() && state->extraText.empty());
}

// A result carries a user id made from the state type, not from the object. It is delivered if the
// current state has that type and dropped otherwise, as the "dropped" messages show.
TEST_F(StateTest, ResultsReachTheCurrentStateByTypeOnly) {
  engine_.ChangeState(Make("R1", StateType::RequestRemoteState));
  StateRequestDoneCallback(engine_, UserIdOf(StateType::RequestRemoteState), 0, "version_map.txt",
                           "{}", 2, "");
  StateRequestDoneCallback(engine_, UserIdOf(StateType::PrepareState), 0, "gate", "x", 1,
                           "dropped");
  StateFileDoneCallback(engine_, UserIdOf(StateType::RequestRemoteState), -2, "a.dll", "404");
  StateProbeDoneCallback(engine_, UserIdOf(StateType::RequestRemoteState), 0, "ZORV.exe.patch",
                         true, "");
  StateProbeDoneCallback(engine_, UserIdOf(StateType::DownloadFilesState), 0, "x", false,
                         "dropped");
  StateProgressCallback(engine_, UserIdOf(StateType::RequestRemoteState), 100.0);
  // The trailing spaces come from empty messages. The progress call leaves no line even though its
  // type matches.
  EXPECT_EQ(log_,
            (std::vector<std::string>{"enter R1 from none", "R1 request 0 version_map.txt {} ",
                                      "R1 file -2 a.dll 404", "R1 probe 0 ZORV.exe.patch yes "}));

  // A late result for a replaced state of the same type reaches its successor.
  engine_.ChangeState(Make("R2", StateType::RequestRemoteState, UpdatePhase::Launcher));
  log_.clear();
  StateRequestDoneCallback(engine_, UserIdOf(StateType::RequestRemoteState), -2, "late", "", 0,
                           "timeout");
  // Two spaces, because the data between url and message is empty.
  EXPECT_EQ(log_, (std::vector<std::string>{"R2 request -2 late  timeout"}));

  engine_.ChangeState(nullptr);
  log_.clear();
  StateRequestDoneCallback(engine_, UserIdOf(StateType::RequestRemoteState), 0, "none", "", 0, "");
  StateProgressCallback(engine_, UserIdOf(StateType::DownloadFilesState), 100.0);
  StateFileDoneCallback(engine_, UserIdOf(StateType::RequestRemoteState), 0, "none", "");
  EXPECT_TRUE(log_.empty());
}

// A sample is taken if both the user id and the current state are DownloadFilesState. Of the four
// calls here the first meets this; the others fail on the id, on both, or on the current state.
TEST_F(StateTest, ProgressFeedsTheSpeedStatisticsOnlyForTheMainDownload) {
  engine_.ChangeState(Make("D", StateType::DownloadFilesState));
  StateProgressCallback(engine_, UserIdOf(StateType::DownloadFilesState), 1000.0);
  StateProgressCallback(engine_, UserIdOf(StateType::PrepareState), 1000.0);
  ASSERT_EQ(manager_.Statistics().SpeedSamples().size(), 1u);
  EXPECT_EQ(manager_.Statistics().SpeedSamples().front(), 1000.0);

  // The state itself is not told, and another current type takes no samples.
  engine_.ChangeState(Make("P", StateType::PreDownloadState));
  StateProgressCallback(engine_, UserIdOf(StateType::PreDownloadState), 1000.0);
  StateProgressCallback(engine_, UserIdOf(StateType::DownloadFilesState), 1000.0);
  EXPECT_EQ(manager_.Statistics().SpeedSamples().size(), 1u);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "D progress"), 0);
  EXPECT_EQ(std::count(log_.begin(), log_.end(), "P progress"), 0);
}

// Several codes share a kind, and a code without one becomes its decimal text. -7 and 100002 check
// that numbers close to or resembling known ones still fall through.
TEST(ErrorKindNameTest, Table) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{2, "Missing"},
               {3, "Missing"},
               {5, "Denied"},
               {8, "NoMemory"},
               {14, "NoMemory"},
               {32, "Occupied"},
               {33, "Occupied"},
               {39, "DiskFull"},
               {112, "DiskFull"},
               {10000, "PatchFail"},
               {-1, "PatchFail"},
               {-6, "PatchFail"},
               {10001, "BadPatch"},
               {10002, "BadPatch"},
               {10003, "PatchFail"},
               {-7, "-7"},
               {1, "1"},
               {0, "0"},
               {100002, "100002"}};
  for (const auto& c : cases) EXPECT_EQ(ErrorKindName(c.code), c.name) << c.code;
}

// The numbers overlap with the table above: -1 is "PatchFail" there and "NoHost" here, so the name
// depends on where the code came from.
TEST(ErrorKindNameTest, TransferResultsHaveKindsOfTheirOwn) {
  const struct {
    int code;
    const char* name;
  } cases[] = {{-1, "NoHost"},      {-2, "StartFailed"}, {-3, "TransferFailed"},
               {-4, "Md5Mismatch"}, {-5, "-5"},          {0, "0"}};
  for (const auto& c : cases) EXPECT_EQ(TransferErrorKindName(c.code), c.name) << c.code;

  // The same number is the patcher's kind unless the state says it came from a transfer.
  LauncherContext context;
  DownloadManager manager;
  Engine engine(context, manager);
  // Without an origin argument -2 is looked up as a patcher code.
  ExceptionState patch(engine, -2, "", "", false, "");
  EXPECT_EQ(patch.ErrorKind(), "PatchFail");
  ExceptionState transfer(engine, -2, "", "", false, "", ErrorOrigin::Transfer);
  EXPECT_EQ(transfer.ErrorKind(), "StartFailed");
  DownloadFilesState download(engine, UpdatePhase::Game);
  download.OnFileDownloaded(-4, "a.dll", "md5 mismatch");
  EXPECT_EQ(download.ErrorKind(), "Md5Mismatch");
  // The code -3 alone would be "TransferFailed". The errno in the message is more exact and wins:
  // 112 is "DiskFull" in the first table. The second result also replaces the kind left by the
  // first.
  download.OnFileDownloaded(-3, "a.dll", "23,206,write failed,errno:112");
  EXPECT_EQ(download.ErrorKind(), "DiskFull");
}

TEST(OccupiedTextTest, LanguageTextOrBuiltIn) {
  // The table is shared by the whole process, so it is cleared before the test and after it, or
  // the text would leak into other tests.
  LanguageTable& table = GetLanguageTable();
  table.Clear();
  const std::string builtIn =
      "Update failed because game resources are already in use. Please restart your computer "
      "and try again.";
  EXPECT_EQ(GetOccupiedText(), builtIn);
  // A value equal to its own key counts as not translated, and the built-in text is used.
  table.LoadMemory("STRING_ERROR_UPDATE_FILE_OCCUPIED = STRING_ERROR_UPDATE_FILE_OCCUPIED\n");
  EXPECT_EQ(GetOccupiedText(), builtIn);
  table.LoadMemory("STRING_ERROR_UPDATE_FILE_OCCUPIED = 파일 사용 중\n");
  EXPECT_EQ(GetOccupiedText(), "파일 사용 중");
  table.Clear();
}

// A failed state as the error box sees it.
class FailedState : public State {
 public:
  // Fills the fields that State itself declares, from which the error box builds its texts.
  FailedState(Engine& engine, int code, std::string title, std::string detail, std::string extra)
      : State(engine) {
    result = -1;
    errorCode = code;
    errorTitle = std::move(title);
    errorDetail = std::move(detail);
    extraText = std::move(extra);
  }
  StateType GetTypeId() const override { return StateType::ExceptionState; }
  void Enter(State*) override {}
  void Update() override {}
  void Exit(State*) override {}
};

class ErrorBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    main_.Start();
    GetLanguageTable().LoadMemory("STRING_ERROR_UPDATE = Update failed.\n");
  }
  void TearDown() override {
    // The thread is stopped while port_, context_ and engine_ still exist; they are destroyed
    // after TearDown.
    main_.Stop();
    GetLanguageTable().Clear();
  }

  // Shows the box for the state and returns the request that reached the windows.
  MessageBoxRequest Show(const State& state) {
    port_.Clear();
    ShowUpdateErrorBox(state, "STRING_CANCEL", "STRING_ERROR_RETRY", nullptr);
    EXPECT_TRUE(port_.WaitForMessageBoxes(1));
    std::vector<MessageBoxRequest> boxes = port_.MessageBoxes();
    return boxes.empty() ? MessageBoxRequest() : boxes[0];
  }

  platform::FrameworkThread main_{static_cast<int>(ThreadId::Main)};
  // The box's flags are set in the test's own context, which the port serves.
  LauncherContext context_;
  RecordingWindowPort port_{context_};
  DownloadManager manager_;
  Engine engine_{context_, manager_};
};

TEST_F(ErrorBoxTest, GenericTextWithHeadAsDetail) {
  // With no extra text the content is the generic sentence from the language table. Code 0 and
  // empty texts add nothing to the detail, yet the box still has one.
  MessageBoxRequest box = Show(FailedState(engine_, 0, "", "", ""));
  EXPECT_TRUE(context_.flags.errorShown);
  EXPECT_EQ(box.titleKey, "STRING_ERROR_NOTICE");
  EXPECT_TRUE(box.titleText.empty());
  EXPECT_TRUE(box.contentKey.empty());
  EXPECT_EQ(box.contentText, "Update failed.");
  EXPECT_TRUE(box.hasDetail);
  EXPECT_TRUE(box.detailKey.empty());
  EXPECT_EQ(box.detailText, "");
  EXPECT_EQ(box.noKey, "STRING_CANCEL");
  EXPECT_EQ(box.yesKey, "STRING_ERROR_RETRY");
  EXPECT_FALSE(box.swapButtons);
  EXPECT_FALSE(box.hasOwner);

  box = Show(FailedState(engine_, -2, "Request Failed:404", "version_map.txt", ""));
  // The head is the code on its own line, then the title, then the state's detail in brackets.
  EXPECT_EQ(box.detailText, "-2\nRequest Failed:404(version_map.txt)");
}

TEST_F(ErrorBoxTest, AnswerReachesTheCallbackAsBool) {
  std::atomic<int> answers{0};
  std::atomic<bool> last{false};
  port_.SetMessageBoxAnswer(1);
  FailedState state(engine_, 5, "t", "", "");
  ShowUpdateErrorBox(state, "", "STRING_CONFIRM", [&](bool yes) {
    // last is written before answers, so once the loop below sees 11, the value that belongs to
    // the final answer is there too.
    last = yes;
    ++answers;
  });
  port_.SetMessageBoxAnswer(0);
  ShowUpdateErrorBox(state, "", "STRING_CONFIRM", [&](bool yes) {
    last = yes;
    // Adding 10 here and 1 above makes 11 the sum of one call to each callback; a callback that is
    // missing or called twice gives another sum.
    answers += 10;
  });
  // Waits up to five seconds (500 times 10 ms), since the answers may arrive on another thread.
  for (int i = 0; i < 500 && answers != 11; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(answers, 11);
  EXPECT_FALSE(last);
}

TEST_F(ErrorBoxTest, ExtraTextIsFittedIntoSixLines) {
  // 300 narrow characters: six lines of 40 hold 240, the 241st overflows the seventh.
  MessageBoxRequest box = Show(FailedState(engine_, 32, "", "", std::string(300, 'x')));
  // The 237 are the 240 that fit less three, which makes room for the dots.
  EXPECT_EQ(box.contentText, std::string(237, 'x') + "...");

  // Short enough: kept whole, with the title in brackets.
  box = Show(FailedState(engine_, 32, "Apply Failed", "", "In use."));
  EXPECT_EQ(box.contentText, "In use. (Apply Failed)");

  // A word that overflows moves to the next line with its full width: with ten-letter
  // words each line after the first starts with the word that did not fit, so the cut comes
  // at unit 205 instead of 240.
  std::string words;
  for (int i = 0; i < 30; ++i) words += "aaaaaaaaaa ";
  box = Show(FailedState(engine_, 32, "", "", words));
  // The six lines start at units 0, 33, 66, 99, 132 and 165, each at a word's first letter. The
  // last one is full after 165 + 40 = 205 units, and three less for the dots leaves 202.
  EXPECT_EQ(box.contentText, words.substr(0, 202) + "...");

  // Wide characters count double: 20 per line, the 121st overflows.
  std::string wide;
  for (int i = 0; i < 130; ++i) wide += "가";
  box = Show(FailedState(engine_, 32, "", "", wide));
  std::string expectedWide;
  // Six lines of 20 hold 120, and the cut goes back three characters, not three columns, so 117
  // stay.
  for (int i = 0; i < 117; ++i) expectedWide += "가";
  EXPECT_EQ(box.contentText, expectedWide + "...");

  // Combining marks take no width.
  std::string marked;
  // These are 480 UTF-16 units but 240 columns, exactly six full lines, so nothing is cut.
  for (int i = 0; i < 240; ++i) marked += "e\xcc\x81";  // e + U+0301
  box = Show(FailedState(engine_, 32, "", "", marked));
  EXPECT_EQ(box.contentText, marked);
}

// The cut counts UTF-16 units, and half a pair has no valid UTF-8 form. The three texts put the
// cut at 237 inside a pair, just before one and just after one.
TEST_F(ErrorBoxTest, ExtraTextCutNeverSplitsASurrogatePair) {
  const std::string emoji = "\xf0\x9f\x98\x80";  // two UTF-16 units, 10 wide each
  // 236 narrow units, then pairs at 236/237, 238/239, 240/241: unit 240 overflows and the
  // cut at 237 would keep half of the first pair, so it backs off to 236.
  std::string text = std::string(236, 'x');
  for (int i = 0; i < 5; ++i) text += emoji;
  MessageBoxRequest box = Show(FailedState(engine_, 32, "", "", text));
  EXPECT_EQ(box.contentText, std::string(236, 'x') + "...");

  // Pairs at 237/238 and 239/240: the cut at 237 falls before the first pair.
  text = std::string(237, 'x');
  for (int i = 0; i < 5; ++i) text += emoji;
  box = Show(FailedState(engine_, 32, "", "", text));
  EXPECT_EQ(box.contentText, std::string(237, 'x') + "...");

  // Pairs from 235 on: the cut at 237 ends after the first whole pair.
  text = std::string(235, 'x');
  for (int i = 0; i < 5; ++i) text += emoji;
  box = Show(FailedState(engine_, 32, "", "", text));
  EXPECT_EQ(box.contentText, std::string(235, 'x') + emoji + "...");
}

TEST_F(ErrorBoxTest, DetailKeepsFileNames) {
  MessageBoxRequest box =
      Show(FailedState(engine_, 32, "", "C:\\game\\a.dll\nC:\\game\\b.dll", "In use."));
  // The path before the last separator is dropped, for backslashes here and for slashes below, and
  // the code is not put in front as in the generic box.
  EXPECT_EQ(box.detailText, "a.dll\nb.dll");

  std::string twelve;
  std::string nine;
  for (int i = 1; i <= 12; ++i) {
    twelve += "/srv/game/data/f" + std::to_string(i) + ".pak\n";
    // Nine names are kept and the dots take the tenth line, so f10 to f12 are left out.
    if (i <= 9) nine += "f" + std::to_string(i) + ".pak\n";
  }
  box = Show(FailedState(engine_, 32, "", twelve, "In use."));
  EXPECT_EQ(box.detailText, nine + "...");

  // Nothing follows the slash and the other lines are empty, so there is no name to list.
  box = Show(FailedState(engine_, 32, "", "dir/\n\n", "In use."));
  EXPECT_EQ(box.detailText, "");
}

TEST_F(ErrorBoxTest, InvalidUtf8BecomesReplacementCharacters) {
  MessageBoxRequest box = Show(FailedState(engine_, -2, "Bad \xff reply", "", ""));
  // The single byte 0xff becomes the three bytes of U+FFFD and the text around it is kept. An
  // empty detail leaves out the brackets.
  EXPECT_EQ(box.detailText, "-2\nBad \xef\xbf\xbd reply");
}

}  // namespace
