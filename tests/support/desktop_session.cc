/*
 * Starts a private session bus and then, as child processes on it, an optional window manager, a
 * notification service and a tray. The constructor runs the whole sequence and returns at the
 * first failed step, so ok_ turns true only when the final wait succeeds. The bus address has to
 * be known before the first service is forked, since it is copied into that service's environment.
 * One temporary folder holds the logs and the configuration. Notices are asked for through the
 * dunstctl command, tray and window manager through short-lived X connections.
 */
#include "support/desktop_session.h"

#include <fcntl.h>
#include <json/json.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

#include "support/wait.h"
// Last: Xlib's macros (None, Bool) clash with names in the headers above.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace testing_support {
namespace {

// Asks with SIGTERM, polls for up to 3 seconds, then kills and waits without a limit, so the child
// is reaped either way. The check for pid <= 0 matters after a failed fork: kill() takes 0 as the
// caller's process group and -1 as every process it may signal.
void End(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  if (!WaitFor([pid] { return waitpid(pid, nullptr, WNOHANG) == pid; }, 3000)) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// The first window below the given one (itself included) that is viewable and named title.
Window FindNamed(Display* display, Window window, const std::string& title) {
  // Depth first: the window itself is tested before its children, and the search stops at the
  // first match. A window with the right name that is not viewable does not end the search; its
  // children are still looked at.
  char* name = nullptr;
  XWindowAttributes attributes;
  if (XFetchName(display, window, &name) && name) {
    const bool match = title == name;
    XFree(name);
    if (match && XGetWindowAttributes(display, window, &attributes) &&
        attributes.map_state == IsViewable)
      return window;
  }
  Window root = 0;
  Window parent = 0;
  Window* children = nullptr;
  unsigned count = 0;
  // The query fails when the window has gone since its parent listed it; that branch then counts
  // as having no match.
  if (!XQueryTree(display, window, &root, &parent, &children, &count)) return 0;
  Window found = 0;
  for (unsigned i = 0; i < count && !found; ++i) found = FindNamed(display, children[i], title);
  // Xlib allocated the child list, so it is freed here whether or not a match was found; it may be
  // null for a window without children.
  if (children) XFree(children);
  return found;
}

}  // namespace

DesktopSession::DesktopSession(WindowManager windowManager) {
  // The bus tells its address on a pipe once it listens.
  int pipeFds[2];
  // Close-on-exec keeps both pipe ends out of the programs started later. The daemon gets its end
  // as descriptor 3, the number named in --print-address.
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return;
  const std::string busLog = dir_.Sub("dbus.log");
  bus_ = fork();
  if (bus_ == 0) {
    const int out = open(busLog.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    dup2(pipeFds[1], 3);
    execlp("dbus-daemon", "dbus-daemon", "--session", "--nofork", "--nopidfile",
           "--print-address=3", static_cast<char*>(nullptr));
    // _exit skips the exit handlers and buffered output that the child copied from the test
    // process; 127 is the shell's code for a command that could not be run.
    _exit(127);
  }
  // With the parent's copy of the write end closed, a daemon that dies early closes the pipe: poll
  // returns at once and read gives 0, instead of the full 10 seconds passing.
  close(pipeFds[1]);
  pollfd fd{pipeFds[0], POLLIN, 0};
  char buffer[512];
  ssize_t got = 0;
  if (bus_ > 0 && poll(&fd, 1, 10000) == 1) got = read(pipeFds[0], buffer, sizeof buffer);
  close(pipeFds[0]);
  if (got <= 0) return;
  busAddress_.assign(buffer, static_cast<size_t>(got));
  // Drops the line end after the address. If nothing but line ends came, find_last_not_of gives
  // npos, npos + 1 wraps to 0 and the whole string is erased.
  busAddress_.erase(busAddress_.find_last_not_of("\r\n") + 1);

  // First, as on a desktop: the tray then starts as a managed dock.
  if (windowManager == WindowManager::Openbox && !StartWindowManager()) return;
  services_.push_back(StartService({"dunst"}));
  services_.push_back(StartService({"trayer", "--edge", "top", "--align", "right", "--widthtype",
                                    "pixel", "--width", "100", "--height", "24"}));
  // Both are ready once the notification service owns its name on the bus (asked without
  // starting the service the bus knows for it) and the tray owns its selection.
  auto x = platform::XConnection::Open();
  if (!x) return;
  const Atom tray = XInternAtom(x->display(), "_NET_SYSTEM_TRAY_S0", False);
  const std::string ask = "DBUS_SESSION_BUS_ADDRESS=" + ShellQuote(busAddress_) +
                          " dbus-send --session --print-reply --dest=org.freedesktop.DBus"
                          " /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner"
                          " string:org.freedesktop.Notifications 2>/dev/null";
  // Both conditions must hold in the same pass, within 10 seconds overall. The bus is asked first;
  // the tray's selection is looked up only once the notification name has an owner.
  ok_ = WaitFor(
      [&] {
        return RunCommand(ask).find("boolean true") != std::string::npos &&
               XGetSelectionOwner(x->display(), tray) != 0;
      },
      10000);
}

DesktopSession::~DesktopSession() {
  // Services go before the bus they are connected to. An entry of -1 from a failed fork is passed
  // over by End.
  for (pid_t pid : services_) End(pid);
  End(bus_);
}

std::vector<std::string> DesktopSession::Environment() const {
  return {"DBUS_SESSION_BUS_ADDRESS=" + busAddress_};
}

bool DesktopSession::StartWindowManager() {
  // Click to focus, new windows focused, one desktop; no key bindings, menus or autostart of
  // the machine's user.
  const std::string config = dir_.Sub("config/openbox/rc.xml");
  WriteFile(config, R"(<?xml version="1.0" encoding="UTF-8"?>
<openbox_config xmlns="http://openbox.org/3.4/rc">
  <focus><focusNew>yes</focusNew><followMouse>no</followMouse></focus>
  <placement><policy>Smart</policy><center>yes</center></placement>
  <theme><name>Clearlooks</name></theme>
  <desktops><number>1</number></desktops>
  <keyboard></keyboard>
  <mouse>
    <context name="Client">
      <mousebind button="Left" action="Press"><action name="Focus"/><action name="Raise"/></mousebind>
    </context>
    <context name="Titlebar">
      <mousebind button="Left" action="Drag"><action name="Move"/></mousebind>
    </context>
  </mouse>
  <menu><file>)" + dir_.Sub("config/openbox/menu.xml") +
                        R"(</file></menu>
</openbox_config>
)");
  WriteFile(dir_.Sub("config/openbox/menu.xml"),
            "<openbox_menu xmlns=\"http://openbox.org/3.4/menu\"></openbox_menu>\n");
  services_.push_back(StartService({"openbox", "--sm-disable", "--config-file", config}));
  auto x = platform::XConnection::Open();
  if (!x) return false;
  // It owns the screen's manager selection once it manages the screen.
  const Atom manager = XInternAtom(x->display(), "WM_S0", False);
  return WaitFor([&] { return XGetSelectionOwner(x->display(), manager) != 0; }, 10000);
}

// Argument and environment arrays are complete before the fork, so the child only redirects its
// output and execs. The pointers refer into args and environment, which therefore must not change
// once argp and envp are filled.
pid_t DesktopSession::StartService(const std::vector<std::string>& argv) {
  // The services find no configuration of the machine's user: their defaults hold.
  std::vector<std::string> environment;
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    // The inherited values are removed rather than just followed by new ones: with two entries of
    // one name, a lookup usually finds the first.
    if (entry.rfind("HOME=", 0) != 0 && entry.rfind("XDG_CONFIG_HOME=", 0) != 0 &&
        entry.rfind("DBUS_SESSION_BUS_ADDRESS=", 0) != 0)
      environment.push_back(entry);
  }
  environment.push_back("HOME=" + dir_.path());
  environment.push_back("XDG_CONFIG_HOME=" + dir_.Sub("config"));
  environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + busAddress_);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (std::string& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  std::vector<char*> envp;
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  // Each program logs to a file of its own name, so argv[0] "dunst" writes dunst.log in the
  // session's folder.
  const std::string log = dir_.Sub(argv[0] + ".log");
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (out >= 0) {
      dup2(out, STDOUT_FILENO);
      dup2(out, STDERR_FILENO);
    }
    execvpe(argp[0], argp.data(), envp.data());
    _exit(127);
  }
  return pid;
}

