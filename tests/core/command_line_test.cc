/*
 * Checks how ParseCommandLine picks a mode or fills the global switches, and how CutToUtf16Units
 * shortens UTF-8 text to a budget of UTF-16 units. The switches are globals, so ResetSwitches
 * clears them wherever a leftover value could hide a wrong result.
 */
#include "Launcher/core/command_line.h"

#include <gtest/gtest.h>

#include "Launcher/core/launcher_context.h"

using namespace ktn;

namespace {

using Mode = CommandLineAction::Mode;

void ResetSwitches() {
  CommandLineLanguage = {};
  CommandLinePlatform = {};
  CommandLineTextAntiAlias = {};
}

TEST(ParseCommandLine, VerbsNeedTheirExactCountAndCase) {
  // args[0] stands for the program, args[1] is the verb and its operands start at args[2]. Here
  // replace takes exactly three and the make verbs exactly one; an empty operand still counts as
  // one.
  struct Case {
    std::vector<std::string> args;
    Mode mode;
  } cases[] = {
      {{"l", "replace", "a", "b", "c"}, Mode::Replace},
      {{"l", "replace", "a", "b"}, Mode::Normal},
      {{"l", "Replace", "a", "b", "c"}, Mode::Normal},
      {{"l", "make_version", "2.3.4"}, Mode::MakeVersion},
      {{"l", "make_version"}, Mode::Normal},
      {{"l", "make_dependence_version", ""}, Mode::MakeDependenceVersion},
      {{"l", "make_version", "1", "2"}, Mode::Normal},
      {{"l"}, Mode::Normal},
  };
  for (const auto& c : cases) {
    ResetSwitches();
    auto action = ParseCommandLine(c.args);
    EXPECT_EQ(action.mode, c.mode) << c.args.size() << " " << (c.args.size() > 1 ? c.args[1] : "");
    if (c.mode != Mode::Normal) {
      EXPECT_EQ(action.args, std::vector<std::string>(c.args.begin() + 2, c.args.end()));
    }
  }
}

TEST(ParseCommandLine, LanguageAndPlatformSwitches) {
  ResetSwitches();
  ParseCommandLine({"l", "set_language", "ko"});
  EXPECT_TRUE(CommandLineLanguage.given);
  EXPECT_EQ(CommandLineLanguage.value, "ko");
  EXPECT_FALSE(CommandLineTextAntiAlias.given);

  ResetSwitches();
  ParseCommandLine({"l", "set_language"});
  EXPECT_FALSE(CommandLineLanguage.given);

  ResetSwitches();
  // An empty language does not count as given, but it does not stop the taa switch after it from
  // being read.
  ParseCommandLine({"l", "set_language", "", "taa"});
  EXPECT_FALSE(CommandLineLanguage.given);
  EXPECT_TRUE(CommandLineTextAntiAlias.given);
  EXPECT_EQ(CommandLineTextAntiAlias.value, "taa");

  ResetSwitches();
  ParseCommandLine({"l", "set_platform", "a", "b"});
  // The platform switch is still clear here, so the next call can be checked without another
  // reset.
  EXPECT_FALSE(CommandLinePlatform.given);
  ParseCommandLine({"l", "set_platform", "steam"});
  EXPECT_EQ(CommandLinePlatform.value, "steam");
  ResetSwitches();
}

TEST(CutToUtf16Units, KeepsWholeCharactersAndPairs) {
  EXPECT_EQ(CutToUtf16Units(std::string(40, 'a'), 31), std::string(31, 'a'));
  EXPECT_EQ(CutToUtf16Units("abc", 31), "abc");
  // 30 ASCII units, then a character outside the BMP (a surrogate pair) does not fit.
  std::string pair = "\xF0\x9F\x98\x80";
  EXPECT_EQ(CutToUtf16Units(std::string(30, 'a') + pair, 31), std::string(30, 'a'));
  // 29 + 2 = 31 units fill the limit exactly, so the pair is kept whole, while 30 + 2 = 32 above
  // would pass it.
  EXPECT_EQ(CutToUtf16Units(std::string(29, 'a') + pair, 31), std::string(29, 'a') + pair);
  // Korean text: one unit per character, three bytes each.
  std::string han = "\xED\x95\x9C";
  std::string many;
  for (int i = 0; i < 40; ++i) many += han;
  // The limit counts units, not bytes: 31 characters stay, which is 93 bytes.
  EXPECT_EQ(CutToUtf16Units(many, 31).size(), 31u * 3);
}

}  // namespace
