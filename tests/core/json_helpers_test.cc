#include "Launcher/core/json_helpers.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <filesystem>

#include "Platform/base/error_codes.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

Json::Value Parse(const std::string& text) {
  Json::Value value;
  const platform::Result parsed = ParseJson(text, value);
  EXPECT_TRUE(parsed.Ok()) << text << ": " << parsed.message;
  return value;
}

TEST(JsonHelpersTest, FindJsonMember) {
  // A "b" at the top level wins unless it is null. Otherwise the search goes through objects that
  // sit directly in a member's array, but not into plain objects, nested arrays or a top-level
  // array. Members are visited in key order, so "a" is found before "z" although it is written
  // later.
  const struct {
    const char* json;
    bool found;
    const char* value;  // the found value written compactly
  } kCases[] = {
      {R"({"a":[{"b":"in array"}]})", true, R"("in array")"},
      {R"({"a":{"b":"in object"}})", false, ""},
      {R"({"b":null,"c":[{"b":"text"}]})", true, R"("text")"},
      {R"({"z":[{"b":"z"}],"a":[{"b":"a"}]})", true, R"("a")"},
      {R"({"a":[[{"b":"nested array"}],5,{"b":7}]})", true, "7"},
      {R"([{"b":1}])", false, ""},
      {R"({"b":[1,"x"]})", true, R"([1,"x"])"},
      {R"({"b":{"c":1}})", true, R"({"c":1})"},
      {R"({"B":1})", false, ""},
  };
  for (const auto& c : kCases) {
    Json::Value out;
    EXPECT_EQ(FindJsonMember(Parse(c.json), "b", out), c.found) << c.json;
    if (c.found) {
      EXPECT_EQ(JsonToNetworkText(out), c.value) << c.json;
    }
  }
  // A value that is not an object gives false.
  Json::Value out;
  EXPECT_FALSE(FindJsonMember(Json::Value("text"), "b", out));
}

TEST(JsonHelpersTest, ParseJsonDefaultReaderSettings) {
  Json::Value value = Parse("\xEF\xBB\xBF{ // comment\n \"a\": [1, 2,], /* more */ \"b\": 1, }");
  EXPECT_EQ(value["a"].size(), 2u);
  EXPECT_EQ(Parse(R"({"k":1,"k":2})")["k"].asInt(), 2);

  // A refusal is a data error with the reader's message; an empty text has no message.
  const std::string deep(1001, '[');
  const struct {
    std::string text;
    bool withMessage;
  } kRefused[] = {{"", false}, {"{\"a\":", true}, {deep + std::string(1001, ']'), true}};
  for (const auto& c : kRefused) {
    SCOPED_TRACE(c.text.substr(0, 8));
    Json::Value out;
    const platform::Result result = ParseJson(c.text, out);
    EXPECT_EQ(result.code, platform::kErrorInvalidData);
    EXPECT_FALSE(result.Ok());
    EXPECT_EQ(result.message.empty(), !c.withMessage) << result.message;
  }
}

TEST(JsonHelpersTest, JsonToStringListValueForm) {
  // A single value becomes a list of one. Inside an array, numbers and booleans become text and
  // null becomes an empty string, while objects and arrays are dropped. An empty array, an object
  // or a missing key gives false.
  const struct {
    const char* json;
    bool result;
    std::vector<std::string> list;
  } kCases[] = {
      {R"({"k":"one"})", true, {"one"}},
      {R"({"k":["a","b"]})", true, {"a", "b"}},
      {R"({"k":[]})", false, {}},
      {R"({"other":1})", false, {}},
      {R"({"k":[true,null,12,-3,{"x":1},[1],"s"]})", true, {"true", "", "12", "-3", "s"}},
      {R"({"k":{"x":"y"}})", false, {}},
      {R"({"k":false})", true, {"false"}},
  };
  for (const auto& c : kCases) {
    // The old entry must be gone in every case, including those that return false.
    std::vector<std::string> list{"stale"};
    EXPECT_EQ(JsonToStringList(Parse(c.json), "k", list), c.result) << c.json;
    EXPECT_EQ(list, c.list) << c.json;
  }
}

