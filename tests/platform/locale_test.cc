/*
 * Checks how POSIX locale names become Windows locale identifiers, first through a table of names,
 * then through the environment variables that choose the messages locale. The first test passes
 * names directly and touches no environment; the second changes one variable at a time, so each
 * expectation builds on the settings left by the lines before it.
 */
#include "Platform/system/locale.h"

#include <gtest/gtest.h>
#include <stdlib.h>

namespace {

TEST(LocaleTest, LocaleNamesGiveWindowsIdentifiers) {
  // A sort modifier sits above the low 16 bits: de_DE@phonebook is 65536 + 1031 = 66567. An
  // unknown modifier is ignored, so de_CH@unknown stays 2055.
  const std::pair<const char*, uint32_t> cases[] = {
      {"de_CH.UTF-8", 2055},
      {"de_DE", 1031},
      {"de_DE@phonebook", 66567},
      {"de_AT.utf8", 3079},
      {"ar_SA.UTF-8", 1025},
      {"ar_EG", 3073},
      {"ja_JP.UTF-8", 1041},
      {"ko_KR.EUC-KR", 1042},
      {"zh_CN.GB18030", 2052},
      {"zh_CN@stroke", 133124},
      {"zh_TW", 1028},
      {"zh_TW@bopomofo", 197636},
      {"zh_HK", 3076},
      {"en_US.UTF-8", 1033},
      {"en_GB", 2057},
      {"es_ES", 3082},
      {"es_ES@traditional", 1034},
      {"es_MX", 2058},
      {"es_PR", 20490},
      {"pt_BR", 1046},
      {"pt_PT", 2070},
      {"ms_BN", 2110},
      {"it_CH", 2064},
      {"fr-CA", 3084},
      {"de_BE", 1031},
      {"de", 1031},
      {"nl_NL.UTF-8", 4096},
      {"C", 1033},
      {"C.UTF-8", 1033},
      {"POSIX", 1033},
      {"", 1033},
      {"de_CH@unknown", 2055},
  };
  for (auto [name, lcid] : cases) EXPECT_EQ(platform::LcidFromLocaleName(name), lcid) << name;
}

TEST(LocaleTest, MessagesLocaleFollowsThePosixPrecedence) {
  setenv("LANG", "ja_JP.UTF-8", 1);
  setenv("LC_MESSAGES", "ko_KR.UTF-8", 1);
  setenv("LC_ALL", "de_CH.UTF-8", 1);
  EXPECT_EQ(platform::UserDefaultLcid(), 2055u);
  // An empty LC_ALL counts as unset, so LC_MESSAGES decides.
  setenv("LC_ALL", "", 1);
  EXPECT_EQ(platform::UserDefaultLcid(), 1042u);
  unsetenv("LC_MESSAGES");
  EXPECT_EQ(platform::UserDefaultLcid(), 1041u);
  unsetenv("LANG");
  unsetenv("LC_ALL");
  EXPECT_EQ(platform::UserDefaultLcid(), 1033u);
}

}  // namespace
