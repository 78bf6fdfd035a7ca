// CPU time of another process, or of one of its threads, as the kernel accounts it in /proc.
#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace bench_support {

// CPU seconds (user and system) of the process, or with thread set of that thread of it;
// -1 when it cannot be read.
inline double CpuSeconds(pid_t pid, pid_t thread = 0) {
  std::ifstream in("/proc/" + std::to_string(pid) +
                   (thread ? "/task/" + std::to_string(thread) : std::string()) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The name in parentheses may hold blanks; the fields are counted after it.
  const size_t close = text.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  unsigned long long ticks = 0;
  // Fields 14 and 15 are utime and stime; the first after the name is field 3.
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i >= 14) ticks += std::stoull(field);
  }
  return static_cast<double>(ticks) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

}  // namespace bench_support
