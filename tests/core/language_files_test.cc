// The shipped language files: one per language code, each parsed by the LanguageTable, each
// holding every text the program asks for with the placeholders its code fills.
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "Launcher/core/language_table.h"
#include "Launcher/core/launcher_context.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;

// Every key the program, the skins and the channel configurations look up, with the
// placeholders the code fills in its text (each exactly once).
struct ProgramKey {
  const char* key;
  // Spelled just as PlaceholdersOf reports them. An empty list means that the text may hold no
  // placeholder at all, not even a lone percent sign.
  std::vector<std::string> placeholders;
};

// Built on the first call and handed out by reference, so the tests share one list. Its order has
// no meaning for them: one test walks the entries, another takes only the size.
const std::vector<ProgramKey>& ProgramKeys() {
  static const std::vector<ProgramKey> keys = {
      {"STRING_ABOUT", {}},
      {"STRING_AGREEMENT", {}},
      {"STRING_AUTO_DOWNLOAD", {}},
      {"STRING_AUTO_DOWNLOAD_OFF", {}},
      {"STRING_AUTO_DOWNLOAD_ON", {}},
      {"STRING_CANCEL", {}},
      {"STRING_CHECK_ASSET", {}},
      {"STRING_CLOSE_CONFIRM_FOR_DOWNLOAD", {}},
      {"STRING_CONFIRM", {}},
      {"STRING_DLC_PAUSED", {}},
      {"STRING_DOWNLOAD_ASSET", {"%ls"}},
      {"STRING_DOWNLOAD_CONTINUE", {}},
      {"STRING_DOWNLOAD_LAUNCHER", {"%ls"}},
      {"STRING_DOWNLOAD_LIMIT", {}},
      {"STRING_DOWNLOAD_LIMIT_SPEED_RANGE", {}},
      {"STRING_DOWNLOAD_LIMIT_TIP", {}},
      {"STRING_DOWNLOAD_NOLIMIT", {}},
      {"STRING_DOWNLOAD_SPEED", {"%ls"}},
      {"STRING_DOWNLOAD_TIME", {"%ls"}},
      {"STRING_ERROR_CHECK_GAME_FAILED", {}},
      {"STRING_ERROR_CREATE_GAME_PATH", {}},
      {"STRING_ERROR_DLC_CLOSE", {}},
      {"STRING_ERROR_DLC_FIRST", {}},
      {"STRING_ERROR_DLC_LAST", {}},
      {"STRING_ERROR_DLC_OCCUPIED", {}},
      {"STRING_ERROR_DLC_OUTDATED", {}},
      {"STRING_ERROR_EXCEED_MAX_GAME_INSTANCE", {}},
      {"STRING_ERROR_INVALID_DISKSPACE", {}},
      {"STRING_ERROR_INVALID_GAME_PATH", {}},
      {"STRING_ERROR_NEED_DISKSPACE", {"%ls"}},
      {"STRING_ERROR_NEED_DISKSPACE_R", {"{p1}", "{p2}"}},
      {"STRING_ERROR_NOTICE", {}},
      {"STRING_ERROR_RETRY", {}},
      {"STRING_ERROR_UPDATE", {}},
      {"STRING_ERROR_UPDATE_FILE_OCCUPIED", {}},
      {"STRING_GAME_TITLE", {}},
      {"STRING_GET_GAME", {}},
      {"STRING_INSTALL_CHANGE", {}},
      {"STRING_INSTALL_DIRECTORY", {}},
      {"STRING_INSTALL_FREE_SPACE", {"%ls"}},
      {"STRING_INSTALL_GAME", {}},
      {"STRING_INSTALL_INSTALL", {}},
      {"STRING_INSTALL_NEED_SPACE", {"%ls"}},
      {"STRING_LANGUAGE_LABEL", {}},
      {"STRING_LANG_ARABIC", {}},
      {"STRING_LANG_CHINA", {}},
      {"STRING_LANG_ENGLAND", {}},
      {"STRING_LANG_FRENCH", {}},
      {"STRING_LANG_GERMAN", {}},
      {"STRING_LANG_INDONESIAN", {}},
      {"STRING_LANG_ITALIAN", {}},
      {"STRING_LANG_JAPANESE", {}},
      {"STRING_LANG_KOREAN", {}},
      {"STRING_LANG_MALAY", {}},
      {"STRING_LANG_POLISH", {}},
      {"STRING_LANG_PORTGUESE", {}},
      {"STRING_LANG_RUSSIAN", {}},
      {"STRING_LANG_SPAISH", {}},
      {"STRING_LANG_TAIWAN", {}},
      {"STRING_LANG_THAI", {}},
      {"STRING_LANG_TURKIC", {}},
      {"STRING_LANG_VIETNAMESE", {}},
      // The legal notice of the settings' version page; a channel may replace it.
      {"STRING_LEGAL_NOTICE", {}},
      // Tooltips of the channel configuration's link buttons.
      {"STRING_LINK_COMMUNITY", {}},
      {"STRING_LINK_FAQ", {}},
      {"STRING_NOTICE", {}},
      {"STRING_NOTIFYTRAY_EXIT", {}},
      {"STRING_NOTIFYTRAY_OPEN", {}},
      {"STRING_PREDLC_BEFORE", {}},
      {"STRING_PREDLC_CONTINUE", {}},
      {"STRING_PREDLC_DOWNLOAD", {}},
      {"STRING_PREDLC_FINISH", {}},
      {"STRING_PREDLC_LIMIT", {}},
      {"STRING_PREDLC_LIMIT_TIP", {}},
      {"STRING_PREDLC_PAUSE", {}},
      {"STRING_PREDLC_TIP_INFO", {}},
      {"STRING_PREDLC_TIP_SIZE", {}},
      {"STRING_PREDLC_TIP_SPEED", {}},
      {"STRING_PREDLC_TIP_TIME", {}},
      {"STRING_PREDLC_TITLE", {}},
      {"STRING_PREDLC_WND_INFO", {}},
      {"STRING_PREDLC_WND_SIZE", {}},
      {"STRING_PREDLC_WND_SPACE", {}},
      {"STRING_PREDLC_WND_TITLE", {}},
      {"STRING_PRIVACY", {}},
      {"STRING_RESOURCE_DIR", {}},
      {"STRING_RESOURCE_FIND", {}},
      {"STRING_RESOURCE_LOCAL", {}},
      {"STRING_RESOURCE_LOCAL_TIP", {}},
      {"STRING_RESOURCE_ONCE_REPAIR", {}},
      {"STRING_RESOURCE_REPAIR", {}},
      {"STRING_RESOURCE_REPAIR_TIP", {}},
      {"STRING_RESOURCE_WAITING", {}},
      {"STRING_SELECT_PATH", {}},
      {"STRING_SETTING", {}},
      {"STRING_SET_PATH", {}},
      {"STRING_SHUT_LABEL", {}},
      {"STRING_SHUT_OPTION_EXIT", {}},
      {"STRING_SHUT_OPTION_NOTICE", {}},
      {"STRING_SHUT_OPTION_TRAYICON", {}},
      {"STRING_START_CHECKBOX", {}},
      {"STRING_START_GAME", {}},
      {"STRING_START_LABEL", {}},
      {"STRING_TAB_NORMAL", {}},
      {"STRING_TAB_RESOURCE", {}},
      {"STRING_TAB_VERSION", {}},
      {"STRING_UPDATE_GAME", {}},
      {"STRING_UPDATE_LAUNCHER", {}},
      {"STRING_UPDATE_NOTICE", {}},
      {"STRING_VERSION_GAME", {}},
      {"STRING_VERSION_GAME_UPDATE", {}},
      {"STRING_VERSION_LABEL", {"%s"}},
      {"STRING_VERSION_LAUNCHER", {}},
      {"STRING_VERSION_LAUNCHER_UPDATE", {}},
  };
  return keys;
}

