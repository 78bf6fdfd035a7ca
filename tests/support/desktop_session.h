// The session services of a desktop on a test's X server, for the launcher's tray icon and
// notices: a private session bus, a notification service (dunst) and a system tray (trayer,
// at the screen's top right); when asked, a window manager (openbox, with a configuration of
// its own) as well. Start the X server first; hand Environment() to the programs that are to
// use them.
//
//   testing_support::XvfbDisplay display("1600x900x24");
//   testing_support::DesktopSession session;
//   ASSERT_TRUE(session.ok());
//   LauncherDriver launcher(demo, "en", session.Environment());
//   platform::NativeWindow icon = session.WaitForTrayIcon("Kestrune Launcher");
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "Platform/system/x11_bridge.h"
#include "support/temp_dir.h"

namespace testing_support {

class DesktopSession {
 public:
  enum class WindowManager { None, Openbox };

  explicit DesktopSession(WindowManager windowManager = WindowManager::None);
  // Ends the services.
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  bool ok() const { return ok_; }
  // "DBUS_SESSION_BUS_ADDRESS=...".
  std::vector<std::string> Environment() const;

  // The icon that a program put into the tray, by its title; 0 when none came in time.
  platform::NativeWindow WaitForTrayIcon(const std::string& title, int timeoutMs = 15000);

  struct Notice {
    std::string summary;
    std::string body;  // as the program sent it
  };
  // How many notices the service shows now.
  int ShownNotices();
  // Closes the notices on the screen and tells every notice shown so far, oldest first.
  std::vector<Notice> TakeNotices();

 private:
  pid_t StartService(const std::vector<std::string>& argv);
  // Starts openbox on its own configuration and waits until it manages the screen.
  bool StartWindowManager();
  std::string Control(const std::vector<std::string>& arguments, int* code = nullptr);

  TempDir dir_;
  std::string busAddress_;
  pid_t bus_ = -1;
  std::vector<pid_t> services_;
  bool ok_ = false;
};

}  // namespace testing_support
