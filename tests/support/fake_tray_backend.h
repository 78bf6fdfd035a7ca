// A tray backend that records what the program asks of the notification area, for tests.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Platform/ui/tray_backend.h"

namespace testing_support {

// Records every call; tests raise the clicks and the menu choice themselves.
class FakeTrayBackend : public ui::TrayBackend {
 public:
  struct Balloon {
    std::string title;
    std::string text;
    bool silent = false;
  };

  bool Create(const std::string& iconPng, const std::string& tooltip) override;
  void Remove() override { created_ = false; }
  bool IsCreated() const override { return created_; }
  void SetTooltip(const std::string& tooltip) override { tooltip_ = tooltip; }
  void SetCallbacks(std::function<void()> onDoubleClick,
                    std::function<void()> onRightClick) override;
  void ShowMenu(const std::vector<ui::TrayMenuItem>& items,
                std::function<void(int id)> chosen) override;
  bool ShowBalloon(const std::string& title, const std::string& text, bool silent) override;
  // Records the path of the file open on fd, then closes it.
  bool PlaySoundFile(int fd) override;

  void DoubleClick();
  void RightClick();
  // Picks a menu item of the menu shown last; false when no menu is open.
  bool ChooseMenuItem(int id);

  const std::string& tooltip() const { return tooltip_; }
  const std::string& icon() const { return icon_; }
  const std::vector<ui::TrayMenuItem>& menu() const { return menu_; }
  bool menu_open() const { return static_cast<bool>(chosen_); }
  const std::vector<Balloon>& balloons() const { return balloons_; }
  const std::vector<std::string>& sounds() const { return sounds_; }
  void SetBalloonResult(bool ok) { balloonResult_ = ok; }

 private:
  bool created_ = false;
  bool balloonResult_ = true;
  std::string icon_;
  std::string tooltip_;
  std::function<void()> doubleClick_;
  std::function<void()> rightClick_;
  std::vector<ui::TrayMenuItem> menu_;
  std::function<void(int)> chosen_;
  std::vector<Balloon> balloons_;
  std::vector<std::string> sounds_;
};

}  // namespace testing_support
