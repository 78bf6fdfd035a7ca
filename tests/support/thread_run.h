// Running a closure on one of the launcher's framework threads from a test.
#pragma once

#include <functional>

#include "Launcher/core/thread_ids.h"

namespace testing_support {

// Runs f on the thread, after everything posted there before, and waits until it has run.
void RunOn(ktn::ThreadId id, const std::function<void()>& f);

}  // namespace testing_support
