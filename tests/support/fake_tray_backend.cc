/*
 * Keeps what the program last asked of the tray in plain fields and stores its callbacks, which a
 * test then fires by hand. Clicks reach the program only between Create and Remove.
 */
#include "support/fake_tray_backend.h"

#include <unistd.h>

#include <utility>

namespace testing_support {

bool FakeTrayBackend::Create(const std::string& iconPng, const std::string& tooltip) {
  created_ = true;
  icon_ = iconPng;
  tooltip_ = tooltip;
  return true;
}

void FakeTrayBackend::SetCallbacks(std::function<void()> onDoubleClick,
                                   std::function<void()> onRightClick) {
  doubleClick_ = std::move(onDoubleClick);
  rightClick_ = std::move(onRightClick);
}

void FakeTrayBackend::ShowMenu(const std::vector<ui::TrayMenuItem>& items,
                               std::function<void(int id)> chosen) {
  menu_ = items;
  chosen_ = std::move(chosen);
}

bool FakeTrayBackend::ShowBalloon(const std::string& title, const std::string& text, bool silent) {
  balloons_.push_back({title, text, silent});
  return balloonResult_;
}

bool FakeTrayBackend::PlaySoundFile(int fd) {
  char path[4096];
  // The link in /proc names the file behind the descriptor. An unreadable link is recorded as an
  // empty string, so the number of sounds still matches the calls.
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  const ssize_t length = readlink(link.c_str(), path, sizeof path);
  sounds_.push_back(length > 0 ? std::string(path, static_cast<size_t>(length)) : std::string());
  close(fd);
  return true;
}

void FakeTrayBackend::DoubleClick() {
  if (created_ && doubleClick_) doubleClick_();
}

void FakeTrayBackend::RightClick() {
  if (created_ && rightClick_) rightClick_();
}

bool FakeTrayBackend::ChooseMenuItem(int id) {
  if (!chosen_) return false;
  // The callback is taken out before it runs: the menu already counts as closed during the call,
  // and a menu opened from inside it is kept.
  auto chosen = std::move(chosen_);
  chosen_ = nullptr;
  chosen(id);
  return true;
}

}  // namespace testing_support
