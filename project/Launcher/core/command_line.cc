/*
 * Turns the argument list into a mode plus that mode's own arguments, which the caller indexes
 * without checking their number, so the counts tested here keep those accesses in range. The
 * switch verbs take another path: they leave the mode at Normal, so the launcher starts as usual
 * with the stored switches.
 */
#include "Launcher/core/command_line.h"

#include "Launcher/core/launcher_context.h"

namespace ktn {

namespace {

constexpr size_t kSwitchUnits = 31;

// An empty argument leaves the earlier value and its given flag as they were.
void StoreSwitch(CommandLineSwitch& target, const std::string& value) {
  if (value.empty()) return;
  target.value = CutToUtf16Units(value, kSwitchUnits);
  target.given = true;
}

}  // namespace

std::string CutToUtf16Units(const std::string& text, size_t maxUnits) {
  size_t units = 0;
  size_t i = 0;
  while (i < text.size()) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    size_t len = c < 0x80           ? 1
                 : (c >> 5) == 0x6  ? 2
                 : (c >> 4) == 0xE  ? 3
                 : (c >> 3) == 0x1E ? 4
                                    : 1;
    // A sequence cut short by the end of the text is clamped, so i never passes text.size().
    if (i + len > text.size()) len = text.size() - i;
    // Four-byte sequences are the characters that UTF-16 writes as a surrogate pair.
    size_t need = len == 4 ? 2 : 1;
    // With maxUnits 2, "a" and then a four-byte character stops here: 1 + 2 exceeds 2, so only "a"
    // is kept.
    if (units + need > maxUnits) break;
    units += need;
    i += len;
  }
  return text.substr(0, i);
}

CommandLineAction ParseCommandLine(const std::vector<std::string>& args) {
  CommandLineAction action;
  if (args.size() < 2) return action;
  const std::string& verb = args[1];
  const size_t count = args.size();
  if (count == 5 && verb == "replace") {
    action.mode = CommandLineAction::Mode::Replace;
  } else if (count == 3 && verb == "make_version") {
    action.mode = CommandLineAction::Mode::MakeVersion;
  } else if (count == 3 && verb == "make_dependence_version") {
    action.mode = CommandLineAction::Mode::MakeDependenceVersion;
  } else if ((count == 3 || count == 4) && verb == "set_language") {
    StoreSwitch(CommandLineLanguage, args[2]);
    if (count == 4) StoreSwitch(CommandLineTextAntiAlias, args[3]);
    return action;
  } else if (count == 3 && verb == "set_platform") {
    StoreSwitch(CommandLinePlatform, args[2]);
    return action;
  } else {
    return action;
  }
  action.args.assign(args.begin() + 2, args.end());
  return action;
}

}  // namespace ktn
