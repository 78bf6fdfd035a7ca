// Turning Main's loop (the GLib default context, which GTK and the kit's posted closures
// share) from a test on the process's first thread. Only programs that link GLib include this.
#pragma once

#include <glib.h>

#include <chrono>
#include <functional>

namespace testing_support {

// Runs what is queued on the loop now, and what that queues in turn.
inline void Drain() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

// Turns the loop until the condition holds or timeoutMs have passed; true when it held. The
// condition is asked after everything queued so far has run.
inline bool SpinUntil(const std::function<bool()>& done, int timeoutMs = 5000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    Drain();
    if (!done()) g_usleep(1000);
  }
  return true;
}

// Turns the loop for ms, whatever happens.
inline void SpinFor(int ms) {
  SpinUntil([] { return false; }, ms);
}

}  // namespace testing_support
