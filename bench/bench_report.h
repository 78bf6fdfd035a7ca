// What every benchmark shares: its --help, and the summary lines that scripts/bench.sh
// gathers from all of them into one table.
#pragma once

#include <cstdio>
#include <cstring>
#include <string>

namespace bench {

// True when the command line asks for help; the usage text is printed and the caller exits 0.
inline bool WantsHelp(int argc, char** argv, const char* usage) {
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(usage, stdout);
      return true;
    }
  }
  return false;
}

// One row of the table: what was measured (with its unit: a ratio to a standard tool, or an
// absolute figure), its value and the limit it must stay at or under. A figure measured on a
// run that did not do its whole work (valid false) is FAILED, whatever its value.
inline void PrintSummary(const std::string& figure, double value, double limit, bool valid = true) {
  std::printf("summary\t%s\t%.3f\t%.3f\t%s\n", figure.c_str(), value, limit,
              !valid           ? "FAILED"
              : value <= limit ? "met"
                               : "MISSED");
}

}  // namespace bench
