// The launcher's icon in the notification area while it runs, hidden or not: a double-click
// brings the main window back, the menu opens it or ends the launcher, and a game hands the
// launcher notices to show as balloons, with its window flashed and a sound played.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/system/x11_bridge.h"
#include "Platform/ui/tray_backend.h"

namespace ktn {

class LauncherContext;
class WindowMessageTarget;

// The mouse events of the icon, as the low word of WM_LAUNCHER_TRAY_NOTIFY's lParam.
inline constexpr uint64_t kTrayDoubleClick = 515;
inline constexpr uint64_t kTrayRightButtonDown = 516;

// The record of a notice: three zero-terminated UTF-16 fields (title 64 units at 0, text 256
// at 128, the path of a sound file 1024 at 640) and the window to flash (8 bytes at 2688),
// 2696 bytes in all.
struct TrayNotice {
  std::string title;
  std::string text;
  std::string soundPath;  // empty: no sound
  platform::NativeWindow window = 0;
};

inline constexpr size_t kTrayNoticeSize = 2696;

// Only a record with dwData 0 is a notice. Any local process may send one, so each field
// ends at its first zero, at its width or at the end of what arrived, whichever comes first;
// a unit that is no character becomes U+FFFD.
bool ParseTrayNotice(const platform::CopyData& data, TrayNotice* notice);

// Where the icon comes from: the desktop's tray, or a test's fake. A null factory restores the
// desktop's.
using TrayBackendFactory = std::function<std::unique_ptr<ui::TrayBackend>()>;
void SetTrayBackendFactory(TrayBackendFactory factory);
std::unique_ptr<ui::TrayBackend> CreateTrayBackend();

// Sound files of notices larger than this are not played.
inline constexpr int64_t kMaxNoticeSoundBytes = 16 << 20;

class TrayIcon {
 public:
  // window receives the icon's mouse events as WM_LAUNCHER_TRAY_NOTIFY and the chosen menu
  // items as the messages of their ids; it outlives the icon, as the context, whose game
  // windows are the ones a notice may flash, does.
  TrayIcon(std::unique_ptr<ui::TrayBackend> backend, WindowMessageTarget* window,
           const LauncherContext& context);
  // The icon leaves the notification area.
  ~TrayIcon();
  TrayIcon(const TrayIcon&) = delete;
  TrayIcon& operator=(const TrayIcon&) = delete;

  // Puts the icon (PNG bytes) into the notification area; false when it could not be made.
  bool Add(const std::string& iconPng);
  // The two items: open (WM_LAUNCHER_SHOW) and exit (WM_LAUNCHER_EXIT).
  void BuildMenu();
  // An id already in the menu keeps its first text.
  void AddMenuItem(int id, const std::string& textKey);
  void ClearMenu();
  bool IsMenuCommand(int id) const;
  // Pops the menu up at the pointer, its texts in the language of this moment; nothing
  // without a menu.
  void ShowMenu();

  // Shows the notice as a balloon (without the desktop's own sound when the notice brings
  // one). Only when it was shown: the notice's window is asked to flash when it is one of
  // the game's registered windows, and its sound plays, from a regular file of at most
  // kMaxNoticeSoundBytes, without waiting for its end. False when no balloon could be shown.
  bool ShowNotice(const TrayNotice& notice,
                  const std::function<void(platform::NativeWindow)>& flash);

 private:
  std::unique_ptr<ui::TrayBackend> backend_;
  WindowMessageTarget* window_;
  const LauncherContext& context_;
  // Menu ids in their order, and the language key of each.
  std::vector<int> menuOrder_;
  std::map<int, std::string> menuTexts_;
};

}  // namespace ktn
