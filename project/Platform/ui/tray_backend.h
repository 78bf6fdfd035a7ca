// The notification-area icon with its menu, balloons and notification sounds, behind one
// interface so the program's tray logic runs in tests against the recording fake.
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
  // A desktop notification; false when none could be shown (no notification service).
  virtual bool ShowBalloon(const std::string& title, const std::string& text, int timeoutMs) = 0;
  // Plays a sound file (WAV or Ogg) without waiting for its end; false when it cannot start.
  virtual bool PlaySoundFile(const std::string& path) = 0;
};

// GtkStatusIcon, libnotify and libcanberra.
std::unique_ptr<TrayBackend> CreateGtkTrayBackend(const std::string& applicationName);

// Records every call; tests raise the clicks and the menu choice themselves.
class FakeTrayBackend : public TrayBackend {
 public:
  struct Balloon {
    std::string title;
    std::string text;
    int timeout_ms = 0;
  };

  bool Create(const std::string& iconPng, const std::string& tooltip) override;
  void Remove() override { created_ = false; }
  bool IsCreated() const override { return created_; }
  void SetTooltip(const std::string& tooltip) override { tooltip_ = tooltip; }
  void SetCallbacks(std::function<void()> onDoubleClick,
                    std::function<void()> onRightClick) override;
  void ShowMenu(const std::vector<TrayMenuItem>& items,
                std::function<void(int id)> chosen) override;
  bool ShowBalloon(const std::string& title, const std::string& text, int timeoutMs) override;
  bool PlaySoundFile(const std::string& path) override;

  void DoubleClick();
  void RightClick();
  // Picks a menu item of the menu shown last; false when no menu is open.
  bool ChooseMenuItem(int id);

  const std::string& tooltip() const { return tooltip_; }
  const std::string& icon() const { return icon_; }
  const std::vector<TrayMenuItem>& menu() const { return menu_; }
  bool menu_open() const { return static_cast<bool>(chosen_); }
  const std::vector<Balloon>& balloons() const { return balloons_; }
  const std::vector<std::string>& sounds() const { return sounds_; }
  void set_balloon_result(bool ok) { balloon_result_ = ok; }

 private:
  bool created_ = false;
  bool balloon_result_ = true;
  std::string icon_;
  std::string tooltip_;
  std::function<void()> double_click_;
  std::function<void()> right_click_;
  std::vector<TrayMenuItem> menu_;
  std::function<void(int)> chosen_;
  std::vector<Balloon> balloons_;
  std::vector<std::string> sounds_;
};

}  // namespace ui
