/*
 * Builds a demo release, serves it with nginx and drives the launcher in it from outside, as a
 * user would. DemoRelease makes the files and owns the server; LauncherDriver starts the launcher
 * in a home folder of its own, finds its windows over X and sends input through xdotool. To learn
 * where a control lies or how it should look, the driver lays out the same skin in the test
 * process at the real window's size and compares or offsets the result. What the game did is read
 * from a record file. Nearly all waiting goes through WaitFor, which polls.
 */
#include "support/launcher_driver.h"

#include <arpa/inet.h>
#include <cairo.h>
#include <dirent.h>
#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <glib.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <memory>
#include <sstream>
#include <thread>

#include "Launcher/core/fonts.h"
#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/windows/kit_extensions/ui_resources.h"
#include "Platform/system/font_registration.h"
#include "Platform/ui/window_impl_base.h"
#include "support/just_booted.h"
#include "support/test_artifacts.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace testing_support {

namespace {

// The pointers refer into the given strings, so the vector must outlive their use and stay
// unchanged.
std::vector<char*> ArgvOf(std::vector<std::string>& strings) {
  std::vector<char*> pointers;
  for (std::string& s : strings) pointers.push_back(s.data());
  pointers.push_back(nullptr);
  return pointers;
}

bool PortAccepts(int port) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
  close(fd);
  return ok;
}