TEST(JsonHelpersTest, StringListFilesRoundTrip) {
  TempDir dir;
  std::string path = dir.Sub("font_update.txt");
  ASSERT_TRUE(WriteStringListFile(path, {"LomaN.ttf", "caf\xC3\xA9"}));
  EXPECT_EQ(ReadFile(path), "[\n\t\"LomaN.ttf\",\n\t\"caf\\u00e9\"\n]");
  // The file form keeps entries that are already there, so the two from the file follow "held".
  std::vector<std::string> list{"held"};
  EXPECT_TRUE(JsonToStringList(path, list));
  EXPECT_EQ(list, (std::vector<std::string>{"held", "LomaN.ttf", "caf\xC3\xA9"}));

  WriteFile(dir.Sub("empty"), "[]");
  // Here an empty array is a success, unlike in the value form.
  EXPECT_TRUE(JsonToStringList(dir.Sub("empty"), list));
  EXPECT_EQ(list.size(), 3u);
  WriteFile(dir.Sub("object"), R"({"a":1})");
  WriteFile(dir.Sub("broken"), "[1,");
  for (const char* name : {"object", "broken", "missing"})
    EXPECT_FALSE(JsonToStringList(dir.Sub(name), list)) << name;
  // The failed reads have added nothing.
  EXPECT_EQ(list.size(), 3u);
}

TEST(JsonHelpersTest, FileAndNetworkTexts) {
  Json::Value value = Parse(R"({"z":"\u00e9","a":[1]})");
  // Keys come out sorted, so "a" precedes "z" in both texts whatever the input order.
  EXPECT_EQ(JsonToFileText(value), "{\n\t\"a\" : \n\t[\n\t\t1\n\t],\n\t\"z\" : \"\\u00e9\"\n}");
  EXPECT_EQ(JsonToNetworkText(value), "{\"a\":[1],\"z\":\"\xC3\xA9\"}");
  TempDir dir;
  EXPECT_TRUE(WriteJsonFile(dir.Sub("v.json"), value));
  EXPECT_EQ(ReadFile(dir.Sub("v.json")), JsonToFileText(value));
  EXPECT_FALSE(WriteJsonFile(dir.Sub("missing/v.json"), value));
}

// Network texts are always valid UTF-8: a byte that is not part of a character becomes
// U+FFFD, one for each such byte, and everything valid stays as it was.
TEST(JsonHelpersTest, NetworkTextsAreValidUtf8) {
  const std::string r = "\xEF\xBF\xBD";
  const struct {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"ASCII and controls", std::string("a\0b\x7F", 4), std::string("a\0b\x7F", 4)},
      {"two, three and four bytes", "\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80",
       "\xC3\xA9\xED\x95\x9C\xF0\x9F\x98\x80"},
      {"Latin-1 folder name", "/home/J\xF6rg/Game", "/home/J" + r + "rg/Game"},
      {"stray continuation byte",
       "a\x80"
       "b",
       "a" + r + "b"},
      {"cut sequence then ASCII", "\xE2\x82x", r + r + "x"},
      {"cut at the end", "ok\xF0\x9F\x98", "ok" + r + r + r},
      {"overlong slash", "\xC0\xAF", r + r},
      {"surrogate", "\xED\xA0\x80", r + r + r},
      {"above U+10FFFF", "\xF4\x90\x80\x80", r + r + r + r},
      {"byte FF", "\xFF", r},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ToValidUtf8Text(c.in), c.out);
    Json::Value value;
    value["path"] = c.in;
    const std::string text = JsonToNetworkText(value);
    EXPECT_TRUE(g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) << text;
    EXPECT_EQ(Parse(text)["path"].asString(), c.out);
  }
}

