// Events of the control tree. Type numbers are part of the kit's interface: forms and tests
// name them, so they never change.
#pragma once

#include <cstdint>
#include <functional>

#include "Platform/ui/ui_types.h"

namespace ui {

class Control;

enum class UiEventType : int {
  NoEvent = 0,
  MouseEnter = 15,
  MouseLeave = 16,
  ButtonDown = 18,
  KillFocus = 37,
  Click = 41,
  Select = 42,
  Unselect = 43,
  TextChange = 44,
  Return = 45,
  ScrollChange = 50,
  // An animated scroll stopped: it reached its target or another scroll took its place.
  ScrollEnd = 51,
};

struct EventArgs {
  UiEventType type = UiEventType::NoEvent;
  // The control that raised the event; it stays the same while the event bubbles.
  Control* sender = nullptr;
  uintptr_t wParam = 0;
  intptr_t lParam = 0;
  UiPoint point;
  int key = 0;
};

// Answer true to let the event go on to the next handler and the parents, false to stop it.
using EventCallback = std::function<bool(const EventArgs&)>;

}  // namespace ui