// For "de" the path ends in /resources/lang/de.ini; the code goes in as it stands, letter case
// included.
std::string LanguageFile(const std::string& code) {
  return std::string(KTN_SOURCE_DIR) + "/resources/lang/" + code + ".ini";
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool IsValidUtf8(const std::string& bytes, size_t* bad_offset) {
  size_t i = 0;
  while (i < bytes.size()) {
    // Plain char may be signed, and a byte such as 0xC3 would then compare below 0x80 and pass as
    // ASCII.
    unsigned char c = static_cast<unsigned char>(bytes[i]);
    // Zero stays for a byte that cannot start a sequence: a stray continuation byte (0x80 to
    // 0xBF), 0xC0, 0xC1, or 0xF5 and above.
    size_t length = 0;
    if (c < 0x80) {
      length = 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
    }
    // The bounds check comes before the loop reads bytes[i + k], so a sequence cut off by the end
    // of the content fails here without a read past it.
    bool valid = length != 0 && i + length <= bytes.size();
    // The shift leaves just the payload bits of the lead byte: 0xFF >> 3 is 0x1F for two bytes,
    // then 0x0F for three and 0x07 for four.
    uint32_t code = length > 1 ? c & (0xFF >> (length + 1)) : c;
    for (size_t k = 1; valid && k < length; ++k) {
      unsigned char next = static_cast<unsigned char>(bytes[i + k]);
      valid = (next & 0xC0) == 0x80;
      // Each continuation byte adds six bits. E2 82 AC goes 0x2, then 0x82, then 0x20AC, the euro
      // sign.
      code = (code << 6) | (next & 0x3F);
    }
    // Indexed by sequence length: the smallest code point that needs that many bytes. The first
    // two entries only fill the places of lengths 0 and 1, which the check below skips.
    static const uint32_t kLowest[] = {0, 0, 0x80, 0x800, 0x10000};
    // The lead byte ranges still let through E0 80 80 (overlong zero), ED A0 80 (U+D800, a
    // surrogate) and F4 90 80 80 (0x110000), so the decoded value has to be checked as well.
    if (valid && length > 1)
      valid = code >= kLowest[length] && code <= 0x10FFFF && !(code >= 0xD800 && code <= 0xDFFF);
    if (!valid) {
      *bad_offset = i;
      // The offset reported is that of the lead byte, not of the continuation byte that broke the
      // sequence.
      return false;
    }
    i += length;
  }
  return true;
}

// The keys of the file's "key = value" lines, as a reader of the file sees them.
std::vector<std::string> KeysOfLines(const std::string& content) {
  // The split does not go through LanguageTable, so a line the table refuses still yields its key
  // here and the caller can notice the loss.
  std::vector<std::string> keys;
  size_t start = 0;
  while (start < content.size()) {
    size_t end = content.find('\n', start);
    if (end == std::string::npos) end = content.size();
    std::string line = content.substr(start, end - start);
    start = end + 1;
    size_t first = line.find_first_not_of(" \t\r");
    // The npos test has to come first, as line[first] is only valid on a line that holds something
    // besides blanks, tabs and CR.
    if (first == std::string::npos || line[first] == ';') continue;
    // Only the first "=" counts, so "A = x=y" still gives the key "A". Without any "=" the rest of
    // the line becomes the key, which lets a malformed line fail the caller's lookup.
    size_t separator = line.find('=');
    std::string key =
        line.substr(first, separator == std::string::npos ? std::string::npos : separator - first);
    // Drops the blanks before the separator: the key in "STRING_A " ends at index 7, so erase
    // starts at 8. For an empty key npos + 1 wraps to 0 and nothing is erased.
    key.erase(key.find_last_not_of(" \t") + 1);
    keys.push_back(key);
  }
  return keys;
}

// Counts of every "%..." sequence and "{p1}"/"{p2}" in a text; a lone "%" counts as "%".
std::map<std::string, int> PlaceholdersOf(const std::string& text) {
  std::map<std::string, int> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%') {
      // Tested before the two-character case, which would count "%ls" as "%l". compare clips its
      // length at the end of the text, so a short tail does no harm.
      if (text.compare(i, 3, "%ls") == 0) {
        ++found["%ls"];
        i += 2;
      } else if (i + 1 < text.size() && text[i + 1] != ' ') {
        // Takes the sign with whatever follows, so an unexpected "%d" or "%%" gets its own entry
        // and makes the comparison with the expected map fail.
        ++found[text.substr(i, 2)];
        ++i;
      } else {
        ++found["%"];
      }
    } else if (text.compare(i, 4, "{p1}") == 0 || text.compare(i, 4, "{p2}") == 0) {
      ++found[text.substr(i, 4)];
      i += 3;
    }
  }
  return found;
}

