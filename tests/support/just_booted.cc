/*
 * Builds the "unshare" words that start a program in a new time namespace, with offsets computed
 * so that its clocks begin at a chosen number of seconds. The first request probes once whether
 * this machine allows that, and all later ones use the answer. The same offsets, read back from
 * /proc, tell what another process's clock shows.
 */
#include "support/just_booted.h"

#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <sstream>

#include "support/temp_dir.h"

namespace testing_support {

namespace {

int64_t ClockSeconds(clockid_t clock) {
  timespec now{};
  clock_gettime(clock, &now);
  return now.tv_sec;
}

// The offsets of a process's time namespace (zero outside one). A new namespace's offsets
// are absolute, not relative to those of the namespace it was made from.
bool Offsets(const std::string& process, int64_t& monotonic, int64_t& boottime) {
  monotonic = 0;
  boottime = 0;
  std::ifstream in("/proc/" + process + "/timens_offsets");
  if (!in) return false;
  std::string name;
  int64_t seconds = 0;
  int64_t nanoseconds = 0;
  while (in >> name >> seconds >> nanoseconds) {
    // The kernel may write a clock by name or by number: CLOCK_MONOTONIC is 1, CLOCK_BOOTTIME is
    // 7. The nanoseconds are read just to get past them.
    if (name == "monotonic" || name == "1") monotonic = seconds;
    if (name == "boottime" || name == "7") boottime = seconds;
  }
  return true;
}

std::vector<std::string> UnshareWords(int seconds) {
  int64_t ownMonotonic = 0;
  int64_t ownBoottime = 0;
  Offsets("self", ownMonotonic, ownBoottime);
  // The clock read here already contains this process's own offset, so that is added back. Outside
  // a namespace, with the clock at 5000 and 60 wanted, the offset is 0 + 60 - 5000 = -4940.
  const int64_t monotonic = ownMonotonic + seconds - ClockSeconds(CLOCK_MONOTONIC);
  const int64_t boottime = ownBoottime + seconds - ClockSeconds(CLOCK_BOOTTIME);
  std::vector<std::string> words{"unshare"};
  // Without privileges the namespace needs a user namespace of its own, in which the user
  // stays who it is (no capabilities over its files).
  if (geteuid() != 0) words.push_back("--map-current-user");
  words.insert(words.end(), {"--time", "--monotonic", std::to_string(monotonic), "--boottime",
                             std::to_string(boottime), "--"});
  return words;
}

bool NamespacesWork(std::string& why) {
  std::string command;
  for (const std::string& word : UnshareWords(kJustBootedSeconds)) command += word + " ";
  int code = -1;
  const std::string uptime = RunCommand(command + "cat /proc/uptime 2>&1", &code);
  double reading = -1;
  std::istringstream(uptime) >> reading;
  // Success of the command alone is not enough: the uptime seen inside must be near the wanted
  // value. With 60 seconds wanted, readings from 0 up to just below 90 pass, which leaves room for
  // a slow start.
  if (code == 0 && reading >= 0 && reading < kJustBootedSeconds + 30) return true;
  why = "unshare --time failed (exit code " + std::to_string(code) + "): " + uptime;
  return false;
}

}  // namespace

std::vector<std::string> ClockNamespacePrefix(int seconds) {
  static std::once_flag probed;
  static bool works = false;
  std::call_once(probed, [] {
    std::string why;
    works = NamespacesWork(why);
    if (!works) {
      std::fprintf(stderr,
                   "note: programs run on this machine's clocks (up %lld s), since it cannot "
                   "make time namespaces: %s\n",
                   static_cast<long long>(ClockSeconds(CLOCK_BOOTTIME)), why.c_str());
    }
  });
  if (!works) return {};
  return UnshareWords(seconds);
}

int64_t ProcessClockSeconds(pid_t pid) {
  int64_t ownMonotonic = 0;
  int64_t ownBoottime = 0;
  int64_t monotonic = 0;
  int64_t boottime = 0;
  if (!Offsets(std::to_string(pid), monotonic, boottime)) return -1;
  Offsets("self", ownMonotonic, ownBoottime);
  // Taking off this process's offset gives the machine's clock, and adding the other's gives its
  // view: 5000 - 0 + (-4940) = 60.
  return ClockSeconds(CLOCK_MONOTONIC) - ownMonotonic + monotonic;
}

std::string ClockNamespaceCommand(int seconds) {
  std::string command;
  for (const std::string& word : ClockNamespacePrefix(seconds)) command += ShellQuote(word) + " ";
  return command;
}

}  // namespace testing_support
