// The tray icon: the notice record as any local process may send it, the balloon with the
// flash and the sound it may bring, the menu and the mouse on the icon, and a notice arriving
// from another process at the main window.
#include "Launcher/windows/tray_icon.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/launcher_messages.h"
#include "Launcher/windows/options_box.h"
#include "Platform/system/x11_atoms.h"
#include "windows/main_window_harness.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include "support/xvfb_gtk_environment.h"

namespace ktn {
namespace {

using testing_support::FakeTrayBackend;

// Builds notice records byte by byte and follows them from the parser through the tray icon to the
// main window. Units are written low byte first with no closing zero and no bounds check, so the
// record must already be large enough and its zero fill ends a shorter text. The parser is tested
// on raw bytes, the icon with a fake backend that keeps balloons, sounds and menu, and the window
// with a second X connection in the sender's place.
void PutField(std::string* record, size_t offset, const std::u16string& units) {
  for (size_t i = 0; i < units.size(); ++i) {
    (*record)[offset + 2 * i] = static_cast<char>(units[i] & 0xFF);
    (*record)[offset + 2 * i + 1] = static_cast<char>(units[i] >> 8);
  }
}

// A notice record as the game writes it.
std::string NoticeRecord(const std::u16string& title, const std::u16string& text,
                         const std::u16string& sound, uint64_t window) {
  // The offsets give the field widths: the title has bytes 0 to 127 (64 units), the text 128 to
  // 639 (256 units), the sound path 640 to 2687 (1024 units), and the window follows in eight
  // bytes. A title of exactly 64 units leaves no zero before the text.
  std::string record(kTrayNoticeSize, '\0');
  PutField(&record, 0, title);
  PutField(&record, 128, text);
  PutField(&record, 640, sound);
  // Low byte first: 0x1234ABCD is stored as CD AB 34 12 and four zero bytes.
  for (int i = 0; i < 8; ++i) record[2688 + i] = static_cast<char>(window >> (8 * i));
  return record;
}

TEST(TrayNoticeTest, EachFieldEndsAtItsZeroItsWidthOrTheEndOfTheRecord) {
  struct Case {
    const char* name;
    std::string bytes;
    uint64_t dwData;
    bool isNotice;
    TrayNotice expected;
  };
  std::string unterminated = NoticeRecord(std::u16string(64, u'T'), u"text", u"", 7);
  // U+1F3AE is stored as the pair D83C DFAE and must come out as one character. D800 with no low
  // half after it becomes U+FFFD.
  std::string surrogates = NoticeRecord(u"\U0001F3AE end", u"lone \xD800 high", u"", 0);
  // A pair whose low half would lie beyond the title's 64 units.
  std::string cutPair = NoticeRecord(std::u16string(63, u'a') + u"\xD83C", u"", u"", 0);
  // Three bytes are the unit for "a" and the first half of the unit for "b", so only "a" can be
  // read.
  std::string odd = NoticeRecord(u"ab", u"", u"", 0).substr(0, 3);
  // Short records are cut by bytes, not units: ten bytes hold the five units of "Hello". The
  // fields whose offsets lie past the end then come out empty and the window as 0.
  const std::vector<Case> cases = {
      {"a whole record",
       NoticeRecord(u"Raid", u"The boss is up: 한국어", u"/sounds/raid.wav", 0x1234ABCD),
       0,
       true,
       {"Raid", "The boss is up: 한국어", "/sounds/raid.wav", 0x1234ABCD}},
      {"dwData 1 is no notice", NoticeRecord(u"Raid", u"", u"", 1), 1, false, {}},
      {"a title without its zero stops at 64 units",
       unterminated,
       0,
       true,
       {std::string(64, 'T'), "text", "", 7}},
      {"a pair is one character, a lone half is none",
       surrogates,
       0,
       true,
       {"\U0001F3AE end", "lone \uFFFD high", "", 0}},
      {"a pair cut by the field's width",
       cutPair,
       0,
       true,
       {std::string(63, 'a') + "\uFFFD", "", "", 0}},
      {"a record of ten bytes holds a title only",
       NoticeRecord(u"Hello", u"x", u"y", 9).substr(0, 10),
       0,
       true,
       {"Hello", "", "", 0}},
      {"an odd last byte is no unit", odd, 0, true, {"a", "", "", 0}},
      {"an empty record is an empty notice", "", 0, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::CopyData data;
    data.dwData = c.dwData;
    data.bytes = c.bytes;
    TrayNotice notice;
    ASSERT_EQ(ParseTrayNotice(data, &notice), c.isNotice);
    // When the record is refused only the return value counts; what the notice holds then is left
    // open.
    if (!c.isNotice) continue;
    EXPECT_EQ(notice.title, c.expected.title);
    EXPECT_EQ(notice.text, c.expected.text);
    EXPECT_EQ(notice.soundPath, c.expected.soundPath);
    EXPECT_EQ(notice.window, c.expected.window);
  }
}

// Takes the messages the icon sends to its window.
class RecordingTarget : public WindowMessageTarget {
 public:
  // Keeps lParam because it tells a double-click from a right click under the same message number.
  bool HandleMessage(uint32_t message, uint64_t, uint64_t lParam) override {
    messages.push_back({message, lParam});
    return true;
  }
  std::vector<std::pair<uint32_t, uint64_t>> messages;
};

class TrayIconTest : public ::testing::Test {
 protected:
  // Also called by hand for each case of the balloon test, so it has to replace everything that
  // collects results in the backend. The new icon takes ownership of the new backend.
  void SetUp() override {
    auto backend = std::make_unique<FakeTrayBackend>();
    // The pointer is taken before the backend is moved into the icon. It is only borrowed and is
    // valid as long as that icon lives.
    fake_ = backend.get();
    icon_ = std::make_unique<TrayIcon>(std::move(backend), &target_, context_);
    ASSERT_TRUE(icon_->Add("png"));
    context_.windows.gameWindows.Set({kGame});
  }

  bool Show(const TrayNotice& notice) {
    // The flash callback notes the window instead of flashing it, so a test can compare the exact
    // list.
    return icon_->ShowNotice(notice, [this](platform::NativeWindow w) { flashed_.push_back(w); });
  }

  static constexpr platform::NativeWindow kGame = 0x500001;
  testing_support::TempDir dir_;
  LauncherContext context_;
  RecordingTarget target_;
  FakeTrayBackend* fake_ = nullptr;
  // Declared after context_ and target_, which it is given at construction, so it is destroyed
  // before them.
  std::unique_ptr<TrayIcon> icon_;
  std::vector<platform::NativeWindow> flashed_;
};

TEST_F(TrayIconTest, ABalloonFlashesOnlyTheGamesWindowAndPlaysOnlyABoundedRegularFile) {
  const std::string wav = dir_.Sub("raid.wav");
  testing_support::WriteFile(wav, "RIFF....WAVEfmt ");
  const std::string fifo = dir_.Sub("fifo.wav");
  // Nobody writes to this pipe, so a plain blocking open for reading would not return.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string large = dir_.Sub("large.wav");
  const int fd = open(large.c_str(), O_CREAT | O_WRONLY, 0600);
  // Sets the length to one byte above the limit without writing that much data.
  ASSERT_EQ(ftruncate(fd, kMaxNoticeSoundBytes + 1), 0);
  close(fd);
  const std::string empty = dir_.Sub("empty.wav");
  testing_support::WriteFile(empty, "");
  struct Case {
    const char* name;
    TrayNotice notice;
    bool balloonShown;
    bool shown;
    bool silent;
    std::vector<platform::NativeWindow> flashed;
    std::vector<std::string> sounds;
  };
  // After the notice come the backend's answer to the balloon, the expected return value, whether
  // the balloon is silent, the flashed windows and the played files. A sound path makes the
  // balloon silent even if the file is then not played: for the pipe, the folder and the missing
  // file neither the desktop's sound nor the file is expected. The window 0x77 is not in the set
  // of game windows, so its balloon shows without a flash.
  const std::vector<Case> cases = {
      {"no sound: the desktop's own sound",
       {"Raid", "Up", "", kGame},
       true,
       true,
       false,
       {kGame},
       {}},
      {"a sound file: silent balloon, then the file",
       {"Raid", "Up", wav, kGame},
       true,
       true,
       true,
       {kGame},
       {wav}},
      {"empty texts still show", {"", "", "", kGame}, true, true, false, {kGame}, {}},
      {"a window that is not the game's is not flashed",
       {"Raid", "Up", "", 0x77},
       true,
       true,
       false,
       {},
       {}},
      {"no balloon: no flash and no sound", {"Raid", "Up", wav, kGame}, false, false, true, {}, {}},
      {"a fifo is never opened for playing",
       {"Raid", "Up", fifo, kGame},
       true,
       true,
       true,
       {kGame},
       {}},
      {"a device is not a sound file",
       {"Raid", "Up", "/dev/zero", kGame},
       true,
       true,
       true,
       {kGame},
       {}},
      {"a folder, a missing file, an empty one and a huge one are not played",
       {"Raid", "Up", dir_.path(), kGame},
       true,
       true,
       true,
       {kGame},
       {}},
      {"missing", {"Raid", "Up", dir_.Sub("none.wav"), kGame}, true, true, true, {kGame}, {}},
      {"empty", {"Raid", "Up", empty, kGame}, true, true, true, {kGame}, {}},
      {"huge", {"Raid", "Up", large, kGame}, true, true, true, {kGame}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Gives the case a fresh backend, which is why exactly one balloon is expected below. The
    // flashed list belongs to the fixture and is cleared separately.
    SetUp();
    fake_->SetBalloonResult(c.balloonShown);
    flashed_.clear();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Show(c.notice), c.shown);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2))
        << "a notice never waits";
    ASSERT_EQ(fake_->balloons().size(), 1u);
    EXPECT_EQ(fake_->balloons()[0].title, c.notice.title);
    EXPECT_EQ(fake_->balloons()[0].text, c.notice.text);
    EXPECT_EQ(fake_->balloons()[0].silent, c.silent);
    EXPECT_EQ(flashed_, c.flashed);
    EXPECT_EQ(fake_->sounds(), c.sounds);
  }
}

TEST_F(TrayIconTest, TheMenuSendsOnlyItsOwnItemsInTheLanguageOfTheMoment) {
  GetLanguageTable().LoadMemory("STRING_NOTIFYTRAY_OPEN = Open\nSTRING_NOTIFYTRAY_EXIT = Exit\n");
  icon_->ShowMenu();
  EXPECT_FALSE(fake_->menu_open()) << "no menu before it is built";
  icon_->BuildMenu();
  // This id is already in the menu. If the second call replaced the item, the first entry would
  // read "Exit" below instead of "Open".
  icon_->AddMenuItem(WM_LAUNCHER_SHOW, "STRING_NOTIFYTRAY_EXIT");
  EXPECT_TRUE(icon_->IsMenuCommand(WM_LAUNCHER_SHOW));
  EXPECT_TRUE(icon_->IsMenuCommand(WM_LAUNCHER_EXIT));
  EXPECT_FALSE(icon_->IsMenuCommand(WM_LAUNCHER_HIDE));
  icon_->ShowMenu();
  ASSERT_EQ(fake_->menu().size(), 2u) << "an id keeps its first item";
  EXPECT_EQ(fake_->menu()[0].id, static_cast<int>(WM_LAUNCHER_SHOW));
  EXPECT_EQ(fake_->menu()[0].text, "Open");
  EXPECT_EQ(fake_->menu()[1].id, static_cast<int>(WM_LAUNCHER_EXIT));
  EXPECT_EQ(fake_->menu()[1].text, "Exit");
  EXPECT_TRUE(fake_->ChooseMenuItem(WM_LAUNCHER_EXIT));

  // The menu is not built again after the new texts are loaded. The new words appear only if the
  // texts are looked up each time the menu is shown.
  GetLanguageTable().LoadMemory("STRING_NOTIFYTRAY_OPEN = 열기\nSTRING_NOTIFYTRAY_EXIT = 종료\n");
  icon_->ShowMenu();
  EXPECT_EQ(fake_->menu()[0].text, "열기") << "a language switch reaches the menu";
  // The fake passes the choice on, but the icon must drop an id it has no item for. The message
  // list below holds no WM_LAUNCHER_HIDE.
  EXPECT_TRUE(fake_->ChooseMenuItem(WM_LAUNCHER_HIDE)) << "not an item of the menu";
  icon_->ShowMenu();
  icon_->ClearMenu();
  EXPECT_TRUE(fake_->ChooseMenuItem(WM_LAUNCHER_SHOW)) << "chosen after the menu went";
  // Three choices were made and only the first, made while its item was in the menu, reached the
  // window.
  EXPECT_EQ(target_.messages, (std::vector<std::pair<uint32_t, uint64_t>>{{WM_LAUNCHER_EXIT, 0}}));
  GetLanguageTable().Clear();

  fake_->DoubleClick();
  fake_->RightClick();
  EXPECT_EQ(target_.messages.size(), 3u);
  // Mouse events share one message number and carry the event in lParam. They arrive although the
  // menu has been cleared.
  EXPECT_EQ(target_.messages[1], std::make_pair(WM_LAUNCHER_TRAY_NOTIFY, kTrayDoubleClick));
  EXPECT_EQ(target_.messages[2], std::make_pair(WM_LAUNCHER_TRAY_NOTIFY, kTrayRightButtonDown));
}

class MainWindowTrayTest : public MainWindowHarness {
 protected:
  MainWindowTrayTest() : MainWindowHarness({.onScreen = true}) {}
};

TEST_F(MainWindowTrayTest, TheIconBringsTheWindowBackAndItsMenuOpensOrEnds) {
  ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  ASSERT_NE(tray_, nullptr);
  EXPECT_TRUE(tray_->IsCreated());
  EXPECT_FALSE(tray_->icon().empty()) << "the program's icon";

  // A double-click on the icon of a hidden launcher: shown, and a full check when idle.
  struct Case {
    StateType state;
    UpdatePhase phase;
    int checks;
  };
  using enum StateType;
  // Only the idle game state starts a check. A running download and the launcher's own update
  // phase bring the window back and post nothing.
  for (const Case& c :
       {Case{EnterGameState, UpdatePhase::Game, 1}, Case{DownloadFilesState, UpdatePhase::Game, 0},
        Case{PrepareState, UpdatePhase::Launcher, 0}}) {
    SCOPED_TRACE(static_cast<int>(c.state));
    PublishCurrentState(c.state, c.phase);
    form_->HandleMessage(WM_LAUNCHER_HIDE, 0, 0);
    ASSERT_FALSE(form_->IsWindowVisible());
    // The counter runs on through the whole test, so each case compares against its value just
    // before the double-click.
    const int before = misc_.Posts();
    tray_->DoubleClick();
    EXPECT_TRUE(form_->IsWindowVisible());
    EXPECT_EQ(misc_.Posts() - before, c.checks);
  }

  // The menu: open brings it back; exit ends the launcher, passing by the close question.
  context_.flags.firstRun = true;
  context_.flags.askShutdownOption = true;
  form_->HandleMessage(WM_LAUNCHER_HIDE, 0, 0);
  tray_->RightClick();
  ASSERT_TRUE(tray_->menu_open());
  ASSERT_EQ(tray_->menu().size(), 2u);
  EXPECT_EQ(tray_->menu()[0].text, GetLanguageTable().GetStringUtf8("STRING_NOTIFYTRAY_OPEN"));
  EXPECT_EQ(tray_->menu()[1].text, GetLanguageTable().GetStringUtf8("STRING_NOTIFYTRAY_EXIT"));
  EXPECT_TRUE(tray_->ChooseMenuItem(WM_LAUNCHER_SHOW));
  EXPECT_TRUE(form_->IsWindowVisible());
  tray_->RightClick();
  EXPECT_TRUE(tray_->ChooseMenuItem(WM_LAUNCHER_EXIT));
  EXPECT_TRUE(SpinUntil([&] { return Exited(); }));
  EXPECT_TRUE(context_.flags.exitRequested);
  EXPECT_EQ(OpenWindow<OptionsBox>(), nullptr);
}

TEST_F(MainWindowTrayTest, ANoticeFromAnotherProcessIsAnsweredThenShownAndItsGameWindowFlashed) {
  ASSERT_NO_FATAL_FAILURE(OpenMainForm());
  const platform::NativeWindow launcher = form_->GetHandle();
  // A connection of its own makes this a separate client, so the notice really crosses the X
  // server as it would from another process.
  auto peer = platform::XConnection::Open();
  ASSERT_NE(peer, nullptr);
  const platform::NativeWindow game = peer->CreateTopLevelWindow("game", 10, 10);
  const platform::NativeWindow stranger = peer->CreateTopLevelWindow("other", 10, 10);
  context_.windows.gameWindows.Set({game});
  // Flashing asks the window manager; this connection listens where the manager would.
  XSelectInput(peer->display(), peer->Root(), SubstructureNotifyMask);
  // Waits until the server has taken in the event selection. Without it a flash request could be
  // sent before this connection listens.
  XSync(peer->display(), False);

  struct Case {
    uint64_t dwData;
    platform::NativeWindow window;
    bool shown;
    bool flashed;
  };
  for (const Case& c :
       {Case{0, game, true, true}, Case{0, stranger, true, false}, Case{1, game, false, false}}) {
    SCOPED_TRACE(c.window == game ? "game" : "stranger");
    const size_t before = tray_->balloons().size();
    // -100 marks a call that has not returned yet, since 0 is the answer expected.
    std::atomic<int> answer{-100};
    // The call waits for the launcher's answer, which this thread has to give by running the UI
    // loop. Called here directly, it would wait for itself until the time limit.
    std::thread sender([&] {
      answer = peer->SendCopyData(game, launcher, c.dwData,
                                  NoticeRecord(u"Raid", u"The boss is up", u"", c.window), 3000);
    });
    ASSERT_TRUE(SpinUntil([&] { return answer != -100; }));
    // The sender thread uses the same connection as the event loop below, so it must have ended
    // before this thread reads from it.
    sender.join();
    // The refused notice with dwData 1 gets the same 0, so the sender can't tell from the answer
    // whether a balloon follows.
    EXPECT_EQ(answer, 0);
    if (c.shown) {
      ASSERT_TRUE(SpinUntil([&] { return tray_->balloons().size() == before + 1; }));
      EXPECT_EQ(tray_->balloons().back().title, "Raid");
      EXPECT_EQ(tray_->balloons().back().text, "The boss is up");
    } else {
      // Nothing signals that a balloon will not come. The condition is never true, so the loop
      // runs for the whole time and gives a late balloon its chance.
      SpinUntil([] { return false; }, 200);
      EXPECT_EQ(tray_->balloons().size(), before);
    }
    // The attention request, if any, is on its way to the root by now.
    gdk_display_sync(gdk_display_get_default());
    bool flashed = false;
    const Atom state = XInternAtom(peer->display(), "_NET_WM_STATE", False);
    // Empties the queue even after a match, so that a request from this case can't be counted in
    // the next one. Other events, such as those for created windows, are passed over.
    while (XPending(peer->display())) {
      XEvent event;
      XNextEvent(peer->display(), &event);
      // The request is sent to the root but names the window it is for, so both the message type
      // and that window must match.
      if (event.type == ClientMessage && event.xclient.message_type == state &&
          event.xclient.window == c.window)
        flashed = true;
    }
    EXPECT_EQ(flashed, c.flashed);
  }
}

}  // namespace
}  // namespace ktn
