// Programs started as on a machine that booted a minute ago, whatever this machine's uptime:
// they run in a time namespace of their own whose monotonic and boot clocks read about that.
// Tests that start the launcher or the engine use it, so that an interval counted from the
// machine's start (the ready state's first poll, a first refresh) shows as it does for a
// player whose launcher starts at login.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Platform/base/clock.h"

namespace testing_support {

inline constexpr int kJustBootedSeconds = 60;

// The words to put before a program's own argv: "unshare" with a new time namespace whose
// clocks read `seconds` when the program starts. Empty when this machine cannot make time
// namespaces; the program then runs on the machine's clocks, and the reason is printed once.
std::vector<std::string> ClockNamespacePrefix(int seconds = kJustBootedSeconds);
// The same for an engine or a transfer run in the test's own process: from now on its clock
// (Platform/base/clock.h) reads kJustBootedSeconds. Before that engine reads the clock, or on
// its thread between its ticks.
inline void StartClockJustBooted() {
  platform::StartClockForTesting(int64_t{kJustBootedSeconds} * 1000000);
}
// The same prefix as words of a shell command line, each followed by a blank.
std::string ClockNamespaceCommand(int seconds = kJustBootedSeconds);
// What the monotonic clock of a running process reads now, in seconds; -1 when unknown.
int64_t ProcessClockSeconds(pid_t pid);

}  // namespace testing_support
