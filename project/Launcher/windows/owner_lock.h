// What a window shown over another does to it: the owner takes no input while any of the
// windows over it is open, and those windows hear when the owner goes.
#pragma once

#include <functional>

#include "Platform/system/x11_bridge.h"

namespace ui {
class Window;
}

namespace ktn {

// Holds an owner disabled. Several locks may hold one owner (two boxes at once, a chooser
// over a dialog): the owner is enabled and focused again only when the last of them lets go,
// and only when a lock disabled it in the first place. Main only.
class OwnerLock {
 public:
  OwnerLock() = default;
  ~OwnerLock();
  OwnerLock(const OwnerLock&) = delete;
  OwnerLock& operator=(const OwnerLock&) = delete;

  // Does nothing for a null owner or while this lock holds one already.
  void Acquire(ui::Window* owner);
  // At once, not when the window over the owner is destroyed later, so that what runs next
  // (a dialog opened from an answer) finds the owner as the last lock left it.
  void Release();
  bool IsHeld() const { return owner_ != 0; }
  // How many locks hold the window now.
  static int HoldersOf(platform::NativeWindow window);

 private:
  platform::NativeWindow owner_ = 0;
};

// Tells its holder when the owner's native window is destroyed, once, for as long as the
// watch exists; a headless owner is never destroyed that way. Main only.
class OwnerEndWatch {
 public:
  OwnerEndWatch() = default;
  ~OwnerEndWatch();
  OwnerEndWatch(const OwnerEndWatch&) = delete;
  OwnerEndWatch& operator=(const OwnerEndWatch&) = delete;

  void Start(ui::Window* owner, std::function<void()> onGone);
  void Stop();

 private:
  platform::NativeWindow owner_ = 0;
  unsigned long handler_ = 0;
};

}  // namespace ktn