// Ends a child: SIGTERM, then SIGKILL when it has not gone within the grace time.
void EndChild(pid_t pid, int graceMs) {
  if (pid <= 0) return;
  // A child that has already ended is reaped here and not signalled. The later calls all rely on
  // the pid still belonging to this child, so a caller must not pass one that was reaped before.
  if (waitpid(pid, nullptr, WNOHANG) == pid) return;
  kill(pid, SIGTERM);
  if (LauncherDriver::WaitFor([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, graceMs))
    return;
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

// The skin of a window, built without a native window. Classes the kit does not know (the
// web views) stand as plain controls, which take the same room.
class SkinViewForm : public ui::WindowImplBase {
 public:
  explicit SkinViewForm(SkinView view) : view_(std::move(view)) {}
  std::string GetWindowClassName() const override { return "SkinView"; }
  std::string GetSkinFolder() override { return view_.folder; }
  std::string GetSkinFile() override { return view_.file; }
  // Returning a plain control for an unknown class lets the rest of the skin load and be laid out
  // around it.
  std::unique_ptr<ui::Control> CreateControl(const std::string&) override {
    return std::make_unique<ui::Control>();
  }
  void InitWindow() override {
    // Fills the named tab boxes with pages from further skin files and selects the page just
    // added, so that its controls count as visible. A box that is not found or a page that does
    // not load is passed over.
    for (const auto& [boxName, file] : view_.pages) {
      auto* box = FindControl<ui::TabBox>(boxName);
      if (!box) continue;
      auto page = std::make_unique<ui::VBox>();
      if (!ui::SkinResources().FillBoxFromXml(
              page.get(), file, [](const std::string&) { return std::make_unique<ui::Control>(); }))
        continue;
      box->Add(std::move(page));
      box->SelectPage(static_cast<int>(box->GetCount()) - 1);
    }
  }

 private:
  SkinView view_;
};

std::string WindowTitle(Display* display, Window window) {
  Atom type = 0;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  const Atom name = XInternAtom(display, "_NET_WM_NAME", False);
  std::string title;
  // The length is counted in units of 4 bytes, so up to 4096 bytes of title are read. A window
  // without the property leaves the title empty.
  if (XGetWindowProperty(display, window, name, 0, 1024, False, AnyPropertyType, &type, &format,
                         &count, &after, &data) == Success &&
      data) {
    title.assign(reinterpret_cast<const char*>(data), count);
  }
  if (data) XFree(data);
  return title;
}

}  // namespace

// DemoRelease

DemoRelease::DemoRelease(DemoOptions options) : options_(std::move(options)) {
  made_ = Make();
}

DemoRelease::~DemoRelease() {
  Stop();
}

// Runs the demo maker, loads the manifest it writes into fields_, then patches the nginx
// configuration. It may run again on the same folder when Serve needs another port, so it must
// leave nothing of an earlier run in the fields.
bool DemoRelease::Make() {
  int code = -1;
  // The maker's desktop folders are the release's own: a fresh release clears what a
  // launcher left there, never on the user's desktop.
  const std::string desktop = dir_.Sub("maker");
  const std::string log = RunCommand(
      "env HOME=" + ShellQuote(desktop) + " XDG_CONFIG_HOME=" + ShellQuote(desktop + "/.config") +
          " XDG_DATA_HOME=" + ShellQuote(desktop + "/.local/share") + " python3 " +
          ShellQuote(std::string(KTN_SOURCE_DIR) + "/tools/demo/make_demo.py") + " --out " +
          ShellQuote(dir_.Sub("demo")) + " --bin " + ShellQuote(KTN_BIN_DIR) + " --installed " +
          ShellQuote(options_.installed) + " --map-form " + ShellQuote(options_.mapForm) +
          " --patch-option " + std::to_string(options_.patchOption) + " --activity-addr " +
          ShellQuote(options_.activityAddress) + (options_.fresh ? " --fresh" : "") + " 2>&1",
      &code);
  if (code != 0) {
    ADD_FAILURE() << "make_demo.py failed:\n" << log;
    return false;
  }
  Json::Value manifest;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(ReadFile(dir_.Sub("demo/demo.json")));
  if (!Json::parseFromStream(builder, in, &manifest, &errors) || !manifest.isObject()) {
    ADD_FAILURE() << "demo.json: " << errors;
    return false;
  }
  // Cleared first because Field returns the first match: after a second run, the old port would
  // otherwise still be found.
  fields_.clear();
  for (const std::string& name : manifest.getMemberNames())
    fields_.emplace_back(name, manifest[name].asString());
  const std::string conf = Field("nginx_conf");
  std::string text = ReadFile(conf);
  for (const auto& [folder, directives] :
       {std::pair{"cdn", options_.cdnDirectives}, std::pair{"next", options_.nextDirectives}}) {
    if (directives.empty()) continue;
    // The configuration is searched for the literal text, for example "location /cdn/ {", and the
    // directives go right behind the brace. A location that is not found fails the release instead
    // of leaving a test to run without its directives.
    const std::string location = std::string("location /") + folder + "/ {";
    const size_t at = text.find(location);
    if (at == std::string::npos) {
      ADD_FAILURE() << "no location " << location << " in " << conf;
      return false;
    }
    text.insert(at + location.size(), "\n      " + directives);
  }
  WriteFile(conf, text);
  return true;
}

bool DemoRelease::PublishNext() {
  int code = -1;
  const std::string log =
      RunCommand("python3 " + ShellQuote(std::string(KTN_SOURCE_DIR) + "/tools/demo/make_demo.py") +
                     " --out " + ShellQuote(dir_.Sub("demo")) + " --publish-next 2>&1",
                 &code);
  if (code != 0) ADD_FAILURE() << "make_demo.py --publish-next failed:\n" << log;
  return code == 0;
}

// An unknown name gives an empty string, not a failure.
std::string DemoRelease::Field(const std::string& name) const {
  for (const auto& [key, value] : fields_)
    if (key == name) return value;
  return {};
}

std::string DemoRelease::AccessLog() const {
  return ReadFile(Field("nginx_prefix") + "/logs/access.log");
}

// Starts nginx and returns once its port accepts connections; a second call while it is served
// changes nothing. Up to three attempts are made, each later one with a freshly made release.
// After Stop the release can be served again, but then a single attempt is made, because the
// addresses already handed out contain the port.
bool DemoRelease::Serve() {
  if (served_) return true;
  // The maker's port was free when it was picked; another program may have taken it since.
  // Only a release that was never served may move to another port.
  for (int attempt = 0; attempt < 3 && made_; ++attempt) {
    if (attempt > 0) {
      if (everServed_) break;
      made_ = Make();
      if (!made_) break;
    }
    std::vector<std::string> argv{
        "nginx", "-p", Field("nginx_prefix"), "-c", Field("nginx_conf"), "-g", "daemon off;"};
    const std::string errorLog = Field("nginx_prefix") + "/logs/stderr.log";
    const pid_t pid = fork();
    if (pid == 0) {
      const int fd = open(errorLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (fd >= 0) {
        dup2(fd, STDOUT_FILENO);
        dup2(fd, STDERR_FILENO);
      }
      std::vector<char*> args = ArgvOf(argv);
      execvp("nginx", args.data());
      _exit(127);
    }
    if (pid < 0) return false;
    const int port = std::atoi(Field("port").c_str());
    bool exited = false;
    const bool up = LauncherDriver::WaitFor([&] {
      // The exit is checked before the port. If another program holds the port, nginx ends while
      // that port still accepts connections, and a port check alone would take the stranger for
      // the server.
      if (waitpid(pid, nullptr, WNOHANG) == pid) {
        exited = true;
        return true;
      }
      return PortAccepts(port);
    });
    if (up && !exited) {
      nginx_ = pid;
      served_ = true;
      everServed_ = true;
      return true;
    }
    // An nginx that exited was reaped in the wait above, so only one that is still running but not
    // answering is ended here.
    if (!exited) EndChild(pid, 3000);
  }
  ADD_FAILURE() << "nginx did not start:\n" << ReadFile(Field("nginx_prefix") + "/logs/stderr.log");
  return false;
}

void DemoRelease::Stop() {
  if (!served_) return;
  EndChild(nginx_, 10000);
  // everServed_ stays set, which binds a later Serve to the same port.
  served_ = false;
}

// GameRecord

bool GameRecord::Received(uint32_t message) const {
  for (const Message& m : messages)
    if (m.message == message) return true;
  return false;
}

// LauncherDriver

LauncherDriver::LauncherDriver(const DemoRelease& demo, std::string language,
                               std::vector<std::string> extraEnvironment)
    : demo_(demo), language_(std::move(language)), extraEnvironment_(std::move(extraEnvironment)) {
  home_ = dir_.Sub("home");
  for (const char* sub : {"", "/run", "/.config", "/.local/share", "/.cache"}) {
    // Access for the owner only, as the XDG rules demand of the runtime folder.
    mkdir((home_ + sub).c_str(), 0700);
  }
  recordPath_ = home_ + "/zorv_record.txt";
}

// Goes from gentle to hard: the game is asked to close its window, the launcher is ended with its
// grace time, and what remains of the release's programs is killed.
LauncherDriver::~LauncherDriver() {
  CloseGame();
  Stop();
  EndProgramsOfTheRelease();
}

// Finds processes by their executable's path, because programs started by the launcher are not
// children of the test and their pids are not known here.
void LauncherDriver::EndProgramsOfTheRelease() {
  // What the launcher started goes with it: a game, the replace run, a launcher it restarted.
  const std::string folders[] = {demo_.Field("launcher") + "/", demo_.Field("game") + "/"};
  DIR* proc = opendir("/proc");
  if (!proc) return;
  while (dirent* entry = readdir(proc)) {
    char* end = nullptr;
    const long pid = std::strtol(entry->d_name, &end, 10);
    // Entries of /proc that are not numbers are no processes. The test's own process is left out
    // whatever its path.
    if (*end || pid <= 0 || pid == getpid()) continue;
    char target[4096];
    const std::string link = std::string("/proc/") + entry->d_name + "/exe";
    const ssize_t n = readlink(link.c_str(), target, sizeof(target) - 1);
    // The link cannot be read for kernel threads, other users' processes or ones that have just
    // ended; they are skipped.
    if (n <= 0) continue;
    const std::string exe(target, static_cast<size_t>(n));
    for (const std::string& folder : folders) {
      if (exe.compare(0, folder.size(), folder) == 0) kill(static_cast<pid_t>(pid), SIGKILL);
    }
  }
  closedir(proc);
}

bool LauncherDriver::Start(std::vector<std::string> arguments) {
  // One driver holds one launcher. A further one beside it is started with RunSecondInstance,
  // which leaves pid_ alone.
  if (IsRunning()) return false;
  const pid_t pid = Spawn(std::move(arguments));
  if (pid < 0) return false;
  pid_ = pid;
  return true;
}

int LauncherDriver::RunSecondInstance(std::vector<std::string> arguments, int timeoutMs) {
  const pid_t pid = Spawn(std::move(arguments));
  if (pid < 0) return -1;
  int status = 0;
  // Expects the second process to end by itself. One that outlives the time limit is ended with no
  // grace time and reported as -1, the same as a failed fork or death by a signal.
  if (!WaitFor([&] { return waitpid(pid, &status, WNOHANG) == pid; }, timeoutMs)) {
    EndChild(pid, 0);
    return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Starts the launcher in its release folder with the clock prefix and a rebuilt environment, its
// output appended to one log shared by all starts of this driver. Everything is prepared before
// the fork, so the child only redirects, changes folder and execs.
pid_t LauncherDriver::Spawn(std::vector<std::string> arguments) {
  const std::string exe = demo_.Field("launcher") + "/launcher.exe";
  std::vector<std::string> argv = ClockNamespacePrefix();
  argv.push_back(exe);
  // The language is passed only when the test gives no arguments of its own; a test that does must
  // name the language itself if it needs one.
  if (arguments.empty() && !language_.empty()) arguments = {"set_language", language_};
  argv.insert(argv.end(), arguments.begin(), arguments.end());

  const std::vector<std::string> own{
      "HOME=" + home_,
      "XDG_RUNTIME_DIR=" + home_ + "/run",
      "XDG_CONFIG_HOME=" + home_ + "/.config",
      "XDG_DATA_HOME=" + home_ + "/.local/share",
      "XDG_CACHE_HOME=" + home_ + "/.cache",
      "CURL_CA_BUNDLE=" + demo_.Field("ca"),
      "KTN_GAME_RECORD=" + recordPath_,
      // The folder chooser keeps its settings in memory, not in the desktop's store.
      "GSETTINGS_BACKEND=memory",
      "NO_AT_BRIDGE=1",
  };
  std::vector<std::string> environment;
  auto overridden = [&](const std::string& entry) {
    // The name keeps its "=", so "HOME=" does not also match "HOMEPAGE=x". Inherited entries that
    // either list sets are left out, which avoids two values for one name.
    const std::string name = entry.substr(0, entry.find('=') + 1);
    const std::vector<std::string>* lists[] = {&own, &extraEnvironment_};
    for (const std::vector<std::string>* list : lists)
      for (const std::string& e : *list)
        if (e.compare(0, name.size(), name) == 0) return true;
    return false;
  };
  // The desktop's own session bus stays out, as on a machine without a desktop: its
  // notification service would show the launcher's notices on the user's screen. A test
  // that wants one hands its own bus in.
  auto desktopOnly = [](const std::string& entry) {
    return entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) == 0;
  };
  for (char** e = environ; *e; ++e)
    if (!overridden(*e) && !desktopOnly(*e)) environment.emplace_back(*e);
  environment.insert(environment.end(), own.begin(), own.end());
  environment.insert(environment.end(), extraEnvironment_.begin(), extraEnvironment_.end());

  std::vector<char*> args = ArgvOf(argv);
  std::vector<char*> envp = ArgvOf(environment);
  const std::string folder = demo_.Field("launcher");
  const std::string log = home_ + "/launcher.log";
  const pid_t pid = fork();
  if (pid == 0) {
    const int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd >= 0) {
      dup2(fd, STDOUT_FILENO);
      dup2(fd, STDERR_FILENO);
    }
    // A failed chdir ends the child, as the launcher would otherwise run in the test's own folder.
    if (chdir(folder.c_str()) != 0) _exit(127);
    execvpe(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

int64_t LauncherDriver::ClockSeconds() const {
  return pid_ > 0 ? ProcessClockSeconds(pid_) : -1;
}

// Also reaps: the call that first sees the launcher gone stores its status and clears pid_. The
// status can be fetched just once from the system, so other methods read exitStatus_ instead of
// waiting again.
bool LauncherDriver::IsRunning() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    exitStatus_ = status;
    pid_ = -1;
    return false;
  }
  return true;
}

int LauncherDriver::WaitExit(int timeoutMs) {
  // Polling IsRunning leaves the status in exitStatus_. A timeout and an end by a signal both give
  // -1.
  if (!WaitFor([&] { return !IsRunning(); }, timeoutMs)) return -1;
  if (!WIFEXITED(exitStatus_)) return -1;
  return WEXITSTATUS(exitStatus_);
}

void LauncherDriver::Stop() {
  if (!IsRunning()) return;
  // EndChild reaps the launcher without handing over its status, so pid_ is cleared by hand and
  // exitStatus_ keeps its former value.
  EndChild(pid_, 5000);
  pid_ = -1;
}

std::string LauncherDriver::Log() const {
  return ReadFile(home_ + "/launcher.log");
}

platform::XConnection& LauncherDriver::X() {
  // The connection is opened at first use and then kept, so a test that needs no window can run
  // without a display.
  if (!x_) x_ = platform::XConnection::Open();
  if (!x_) ADD_FAILURE() << "no X display";
  return *x_;
}

platform::NativeWindow LauncherDriver::WaitForWindow(const std::string& windowClass,
                                                     int timeoutMs) {
  platform::NativeWindow found = 0;
  WaitFor(
      [&] {
        for (platform::NativeWindow w : X().TopLevelWindows()) {
          // Looks at the top-level windows anew in each pass, since the launcher may replace a
          // window while it starts. The class must match exactly and the window must be visible; 0
          // means the time ran out.
          if (X().GetWindowClass(w) == windowClass && X().IsVisible(w)) {
            found = w;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

platform::NativeWindow LauncherDriver::WaitForWindowTitled(const std::string& title,
                                                           int timeoutMs) {
  platform::NativeWindow found = 0;
  WaitFor(
      [&] {
        for (platform::NativeWindow w : X().TopLevelWindows()) {
          // Visibility is tested first, which saves the property request for hidden windows.
          if (X().IsVisible(w) && WindowTitle(X().display(), w) == title) {
            found = w;
            return true;
          }
        }
        return false;
      },
      timeoutMs);
  return found;
}

bool LauncherDriver::IsVisible(platform::NativeWindow window) {
  // Zero and destroyed windows are sorted out before visibility is asked. WaitUntilHidden relies
  // on this: a window that was destroyed counts as hidden.
  return window && X().IsWindow(window) && X().IsVisible(window);
}

bool LauncherDriver::WaitUntilHidden(platform::NativeWindow window, int timeoutMs) {
  return WaitFor([&] { return !IsVisible(window); }, timeoutMs);
}

ui::UiRect LauncherDriver::WindowRect(platform::NativeWindow window) {
  Display* display = X().display();
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return {};
  int x = 0;
  int y = 0;
  Window child = 0;
  // A window's own x and y are relative to its parent, which may be a window manager's frame.
  // Translating its corner (0, 0) to the root gives the place on the screen. A failed attribute
  // request returns an empty rectangle, which callers test for.
  XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &x, &y, &child);
  return {x, y, x + attributes.width, y + attributes.height};
}

void LauncherDriver::AddLauncherFonts() {
  // Registers the launcher's fonts in the test process, since text measured with other fonts would
  // shift the layout. If a file is not there yet, fontsAdded_ stays false and the next call tries
  // again.
  if (fontsAdded_) return;
  // The launcher installs its fonts into its data folder at its first start.
  const std::string folder = home_ + "/.local/share/fonts/ktn-launcher";
  bool all = true;
  for (const char* file : ktn::FontFileNames) {
    const std::string path = folder + "/" + file;
    struct stat st;
    // The && stops at the first failure: once one file is missing, the remaining ones are neither
    // looked up nor added.
    all = all && stat(path.c_str(), &st) == 0 && platform::AddFontToProcess(path);
  }
  if (!all) return;
  // The faces the launcher gives the skin's keywords once its fonts are in place.
  std::array<std::string, ktn::kLauncherFontFaceCount> faces;
  // Normal and italic share one family; bold has its own.
  faces[ktn::kSystemFontNormal] = faces[ktn::kSystemFontItalic] = ktn::FontFamilyNames[2];
  faces[ktn::kSystemFontBold] = ktn::FontFamilyNames[3];
  faces[ktn::kButtonFontNormal] = faces[ktn::kButtonFontItalic] = ktn::FontFamilyNames[2];
  faces[ktn::kButtonFontBold] = ktn::FontFamilyNames[3];
  ktn::LauncherFontFaces.Set(faces);
  fontsAdded_ = true;
}

// Sets up the UI resources, builds the form without a native window at the real window's size,
// hands it to use and takes everything down again. Nothing from the form may be kept after use
// returns. When the window has no size, use is not called, so callers start from a result that
// means "not found".
void LauncherDriver::WithSkin(platform::NativeWindow window, const FormMaker& make,
                              const std::function<void(ui::Window&, const ui::UiRect&)>& use) {
  const ui::UiRect screen = WindowRect(window);
  if (screen.IsEmpty()) return;
  AddLauncherFonts();
  ktn::TextAntiAlias = true;
  ktn::CurrentChannel.Set("KR");
  ktn::StartUiResources(std::string(KTN_SOURCE_DIR) + "/resources/", nullptr, "themes/default",
                        language_);
  ui::Window* form = make();
  // The form starts at (0, 0), so its coordinates are relative to the window; use gets the screen
  // rectangle to convert them.
  if (form->CreateHeadless(nullptr, "SkinView", {0, 0, screen.Width(), screen.Height()})) {
    form->Layout();
    use(*form, screen);
    form->Close();
  }
  // The closed form goes from the main loop.
  WaitFor(
      [&] {
        // FALSE makes each iteration return at once when no event is pending, so the loop drains
        // the queue without blocking.
        while (g_main_context_iteration(nullptr, FALSE)) {
        }
        for (ui::Window* w : ui::GetWindowList())
          if (w == form) return false;
        return true;
      },
      5000);
  ktn::StopUiResources();
}

std::string LauncherDriver::LanguageText(const std::string& key) {
  ktn::StartUiResources(std::string(KTN_SOURCE_DIR) + "/resources/", nullptr, "themes/default",
                        language_);
  // The text is copied into a string before the resources that hold the table are stopped.
  const std::string text = ktn::GetLanguageTable().GetStringUtf8(key);
  ktn::StopUiResources();
  return text;
}

ui::UiRect LauncherDriver::ControlRect(platform::NativeWindow window, const SkinView& view,
                                       const std::string& name) {
  return ControlRect(
      window, [&view] { return new SkinViewForm(view); }, name, view.adjust);
}

// Gives the control's place on the screen, or an empty rectangle when the control is missing,
// hidden by itself or a parent, or without size.
ui::UiRect LauncherDriver::ControlRect(platform::NativeWindow window, const FormMaker& make,
                                       const std::string& name,
                                       const std::function<void(ui::Window&)>& prepare) {
  ui::UiRect rect;
  WithSkin(window, make, [&](ui::Window& form, const ui::UiRect& screen) {
    if (prepare) {
      // The first layout was made before prepare changed the form; a second one moves the controls
      // to their final places.
      prepare(form);
      form.Layout();
    }
    ui::Control* control = form.FindControl(name);
    if (control && control->IsVisibleInTree() && !control->GetPos().IsEmpty())
      rect = control->GetPos().Offset(screen.left, screen.top);
  });
  return rect;
}

// Paints the form into memory and returns the share of the control's pixels that look the same on
// the screen, from 0 to 1. A missing control, an empty one or one partly off the screen gives 0.
double LauncherDriver::MatchControl(platform::NativeWindow window, const SkinView& view,
                                    const std::string& name,
                                    const std::function<void(ui::Control&)>& dress) {
  double share = 0;
  WithSkin(
      window, [&view] { return new SkinViewForm(view); },
      [&](ui::Window& form, const ui::UiRect& screen) {
        if (view.adjust) {
          view.adjust(form);
          form.Layout();
        }
        ui::Control* control = form.FindControl(name);
        if (!control) return;
        // Dressed first: a label of automatic width takes room only once it has its text.
        if (dress) dress(*control);
        form.Layout();
        const ui::UiRect local = control->GetPos();
        if (local.IsEmpty()) return;
        cairo_surface_t* surface =
            cairo_image_surface_create(CAIRO_FORMAT_ARGB32, screen.Width(), screen.Height());
        cairo_t* cr = cairo_create(surface);
        form.Paint(cr);
        cairo_destroy(cr);
        // Cairo must finish its drawing before the pixels are read directly from memory.
        cairo_surface_flush(surface);
        const std::vector<uint32_t> shown = ScreenPixels(local.Offset(screen.left, screen.top));
        // ScreenPixels returns nothing when it cannot read the whole rectangle; the size check
        // keeps the loops below inside the vector.
        if (shown.size() == static_cast<size_t>(local.Width()) * local.Height()) {
          const unsigned char* data = cairo_image_surface_get_data(surface);
          const int stride = cairo_image_surface_get_stride(surface);
          long equal = 0;
          for (int y = 0; y < local.Height(); ++y) {
            // The stride is in bytes and may be wider than the row, so the row is found with byte
            // arithmetic before the cast to pixels.
            const auto* row = reinterpret_cast<const uint32_t*>(data + (local.top + y) * stride);
            for (int x = 0; x < local.Width(); ++x) {
              // The alpha byte is masked off because the screen's pixels come without one.
              const uint32_t painted = row[local.left + x] & 0xFFFFFF;
              const uint32_t seen = shown[static_cast<size_t>(y) * local.Width() + x];
              // Colour channels may differ by a step of rounding.
              bool close = true;
              for (int shift : {0, 8, 16}) {
                const int a = (painted >> shift) & 0xFF;
                const int b = (seen >> shift) & 0xFF;
                // Each channel may be off by 2: 0x80 against 0x82 passes, against 0x83 the pixel
                // counts as different. With 1900 matching pixels in a 100 by 20 control the share
                // is 0.95.
                close = close && std::abs(a - b) <= 2;
              }
              if (close) ++equal;
            }
          }
          share =
              static_cast<double>(equal) / (static_cast<double>(local.Width()) * local.Height());
        }
        cairo_surface_destroy(surface);
      });
  return share;
}

// Reads from the root window, so the result is what is really visible there, including anything
// that covers the window. Each value is 0xRRGGBB, row by row.
std::vector<uint32_t> LauncherDriver::ScreenPixels(const ui::UiRect& rect) {
  Display* display = X().display();
  const ui::UiRect screen{0, 0, DisplayWidth(display, DefaultScreen(display)),
                          DisplayHeight(display, DefaultScreen(display))};
  // A rectangle reaching past the screen is refused as a whole, since X answers such a request
  // with an error and a cut result would not fit the caller's width and height.
  if (rect.IsEmpty() || rect.Intersect(screen) != rect) return {};
  XImage* image = XGetImage(display, DefaultRootWindow(display), rect.left, rect.top, rect.Width(),
                            rect.Height(), AllPlanes, ZPixmap);
  if (!image) return {};
  std::vector<uint32_t> pixels;
  pixels.reserve(static_cast<size_t>(rect.Width()) * rect.Height());
  for (int y = 0; y < rect.Height(); ++y)
    for (int x = 0; x < rect.Width(); ++x)
      pixels.push_back(static_cast<uint32_t>(XGetPixel(image, x, y) & 0xFFFFFF));
  XDestroyImage(image);
  return pixels;
}

// Sends the message a window manager sends for its close button. It is a request: the program may
// refuse or ask first, so callers wait for the window to go.
void LauncherDriver::RequestClose(platform::NativeWindow window) {
  Display* display = X().display();
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(display, window, False, NoEventMask, &event);
  // No reply is awaited, so without the flush the event could stay in the client's buffer.
  XFlush(display);
}

bool LauncherDriver::SendMessage(platform::NativeWindow window, uint32_t message, uint64_t wParam,
                                 uint64_t lParam) {
  return X().SendWindowMessage(window, message, wParam, lParam) == platform::kX11Ok;
}

void LauncherDriver::Click(const ui::UiRect& rect) {
  // Aims at the centre: 10 to 110 across gives x = 60.
  ClickAt((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
}

void LauncherDriver::ClickAt(int x, int y) {
  MoveTo(x, y);
  EXPECT_EQ(RunProgram({"xdotool", "click", "1"}), 0);
}

void LauncherDriver::DoubleClick(const ui::UiRect& rect) {
  MoveTo((rect.left + rect.right) / 2, (rect.top + rect.bottom) / 2);
  // Both clicks come from one xdotool run, 80 ms apart, so the start time of a second process
  // cannot stretch the gap.
  EXPECT_EQ(RunProgram({"xdotool", "click", "--repeat", "2", "--delay", "80", "1"}), 0);
}

void LauncherDriver::MoveTo(int x, int y) {
  // xdotool waits for a move that never comes when the pointer is there already.
  Display* display = X().display();
  Window root = 0;
  Window child = 0;
  int atX = -1;
  int atY = -1;
  int winX = 0;
  int winY = 0;
  unsigned mask = 0;
  if (XQueryPointer(display, DefaultRootWindow(display), &root, &child, &atX, &atY, &winX, &winY,
                    &mask) &&
      atX == x && atY == y)
    return;
  EXPECT_EQ(RunProgram({"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}),
            0);
}

void LauncherDriver::Type(const std::string& text) {
  EXPECT_EQ(RunProgram({"xdotool", "type", "--delay", "30", text}), 0);
}

void LauncherDriver::Key(const std::string& keys) {
  std::vector<std::string> argv{"xdotool", "key", "--delay", "60"};
  std::istringstream words(keys);
  // Each word becomes its own argument, pressed in order: "Delete Return" is two key strokes,
  // "ctrl+l" is one.
  for (std::string word; words >> word;) argv.push_back(word);
  EXPECT_EQ(RunProgram(argv), 0);
}

void LauncherDriver::Focus(platform::NativeWindow window) {
  EXPECT_EQ(RunProgram({"xdotool", "windowfocus", "--sync", std::to_string(window)}), 0);
}

// Saves the visible part of the window as a picture and also judges it: the result is true only
// when the file was saved and the window was not nearly one flat colour.
bool LauncherDriver::Screenshot(platform::NativeWindow window, const std::string& name) {
  Display* display = X().display();
  const ui::UiRect screen{0, 0, DisplayWidth(display, DefaultScreen(display)),
                          DisplayHeight(display, DefaultScreen(display))};
  const ui::UiRect rect = WindowRect(window).Intersect(screen);
  const std::vector<uint32_t> shown = ScreenPixels(rect);
  if (shown.empty()) return false;
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, rect.Width(), rect.Height());
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  long differing = 0;
  for (int y = 0; y < rect.Height(); ++y) {
    for (int x = 0; x < rect.Width(); ++x) {
      const uint32_t p = shown[static_cast<size_t>(y) * rect.Width() + x];
      if (p != shown[0]) ++differing;
      // Three bytes a pixel, with rows placed by the stride because the pixbuf may pad them.
      guchar* out = pixels + y * stride + x * 3;
      out[0] = (p >> 16) & 0xff;
      out[1] = (p >> 8) & 0xff;
      out[2] = p & 0xff;
    }
  }
  const bool saved = SaveArtifact(pixbuf, name);
  g_object_unref(pixbuf);
  // More than one pixel in a hundred must differ from the top left one. For 400 by 300 pixels that
  // means over 1200.
  return saved && differing > static_cast<long>(rect.Width()) * rect.Height() / 100;
}

// Parses the record from its start at each call, so it can be used while the game is still
// writing. The existence of the file is what sets started; lines with an unknown first word are
// ignored.
GameRecord LauncherDriver::ReadGameRecord() const {
  GameRecord record;
  struct stat st;
  if (stat(recordPath_.c_str(), &st) != 0) return record;
  record.started = true;
  std::istringstream lines(ReadFile(recordPath_));
  for (std::string line; std::getline(lines, line);) {
    const size_t blank = line.find(' ');
    const std::string word = line.substr(0, blank);
    const std::string rest = blank == std::string::npos ? "" : line.substr(blank + 1);
    if (word == "folder") {
      record.folder = rest;
    } else if (word == "arg") {
      record.args.push_back(rest);
    } else if (word == "window") {
      record.window = std::strtoul(rest.c_str(), nullptr, 10);
    } else if (word == "message") {
      std::istringstream numbers(rest);
      GameRecord::Message m;
      // A message counts only with all three numbers, so a line that is cut off after the second
      // is left for a later read.
      if (numbers >> m.message >> m.wParam >> m.lParam) record.messages.push_back(m);
    }
  }
  return record;
}

bool LauncherDriver::WaitForGameRecord(const std::function<bool(const GameRecord&)>& condition,
                                       int timeoutMs) const {
  return WaitFor([&] { return condition(ReadGameRecord()); }, timeoutMs);
}

void LauncherDriver::CloseGame() {
  const GameRecord record = ReadGameRecord();
  // Window 0 means no game window was recorded. It is tested first, so the destructor opens no X
  // connection for a test without a game.
  if (!record.window || !X().IsWindow(record.window)) return;
  RequestClose(record.window);
  WaitFor([&] { return !X().IsWindow(record.window); }, 10000);
}

// Types the path into the chooser's location field, which ctrl+l opens in GTK's dialog. Keys sent
// while the dialog is still redrawing could be lost, hence the wait before each step. The result
// only tells whether the picture was good, not whether the folder was taken.
bool LauncherDriver::ChooseFolder(platform::NativeWindow chooser, const std::string& folder,
                                  const std::string& picture) {
  WaitSteady(WindowRect(chooser));
  Focus(chooser);
  Key("ctrl+l");
  WaitSteady(WindowRect(chooser));
  Type(folder);
  WaitSteady(WindowRect(chooser));
  const bool kept = Screenshot(chooser, picture);
  // The chooser completes the name with a selected "/"; without it Return takes the folder.
  Key("Delete Return");
  return kept;
}

// Waits until the area has stayed the same for 20 comparisons in a row, which is at least about
// 400 ms at WaitFor's pace of 20 ms. A change sets the count back to 0. If the area does not come
// to rest in time, it returns without a failure.
void LauncherDriver::WaitSteady(const ui::UiRect& rect) {
  std::vector<uint32_t> last;
  int same = 0;
  WaitFor([&] {
    std::vector<uint32_t> now = ScreenPixels(rect);
    same = now == last ? same + 1 : 0;
    last = std::move(now);
    return same >= 20;
  });
}

bool LauncherDriver::WaitFor(const std::function<bool()>& condition, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  // The condition is tested before the time, so it runs at least once even with a limit of 0. It
  // runs on the calling thread, and a slow condition can carry the wait past the limit.
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int RunProgram(const std::vector<std::string>& argv) {
  std::vector<std::string> strings = argv;
  std::vector<char*> args = ArgvOf(strings);
  pid_t pid = 0;
  // The program is looked up in PATH and inherits the test's environment, including DISPLAY, which
  // is how xdotool reaches the same screen. A failed start and an end by a signal both return -1.
  if (posix_spawnp(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0) return -1;
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

}  // namespace testing_support
