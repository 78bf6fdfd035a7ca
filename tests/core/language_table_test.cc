/*
 * Checks how a LanguageTable turns "key=value" lines into texts, from a file and from memory, and
 * what becomes of them on a later load. A load replaces the whole content, overrides included,
 * while ParseLines adds to it. The two sources part ways on NUL bytes and on long lines, so those
 * cases are tested apart. The last test reloads the table on one thread while another looks texts
 * up.
 */
#include "Launcher/core/language_table.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

struct Case {
  const char* name;
  std::string file;
  std::string key;
  std::string expected;
};

TEST(LanguageTableTest, LineRules) {
  const Case cases[] = {
      {"later line wins", "STRING_CONFIRM=One\nSTRING_CONFIRM=Two\n", "STRING_CONFIRM", "Two"},
      {"spaces around the separator", "STRING_CONFIRM = CONFIRM\n", "STRING_CONFIRM", "CONFIRM"},
      {"blanks, tabs and CR trimmed", " \tSTRING_A\t =  value \t\r\n", "STRING_A", "value"},
      {"doubled separator counts once", "STRING_A==value\n", "STRING_A", "value"},
      {"value holding = drops the line", "STRING_CANCEL=a=b\n", "STRING_CANCEL", ""},
      {"nothing after the separator", "STRING_A=\n", "STRING_A", ""},
      {"nothing before the separator", "=value\n", "", ""},
      {"comment line", ";STRING_A=value\n", ";STRING_A", ""},
      {"semicolon inside the key", "STRING;A=value\n", "STRING;A", ""},
      {"case matters", "STRING_START_GAME=Start\n", "string_start_game", ""},
      {"tab inside the key stays", "STRING\tA=value\n", "STRING\tA", "value"},
      {"unit separator is not trimmed", "STRING_A=value\x1f\n", "STRING_A", "value\x1f"},
      {"byte-order mark belongs to the first key", "\xEF\xBB\xBFSTRING_A=value\n", "STRING_A", ""},
      {"byte-order mark key", "\xEF\xBB\xBFSTRING_A=value\n", "\xEF\xBB\xBFSTRING_A", "value"},
      {"escapes become CR and LF", "STRING_A=one\\ntwo\\rthree\n", "STRING_A", "one\ntwo\rthree"},
      {"invalid bytes become U+FFFD",
       "STRING_A=a\xFF"
       "b\n",
       "STRING_A",
       "a\xEF\xBF\xBD"
       "b"},
      {"last line without LF", "STRING_A=x\nSTRING_B=y", "STRING_B", "y"},
  };
  TempDir dir;
  // Each case goes through both loaders, and both must give the same text; the suffix in the
  // message tells which one failed.
  for (const Case& c : cases) {
    LanguageTable table;
    std::string path = dir.Sub("lang.ini");
    WriteFile(path, c.file);
    ASSERT_TRUE(table.LoadFile(path)) << c.name;
    EXPECT_EQ(table.GetString(c.key), c.expected) << c.name << " (file)";
    ASSERT_TRUE(table.LoadMemory(c.file)) << c.name;
    EXPECT_EQ(table.GetStringUtf8(c.key), c.expected) << c.name << " (memory)";
  }
}

TEST(LanguageTableTest, NulEndsALineInMemoryAndCutsTheLineOnDisk) {
  // The explicit length of 31 keeps the NUL inside the string; built from the literal alone, it
  // would stop after "first". The parts are 14 bytes, the NUL, 15 bytes and the newline.
  const std::string text("STRING_A=first\0STRING_B=second\n", 31);
  LanguageTable table;
  table.LoadMemory(text);
  EXPECT_EQ(table.GetString("STRING_A"), "first");
  EXPECT_EQ(table.GetString("STRING_B"), "second");

  TempDir dir;
  WriteFile(dir.Sub("nul.ini"), text);
  ASSERT_TRUE(table.LoadFile(dir.Sub("nul.ini")));
  EXPECT_EQ(table.GetString("STRING_A"), "first");
  EXPECT_EQ(table.GetString("STRING_B"), "");
}

