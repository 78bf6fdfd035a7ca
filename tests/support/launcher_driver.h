// End-to-end driving of the real launcher.exe on a demo release, as a person would use it.
//
//   testing_support::XvfbDisplay display("1600x900x24");  // the main window is 1340 wide
//   testing_support::DemoRelease demo({.cdnDirectives = "limit_rate 300k;"});
//   ASSERT_TRUE(demo.Serve());
//   testing_support::LauncherDriver launcher(demo);
//   ASSERT_TRUE(launcher.Start());
//   platform::NativeWindow main = launcher.WaitForWindow("Launcher");
//   ui::UiRect button = launcher.ControlRect(main, SkinView("main"), "btn_game");
//   launcher.Click(button);
//   launcher.Screenshot(main, "install_page.png");
//   ASSERT_TRUE(launcher.WaitForGameRecord([](const GameRecord& r) { return r.started; }));
//
// DemoRelease makes tools/demo's release in a temporary folder and serves it with its own
// nginx. LauncherDriver runs the release's launcher folder with a temporary HOME and XDG
// folders, trusting the demo's authority, as on a machine that booted a minute ago
// (just_booted.h); its output goes to Log(). Windows are found by
// class on $DISPLAY; a control's screen rectangle is the window's place on the screen plus
// the control's place in the same skin built headless by the kit, at the window's size, in
// the launcher's fonts and language; input goes through xdotool, pictures to the test
// artefacts (test_artifacts.h). The stand-in game writes its record into the driver's HOME.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "Platform/system/x11_bridge.h"
#include "Platform/ui/ui_types.h"
#include "support/temp_dir.h"

namespace ui {
class Control;
class Window;
}  // namespace ui

namespace testing_support {

struct DemoOptions {
  std::string installed = "none";  // "old": the older game version is installed
  std::string mapForm = "flat";    // the game servers' form; "list" for the other
  int patchOption = 2;
  // nginx directives for the content host's files, e.g. "limit_rate 300k;" for a slow host.
  std::string cdnDirectives;
  // The same for the host of the next version, which the pre-download fetches from.
  std::string nextDirectives;
  // The activity page the gate names ("ActivityAddr"); empty names none.
  std::string activityAddress;
  // The launcher's next start is a first run (the maker's --fresh).
  bool fresh = false;
};

class DemoRelease {
 public:
  explicit DemoRelease(DemoOptions options = {});
  ~DemoRelease();
  DemoRelease(const DemoRelease&) = delete;
  DemoRelease& operator=(const DemoRelease&) = delete;

  bool made() const { return made_; }
  // Starts nginx; after Stop, again on the same port. When the port was taken meanwhile on
  // the first start, the release is made again on another one.
  bool Serve();
  // Stops nginx and waits until it has gone.
  void Stop();
  bool serving() const { return served_; }
  // Releases the next version: the gate names its host as the content host and offers no
  // pre-download any more.
  bool PublishNext();

  // A field of the maker's demo.json: "gate", "cdn", "ca", "launcher", "game", "release",
  // "old_version", "new_version", "nginx_prefix", ...
  std::string Field(const std::string& name) const;
  // A file of the content host's folder.
  std::string Cdn(const std::string& name) const { return Field("release") + "/cdn/" + name; }
  std::string AccessLog() const;
  const DemoOptions& options() const { return options_; }

 private:
  bool Make();

  DemoOptions options_;
  TempDir dir_;
  std::vector<std::pair<std::string, std::string>> fields_;
  bool made_ = false;
  bool served_ = false;
  bool everServed_ = false;
  pid_t nginx_ = -1;
};

// A window's skin as the launcher builds it.
struct SkinView {
  // skinFolder is the skin folder ("main", "msgbox", "setup", ...); pageFiles are the page files
  // the window builds into its tab boxes, as (tab box name, page file below the theme:
  // "main/tab_asset_setup.xml"); each is built into its box and shown.
  explicit SkinView(std::string skinFolder,
                    std::vector<std::pair<std::string, std::string>> pageFiles = {},
                    std::string skinFile = "skin.xml")
      : folder(std::move(skinFolder)), file(std::move(skinFile)), pages(std::move(pageFiles)) {}
  std::string folder;
  std::string file;
  std::vector<std::pair<std::string, std::string>> pages;
  // Runs on the built skin, at the window's size, before it is laid out: for what the window
  // changes at run time that moves controls (a card grown with its text).
  std::function<void(ui::Window&)> adjust;
};

// What the stand-in game recorded.
struct GameRecord {
  struct Message {
    uint32_t message = 0;
    uint64_t wParam = 0;
    uint64_t lParam = 0;
  };
  bool started = false;           // the record was written: the game holds its lock and its window
  std::string folder;             // its working folder
  std::vector<std::string> args;  // argv[0] first
  platform::NativeWindow window = 0;
  std::vector<Message> messages;  // window messages it received, in order
  bool Received(uint32_t message) const;
};

class LauncherDriver {
 public:
  // language is the launcher's (given to it with "set_language" at each start) and the
  // layout's; extraEnvironment holds "NAME=VALUE" entries for the launcher and its children.
  explicit LauncherDriver(const DemoRelease& demo, std::string language = "en",
                          std::vector<std::string> extraEnvironment = {});
  // Ends the game, the launcher and whatever else still runs from the release's folders (a
  // launcher that the replace step started again).
  ~LauncherDriver();
  LauncherDriver(const LauncherDriver&) = delete;
  LauncherDriver& operator=(const LauncherDriver&) = delete;

  // Starts launcher.exe from the release's launcher folder; with no arguments it is given
  // "set_language" and the driver's language.
  bool Start(std::vector<std::string> arguments = {});
  // Runs another launcher.exe in the same home and folders, as a second start by the player,
  // and waits for it to end; its exit code, -1 when it did not end in time.
  int RunSecondInstance(std::vector<std::string> arguments = {}, int timeoutMs = 15000);
  // The language in which later layouts are built and later starts are begun, once the
  // launcher has switched to it.
  void SetLanguage(std::string language) { language_ = std::move(language); }
  bool IsRunning();
  // What the launcher's monotonic clock reads now, in seconds; -1 when it does not run.
  int64_t ClockSeconds() const;
  // The exit code; -1 when it did not end in time or died of a signal.
  int WaitExit(int timeoutMs = 15000);
  // SIGTERM, then SIGKILL when it has not ended within a few seconds.
  void Stop();
  const std::string& Home() const { return home_; }
  std::string Log() const;

