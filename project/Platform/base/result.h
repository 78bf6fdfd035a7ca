// The outcome of an operation whose caller needs to know why it failed: a code from the
// program's error numbers (error_codes.h), 0 for success, and a message naming what failed
// for whoever reads the diagnostic.
#pragma once

#include <string>
#include <utility>

namespace platform {

struct [[nodiscard]] Result {
  int code = 0;
  std::string message;

  bool Ok() const { return code == 0; }

  static Result Success() { return {}; }
  static Result Failure(int failureCode, std::string text) {
    return {failureCode, std::move(text)};
  }
};

}  // namespace platform
