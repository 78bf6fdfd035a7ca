#include "Launcher/windows/owner_lock.h"

#include <gtk/gtk.h>

#include <map>
#include <memory>
#include <utility>

#include "Platform/ui/window.h"

namespace ktn {
namespace {

struct Hold {
  int count = 0;
  // Whether the first lock found the owner enabled; an owner disabled by someone else is
  // left for them to enable.
  bool disabledHere = false;
};

std::map<platform::NativeWindow, Hold>& Holds() {
  static auto* holds = new std::map<platform::NativeWindow, Hold>;
  return *holds;
}

void OnOwnerDestroyed(GtkWidget*, gpointer data) {
  auto* onGone = static_cast<std::function<void()>*>(data);
  if (!*onGone) return;
  std::function<void()> run = std::move(*onGone);
  *onGone = nullptr;
  run();
}

}  // namespace

OwnerLock::~OwnerLock() {
  Release();
}

void OwnerLock::Acquire(ui::Window* owner) {
  if (!owner || owner_) return;
  owner_ = owner->GetHandle();
  Hold& hold = Holds()[owner_];
  if (hold.count++ == 0 && owner->IsWindowEnabled()) {
    hold.disabledHere = true;
    owner->EnableWindow(false);
  }
}

void OwnerLock::Release() {
  if (!owner_) return;
  const platform::NativeWindow handle = owner_;
  owner_ = 0;
  auto it = Holds().find(handle);
  if (it == Holds().end() || --it->second.count > 0) return;
  const bool enable = it->second.disabledHere;
  Holds().erase(it);
  ui::Window* owner = ui::FindWindowByHandle(handle);
  // A closing owner keeps its input off: it is on its way out.
  if (!enable || !owner || owner->IsClosing()) return;
  owner->EnableWindow(true);
  owner->ActivateWindow();
}

int OwnerLock::HoldersOf(platform::NativeWindow window) {
  auto it = Holds().find(window);
  return it == Holds().end() ? 0 : it->second.count;
}

OwnerEndWatch::~OwnerEndWatch() {
  Stop();
}

void OwnerEndWatch::Start(ui::Window* owner, std::function<void()> onGone) {
  Stop();
  if (!owner || !owner->GetNativeWindow()) return;
  owner_ = owner->GetHandle();
  handler_ = g_signal_connect_data(
      owner->GetNativeWindow(), "destroy", G_CALLBACK(&OnOwnerDestroyed),
      new std::function<void()>(std::move(onGone)),
      [](gpointer data, GClosure*) { delete static_cast<std::function<void()>*>(data); },
      static_cast<GConnectFlags>(0));
}

void OwnerEndWatch::Stop() {
  if (!handler_) return;
  ui::Window* owner = ui::FindWindowByHandle(owner_);
  GtkWidget* native = owner ? owner->GetNativeWindow() : nullptr;
  // An owner that is gone took its handlers with it.
  if (native && g_signal_handler_is_connected(native, handler_))
    g_signal_handler_disconnect(native, handler_);
  handler_ = 0;
  owner_ = 0;
}

}  // namespace ktn