  // The first visible top-level window of the class; 0 when none appeared in time.
  platform::NativeWindow WaitForWindow(const std::string& windowClass, int timeoutMs = 15000);
  // The same by title (_NET_WM_NAME), for windows whose class is not the program's own, such
  // as the folder chooser.
  platform::NativeWindow WaitForWindowTitled(const std::string& title, int timeoutMs = 15000);
  // Whether the window is (still) there and mapped.
  bool IsVisible(platform::NativeWindow window);
  bool WaitUntilHidden(platform::NativeWindow window, int timeoutMs = 15000);
  // The window's rectangle on the screen.
  ui::UiRect WindowRect(platform::NativeWindow window);
  // Where the named control of the window's skin is on the screen; empty when the skin has
  // no such control (or it is not shown).
  ui::UiRect ControlRect(platform::NativeWindow window, const SkinView& view,
                         const std::string& name);
  // The same for a form of the program built headless here (made with new; the kit owns it
  // from then on), whose own code makes controls that no skin file holds; prepare sets it up
  // as the launcher's window is now (a page scrolled into view, a name given to a control that
  // has none).
  using FormMaker = std::function<ui::Window*()>;
  ui::UiRect ControlRect(platform::NativeWindow window, const FormMaker& make,
                         const std::string& name,
                         const std::function<void(ui::Window&)>& prepare = nullptr);
  // How much of what the screen shows at the control's place is the control as the kit paints
  // it after dress has set it up (its text key, state, enabled flag...), from 0 to 1. The
  // pointer's hover changes a control's look, so keep the pointer away or dress it hot.
  double MatchControl(platform::NativeWindow window, const SkinView& view, const std::string& name,
                      const std::function<void(ui::Control&)>& dress);
  // The screen's pixels (0xRRGGBB, rows top down); empty when the rectangle leaves the screen.
  std::vector<uint32_t> ScreenPixels(const ui::UiRect& rect);
  // Waits until the rectangle has not changed for 400 ms (a scroll has ended, a dialog's
  // widgets have come up): a launcher that a loaded machine (or a sanitizer build) holds up
  // for a moment must not look finished while its drawing is still to come.
  void WaitSteady(const ui::UiRect& rect);
  // The language text of the key in the driver's language, as the launcher finds it.
  std::string LanguageText(const std::string& key);
  // The window manager's close of the window (WM_DELETE_WINDOW).
  void RequestClose(platform::NativeWindow window);
  // A window message of the launcher's protocol, as another process (the game) sends it.
  bool SendMessage(platform::NativeWindow window, uint32_t message, uint64_t wParam = 0,
                   uint64_t lParam = 0);

  // Input at screen positions and to the window that has the keyboard focus.
  void Click(const ui::UiRect& rect);
  void ClickAt(int x, int y);
  void DoubleClick(const ui::UiRect& rect);
  void MoveTo(int x, int y);
  void Type(const std::string& text);
  // xdotool key names, one or more separated by blanks: "Return", "ctrl+l", "Escape".
  void Key(const std::string& keys);
  // Gives the window the keyboard focus.
  void Focus(platform::NativeWindow window);
  // Types the folder into the folder chooser's location field and takes it with Return,
  // keeping a screenshot of the chooser under the name just before. The chooser's widgets
  // come up one after another, so each key waits for the last one's drawing to settle.
  bool ChooseFolder(platform::NativeWindow chooser, const std::string& folder,
                    const std::string& picture);

  // What the screen shows of the window (dialogs over it included), kept as a PNG among the
  // test artefacts when they are kept (test_artifacts.h); false when it could not be kept or
  // looks blank.
  bool Screenshot(platform::NativeWindow window, const std::string& name);

  GameRecord ReadGameRecord() const;
  bool WaitForGameRecord(const std::function<bool(const GameRecord&)>& condition,
                         int timeoutMs = 15000) const;
  // Closes the game's window, which ends the game, and waits until the window has gone.
  void CloseGame();

  // Polls the condition every 20 ms; true as soon as it holds.
  static bool WaitFor(const std::function<bool()>& condition, int timeoutMs = 15000);

 private:
  platform::XConnection& X();
  void AddLauncherFonts();
  void EndProgramsOfTheRelease();
  // Builds the window's form headless at the window's size, in the launcher's fonts and
  // language, and hands it to use with the window's rectangle on the screen.
  void WithSkin(platform::NativeWindow window, const FormMaker& make,
                const std::function<void(ui::Window&, const ui::UiRect&)>& use);
  // The launcher's process with the driver's home and folders; -1 when it could not start.
  pid_t Spawn(std::vector<std::string> arguments);

  const DemoRelease& demo_;
  std::string language_;
  std::vector<std::string> extraEnvironment_;
  TempDir dir_;
  std::string home_;
  std::string recordPath_;
  pid_t pid_ = -1;
  int exitStatus_ = 0;
  std::unique_ptr<platform::XConnection> x_;
  bool fontsAdded_ = false;
};

// Runs a program (searched on PATH) with the arguments, without a shell; its exit code, or -1.
int RunProgram(const std::vector<std::string>& argv);

}  // namespace testing_support
