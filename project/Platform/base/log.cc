#include "Platform/base/log.h"

#include <cstdarg>
#include <cstdio>
#include <string>

namespace platform {
namespace {

// The line is formatted first and written in one call, so lines of threads that log at the
// same time never run into each other.
void WriteLine(const char* format, va_list args) {
  va_list counting;
  va_copy(counting, args);
  const int length = std::vsnprintf(nullptr, 0, format, counting);
  va_end(counting);
  if (length < 0) return;
  std::string line(static_cast<size_t>(length) + 1, '\0');
  std::vsnprintf(line.data(), line.size(), format, args);
  line.back() = '\n';
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace

void LogError(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

void LogWarning(const char* format, ...) {
  va_list args;
  va_start(args, format);
  WriteLine(format, args);
  va_end(args);
}

}  // namespace platform
