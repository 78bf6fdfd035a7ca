// The program's diagnostics for whoever started it: one line each on the standard error
// stream. The caller's text is the whole line (its program prefix included); the newline is
// added here.
#pragma once

namespace platform {

// Something failed and the program goes on without it.
void LogError(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Input was refused or replaced by a fallback.
void LogWarning(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform
