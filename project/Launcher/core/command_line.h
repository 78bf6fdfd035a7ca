// The entry's command-line verbs. The verb is argument 1, compared exactly; a verb given
// with another argument count is no verb at all.
#pragma once

#include <string>
#include <vector>

namespace ktn {

struct CommandLineAction {
  enum class Mode { Normal, Replace, MakeVersion, MakeDependenceVersion };
  Mode mode = Mode::Normal;
  // The verb's arguments (without the program and the verb).
  std::vector<std::string> args;
};

// args[0] is the program. Stores the "set_language" and "set_platform" switches in
// CommandLineLanguage, CommandLineTextAntiAlias and CommandLinePlatform as a side effect.
CommandLineAction ParseCommandLine(const std::vector<std::string>& args);

// The longest prefix of a UTF-8 text that holds at most maxUnits UTF-16 units, never cutting
// a character (or a surrogate pair) in two.
std::string CutToUtf16Units(const std::string& text, size_t maxUnits);

}  // namespace ktn
