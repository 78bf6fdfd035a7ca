// The notification-area icon with its menu, balloons and notification sounds, behind one
// interface so the program's tray logic runs in tests against a recording fake.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ui {

struct TrayMenuItem {
  int id = 0;
  std::string text;
};

class TrayBackend {
 public:
  virtual ~TrayBackend() = default;

  // Shows the icon (PNG bytes) with a tooltip; false when no icon could be made.
  virtual bool Create(const std::string& iconPng, const std::string& tooltip) = 0;
  virtual void Remove() = 0;
  virtual bool IsCreated() const = 0;
  virtual void SetTooltip(const std::string& tooltip) = 0;
  // Left double-click, and right button press.
  virtual void SetCallbacks(std::function<void()> onDoubleClick,
                            std::function<void()> onRightClick) = 0;
  // Pops the menu up at the pointer; chosen gets the item's id (nothing when dismissed).
  virtual void ShowMenu(const std::vector<TrayMenuItem>& items,
                        std::function<void(int id)> chosen) = 0;
  // A desktop notification of plain texts, silent when the program plays a sound of its own;
  // false when none could be shown (no notification service).
  virtual bool ShowBalloon(const std::string& title, const std::string& text, bool silent) = 0;
  // Plays the sound file (WAV or Ogg) open on fd without waiting for its end, and closes fd
  // once it is done with it; false when the sound cannot start.
  virtual bool PlaySoundFile(int fd) = 0;
};

// GtkStatusIcon, libnotify and libcanberra.
std::unique_ptr<TrayBackend> CreateGtkTrayBackend(const std::string& applicationName);

}  // namespace ui