TEST(LanguageTableTest, LongLinesOnDiskArriveInPiecesOf4095Bytes) {
  // Key, "=", and a value long enough to push the line past one piece.
  std::string value(5000, 'v');
  std::string line = "STRING_LONG=" + value;
  TempDir dir;
  WriteFile(dir.Sub("long.ini"), line + "\nSTRING_NEXT=ok\n");
  LanguageTable table;
  ASSERT_TRUE(table.LoadFile(dir.Sub("long.ini")));
  // "STRING_LONG=" takes 12 of the first 4095 bytes, which leaves 4083 for the value. The other
  // 917 arrive as a piece without "=", which defines nothing.
  EXPECT_EQ(table.GetString("STRING_LONG"), std::string(4095 - 12, 'v'));
  EXPECT_EQ(table.GetString("STRING_NEXT"), "ok");

  table.LoadMemory(line);
  EXPECT_EQ(table.GetString("STRING_LONG"), value);
}

TEST(LanguageTableTest, OverridesApplyOnlyToDefinedKeysAndLastUntilTheNextLoad) {
  LanguageTable table;
  table.LoadMemory("STRING_TITLE=Title\nSTRING_OTHER=Other\n");
  table.SetOverride("STRING_TITLE", "Channel title");
  table.SetOverride("STRING_OTHER", "");
  // No loaded line defines this key, so the override does not create it.
  table.SetOverride("STRING_UNDEFINED", "never");
  EXPECT_EQ(table.GetString("STRING_TITLE"), "Channel title");
  EXPECT_EQ(table.GetString("STRING_OTHER"), "");
  EXPECT_EQ(table.GetString("STRING_UNDEFINED"), "");
  EXPECT_EQ(table.GetString(""), "");

  // A reload starts from nothing: the override of the title is gone, and so is STRING_OTHER, which
  // the new text does not define.
  table.LoadMemory("STRING_TITLE=Title 2\n");
  EXPECT_EQ(table.GetString("STRING_TITLE"), "Title 2");
  EXPECT_EQ(table.GetString("STRING_OTHER"), "");
}

TEST(LanguageTableTest, MissingFileEmptiesTheTable) {
  LanguageTable table;
  table.LoadMemory("STRING_A=a\n");
  table.SetOverride("STRING_A", "b");
  TempDir dir;
  EXPECT_FALSE(table.LoadFile(dir.Sub("missing.ini")));
  EXPECT_EQ(table.GetString("STRING_A"), "");
  // Neither the failed load nor this one brings the override back: the lookup gives "a", not "b".
  table.LoadMemory("STRING_A=a\n");
  EXPECT_EQ(table.GetString("STRING_A"), "a");
}

TEST(LanguageTableTest, ParseLinesAddsToTheLoadedLanguage) {
  LanguageTable table;
  table.LoadMemory("STRING_A=a\n");
  EXPECT_FALSE(table.ParseLines({}));
  // One usable line is enough for true; the line without a separator is skipped and does not undo
  // the other.
  EXPECT_TRUE(table.ParseLines({"STRING_B = b", "broken line"}));
  EXPECT_EQ(table.GetString("STRING_A"), "a");
  EXPECT_EQ(table.GetString("STRING_B"), "b");
}

// A reader on another thread sees one language or the other, never a half-loaded table.
TEST(LanguageTableTest, ReadersDuringReloadsSeeAWholeLanguage) {
  LanguageTable& table = GetLanguageTable();
  const std::string english = "STRING_A=English A\nSTRING_B=English B\n";
  const std::string german = "STRING_A=Deutsch A\nSTRING_B=Deutsch B\n";
  // Loaded before the reader starts, so an empty result can only come from a reload in progress
  // and counts as bad.
  table.LoadMemory(english);
  std::atomic<bool> stop{false};
  std::atomic<int> bad{0};
  std::thread reader([&] {
    while (!stop) {
      std::string a = table.GetStringUtf8("STRING_A");
      if (a != "English A" && a != "Deutsch A") ++bad;
    }
  });
  // Odd rounds load English and even ones German, so each load really changes the texts.
  for (int i = 0; i < 2000; ++i) table.LoadMemory(i % 2 ? english : german);
  stop = true;
  reader.join();
  EXPECT_EQ(bad, 0);
  // The table is not local to this test, so its texts are taken out again once the reader has
  // ended.
  table.Clear();
}

}  // namespace
