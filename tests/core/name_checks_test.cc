#include "Launcher/core/name_checks.h"

#include <gtest/gtest.h>

#include <string>

using namespace ktn;

namespace {

TEST(NameChecksTest, RefusesNamesThatLeaveTheirFolder) {
  // The explicit length keeps the NUL byte inside the string. The last four entries are malformed
  // UTF-8: stray continuation bytes, an overlong form of the slash, an encoded surrogate and the
  // byte 0xff.
  const std::string hostile[] = {"../x",
                                 "/abs",
                                 "a//b",
                                 "cef/../../x",
                                 "a/./b",
                                 ".",
                                 "..",
                                 "a/",
                                 "",
                                 std::string("a\0b", 3),
                                 "a\nb",
                                 "tab\there",
                                 "del\x7f",
                                 "C:x",
                                 "a\\b",
                                 "..\\x",
                                 "\xb5\xbd.bin",
                                 "a/\xc0\xaf",
                                 "\xed\xa0\x80",
                                 "x\xff"};
  for (const std::string& name : hostile) {
    EXPECT_FALSE(IsSafeRelativeName(name)) << name;
    std::string out = "untouched";
    EXPECT_FALSE(JoinUnderBase("/srv/game", name, out)) << name;
    // A refused join leaves its output alone.
    EXPECT_EQ(out, "untouched");
  }
}

TEST(NameChecksTest, AcceptsOrdinaryNamesWithBlanksAndUtf8) {
  // Dots are refused only when they make up a whole component as "." or "..", so "..hidden", "a."
  // and "x/..." pass.
  const std::string good[] = {"launcher.exe",
                              "cef/locales/en-US.pak",
                              "Kestrune Game/a b.dll",
                              "데이터/파일.pak",
                              "..hidden",
                              "a.",
                              "x/...",
                              "version"};
  for (const std::string& name : good) {
    EXPECT_TRUE(IsSafeRelativeName(name)) << name;
    std::string out;
    ASSERT_TRUE(JoinUnderBase("/srv/game", name, out)) << name;
    EXPECT_EQ(out, "/srv/game/" + name);
  }
  std::string out;
  // A base that already ends in a slash gets no second one.
  EXPECT_TRUE(JoinUnderBase("./update/predownload/", "1_0_5", out));
  EXPECT_EQ(out, "./update/predownload/1_0_5");
  EXPECT_FALSE(JoinUnderBase("", "x", out)) << "an empty base would name the root";
}

TEST(NameChecksTest, Md5AndGameVersionTexts) {
  EXPECT_TRUE(IsMd5Text("0123456789abcdef0123456789abcdef"));
  EXPECT_FALSE(IsMd5Text("0123456789ABCDEF0123456789abcdef"));
  EXPECT_FALSE(IsMd5Text("0123456789abcdef0123456789abcde"));
  EXPECT_FALSE(IsMd5Text("0123456789abcdef0123456789abcdeg"));
  EXPECT_FALSE(IsMd5Text("../3456789abcdef0123456789abcdef0"));
  // Every byte in the first, a middle and the last place: only 0-9 and a-f pass.
  for (int byte = 0; byte < 256; ++byte) {
    const bool hex = (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
    for (size_t place : {size_t{0}, size_t{17}, size_t{31}}) {
      std::string text(32, '7');
      text[place] = static_cast<char>(byte);
      EXPECT_EQ(IsMd5Text(text), hex) << "byte " << byte << " at " << place;
    }
  }

  for (const char* good : {"1_0_4", "10077_5_3", "000000001_0_123456789"}) {
    EXPECT_TRUE(IsGameVersionText(good)) << good;
  }
  for (const char* bad : {"", "1_2", "1_2_3_4", "1_2_", "1__3", "_1_2", "1_2_3_", "a_b_c", "-1_2_3",
                          " 1_2_3", "1_2_3 ", "1234567890_0_0", "..", "1.0.4"}) {
    EXPECT_FALSE(IsGameVersionText(bad)) << bad;
  }
}

TEST(NameChecksTest, VersionTextsStayOneSegmentOfAPath) {
  for (const char* good : {"1_0_4", "1.0.3", "2.3.4-beta", "10077_5_3", "..1"}) {
    EXPECT_TRUE(IsVersionText(good)) << good;
  }
  const std::string tooLong(65, '1');
  for (const std::string& bad :
       {std::string(), std::string("."), std::string(".."), std::string("1_0_4?x=1"),
        std::string("1/0"), std::string("1\\0"), std::string("1 0"), std::string("1_0%2f4"),
        std::string("1#4"), std::string("1\n4"), std::string("\xc3\xa9"), tooLong}) {
    EXPECT_FALSE(IsVersionText(bad)) << bad;
  }
}

TEST(NameChecksTest, NamesFromListsReadBackslashesAsSlashes) {
  EXPECT_EQ(NameFromList("ZORV_Data\\Managed\\a.dll"), "ZORV_Data/Managed/a.dll");
  EXPECT_TRUE(IsSafeRelativeName(NameFromList("ZORV_Data\\a.dll")));
  // Still under the name check once read.
  for (const char* hostile : {"..\\x", "\\abs", "a\\\\b", "a\\.\\b"}) {
    EXPECT_FALSE(IsSafeRelativeName(NameFromList(hostile))) << hostile;
  }
}

TEST(NameChecksTest, VersionMapNamesNameTheFirstBadPath) {
  VersionMap map{{"a.dll", {}}, {"cef/x.pak", {}}, {"version", {"1_0_0", 0}}};
  std::string bad = "none";
  EXPECT_TRUE(CheckVersionMapNames(map, bad));
  // The output is written only when a name is refused.
  EXPECT_EQ(bad, "none");
  map["../evil"] = {};
  EXPECT_FALSE(CheckVersionMapNames(map, bad));
  EXPECT_EQ(bad, "../evil");
}

}  // namespace