TEST(LanguageFilesTest, EnglishHoldsEveryProgramKeyWithItsPlaceholders) {
  LanguageTable table;
  ASSERT_TRUE(table.LoadFile(LanguageFile("en")));
  for (const ProgramKey& entry : ProgramKeys()) {
    SCOPED_TRACE(entry.key);
    std::string text = table.GetStringUtf8(entry.key);
    EXPECT_FALSE(text.empty());
    std::map<std::string, int> expected;
    for (const std::string& placeholder : entry.placeholders) expected[placeholder] = 1;
    // Comparing whole maps catches a placeholder that is missing, doubled or not expected; for
    // STRING_DOWNLOAD_TIME just {"%ls": 1} passes.
    EXPECT_EQ(PlaceholdersOf(text), expected) << text;
  }
  for (const char* key : LanguageNameKeys) EXPECT_FALSE(table.GetStringUtf8(key).empty()) << key;
}

TEST(LanguageFilesTest, EveryLanguageMatchesEnglish) {
  std::string english = ReadFile(LanguageFile("en"));
  std::vector<std::string> english_keys = KeysOfLines(english);
  LanguageTable reference;
  ASSERT_TRUE(reference.LoadMemory(english));
  // Guards the loops below, which would pass with little checked if KeysOfLines found too few
  // keys. Only the number is compared here.
  ASSERT_GE(english_keys.size(), ProgramKeys().size());

  for (const char* code : LanguageCodes) {
    SCOPED_TRACE(code);
    std::string content = ReadFile(LanguageFile(code));
    ASSERT_FALSE(content.empty());
    size_t bad = 0;
    EXPECT_TRUE(IsValidUtf8(content, &bad)) << "invalid UTF-8 at byte " << bad;

    LanguageTable table;
    ASSERT_TRUE(table.LoadFile(LanguageFile(code)));
    // A line the table drops (a value holding "=", a key with ";") would show up here.
    std::set<std::string> seen;
    for (const std::string& key : KeysOfLines(content)) {
      EXPECT_FALSE(table.GetStringUtf8(key).empty()) << "line not taken: " << key;
      // The table keeps the later of two lines with the same key, so a duplicate would hide the
      // first text without any error.
      EXPECT_TRUE(seen.insert(key).second) << "defined twice: " << key;
    }
    for (const std::string& key : english_keys) {
      SCOPED_TRACE(key);
      std::string text = table.GetStringUtf8(key);
      EXPECT_FALSE(text.empty());
      // Only the counts are compared, so a translation may put {p2} before {p1} if its grammar
      // asks for it.
      EXPECT_EQ(PlaceholdersOf(text), PlaceholdersOf(reference.GetStringUtf8(key))) << text;
    }
  }
}

// The settings list shows each language in its own name, whatever the current language.
TEST(LanguageFilesTest, LanguageNamesAreTheSameInEveryFile) {
  LanguageTable reference;
  ASSERT_TRUE(reference.LoadFile(LanguageFile("en")));
  for (const char* code : LanguageCodes) {
    LanguageTable table;
    ASSERT_TRUE(table.LoadFile(LanguageFile(code)));
    for (const char* key : LanguageNameKeys)
      EXPECT_EQ(table.GetStringUtf8(key), reference.GetStringUtf8(key)) << code << " " << key;
  }
}

}  // namespace