// Runs dunstctl against the private bus through a shell, which is why the address and each
// argument are quoted. Error output is dropped, so a caller that needs to know about a failure
// passes code.
std::string DesktopSession::Control(const std::vector<std::string>& arguments, int* code) {
  std::string command = "DBUS_SESSION_BUS_ADDRESS=" + ShellQuote(busAddress_) + " dunstctl";
  for (const std::string& a : arguments) command += " " + ShellQuote(a);
  return RunCommand(command + " 2>/dev/null", code);
}

platform::NativeWindow DesktopSession::WaitForTrayIcon(const std::string& title, int timeoutMs) {
  auto x = platform::XConnection::Open();
  if (!x) return 0;
  platform::NativeWindow icon = 0;
  WaitFor(
      [&] {
        // The icon's windows may go between two requests of the walk; such errors are no
        // failures.
        icon = FindNamed(x->display(), x->Root(), title);
        // Waits until the server has handled the requests of this pass, so that their errors
        // arrive before the next pass begins.
        XSync(x->display(), False);
        return icon != 0;
      },
      timeoutMs);
  return icon;
}

int DesktopSession::ShownNotices() {
  // Output that does not start with a number, such as none at all, reads as 0.
  return std::atoi(Control({"count", "displayed"}).c_str());
}

std::vector<DesktopSession::Notice> DesktopSession::TakeNotices() {
  // Closing comes first because the history lists notices that have left the screen; one still
  // shown would be absent from the result.
  Control({"close-all"});
  WaitFor([this] { return ShownNotices() == 0; }, 5000);
  Json::Value history;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::istringstream in(Control({"history"}));
  std::vector<Notice> notices;
  if (!Json::parseFromStream(builder, in, &history, &errors)) return notices;
  // The reply nests its list: "data" is an array whose first element is the array of notices, and
  // each field is an object with its text under "data".
  for (const Json::Value& entry : history["data"][0])
    notices.push_back({entry["summary"]["data"].asString(), entry["body"]["data"].asString()});
  // The service keeps the newest first.
  std::reverse(notices.begin(), notices.end());
  return notices;
}

}  // namespace testing_support