TEST(JsonHelpersTest, FileTextsEscapeTextAsTheWriterDoesAndKeepOtherBytes) {
  // Valid text comes out exactly as the JSON library's escaping writer makes it.
  Json::Value text(Json::objectValue);
  text["caf\xC3\xA9"] = "\xE2\x82\xAC \xF0\x9F\x98\x80 \x7F\x01\t\"\\/ \xEF\xBF\xBF";
  text["ascii"] = Json::Value(Json::arrayValue);
  text["ascii"].append("plain");
  Json::StreamWriterBuilder escaping;
  escaping["indentation"] = "\t";
  EXPECT_EQ(JsonToFileText(text), Json::writeString(escaping, text));

  // Bytes of another encoding (a folder name in Latin-1, a cut sequence) read back as they
  // were, in keys and values alike.
  for (const std::string& odd :
       {std::string("/games/caf\xE9"), std::string("\xC3"), std::string("\xB5\xBD.bin"),
        std::string("\xED\xA0\x80x"), std::string("\xF4\x90\x80\x80\xC3\xA9")}) {
    SCOPED_TRACE(odd);
    Json::Value value(Json::objectValue);
    value["gamePath"] = odd;
    value[odd] = 1;
    Json::Value back;
    const platform::Result parsed = ParseJson(JsonToFileText(value), back);
    ASSERT_TRUE(parsed.Ok()) << parsed.message;
    EXPECT_EQ(back["gamePath"].asString(), odd);
    EXPECT_TRUE(back.isMember(odd));
  }
}

TEST(JsonHelpersTest, SplitString) {
  // A separator at the end adds no empty piece, but one at the start or in the middle does. So
  // "a_" gives one piece, "_" gives one empty piece and "" gives none.
  const struct {
    const char* text;
    char separator;
    std::vector<std::string> pieces;
  } kCases[] = {
      {"a_b_c", '_', {"a", "b", "c"}},
      {"a__b", '_', {"a", "", "b"}},
      {"_a", '_', {"", "a"}},
      {"a_", '_', {"a"}},
      {"", '_', {}},
      {"abc", '_', {"abc"}},
      {"_", '_', {""}},
      {"1\\2", '\\', {"1", "2"}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> list{"stale"};
    EXPECT_EQ(SplitString(c.text, c.separator, list), static_cast<int>(c.pieces.size())) << c.text;
    EXPECT_EQ(list, c.pieces) << c.text;
  }
}

TEST(JsonHelpersTest, FormatDuration) {
  EXPECT_EQ(FormatDuration(0), "00:00:00");
  EXPECT_EQ(FormatDuration(59), "00:00:59");
  EXPECT_EQ(FormatDuration(3599), "00:59:59");
  EXPECT_EQ(FormatDuration(3600), "01:00:00");
  // Hours are not wrapped into days, and the field grows past two digits.
  EXPECT_EQ(FormatDuration(100 * 3600), "100:00:00");
  // The largest 32-bit value: 1193046 hours leave 1695 seconds, which is 28 minutes and 15
  // seconds.
  EXPECT_EQ(FormatDuration(4294967295u), "1193046:28:15");
}

TEST(JsonHelpersTest, DiskFreeBytesOfRelativeAndNotYetExistingFolders) {
  TempDir dir;
  struct statvfs st;
  ASSERT_EQ(statvfs(dir.path().c_str(), &st), 0);
  uint64_t expected_total = static_cast<uint64_t>(st.f_blocks) * st.f_frsize;

  uint64_t total = 0, free = 0;
  // The folders do not exist, so the answer has to come from the nearest parent that does. Free
  // space can change while the test runs, so it is only checked against bounds.
  ASSERT_TRUE(GetDiskFreeBytes(dir.Sub("not/yet/there"), total, free));
  EXPECT_EQ(total, expected_total);
  EXPECT_GT(free, 0u);
  EXPECT_LE(free, total);

  ScopedWorkingFolder cd(dir.path());
  // Reset so that the total from the first query cannot satisfy the next check.
  total = 0;
  ASSERT_TRUE(GetDiskFreeBytes("Kestrune Game", total, free));
  EXPECT_EQ(total, expected_total);
  // An empty path stands for the working folder.
  ASSERT_TRUE(GetDiskFreeBytes("", total, free));
  EXPECT_EQ(total, expected_total);
}

}  // namespace
