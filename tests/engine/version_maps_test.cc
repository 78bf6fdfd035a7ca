/*
 * Pins down how version maps, the tables of file name to md5 and size, are read, checked, compared
 * and written back, and how the launcher draws versions from them. Text goes either through the
 * plain reader or through the JSON reader, and the tests hold the two to the same map, code and
 * message; maps from outside must also pass checks on names and versions for their update phase.
 * Later tests cover the apply list, which grows in place and must stay readable after a kill, and
 * the engine's version slots and pre-download folders. Tests that touch files work in a temporary
 * folder, and the fixture also makes it the working folder, because launcher files are looked up
 * there.
 */
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/engine.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/core/paths.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Launcher/engine/version_texts.h"
#include "Platform/base/error_codes.h"
#include "support/temp_dir.h"

using namespace ktn;

// Entries compare by both fields here; the program itself never compares whole entries. In
// the entries' namespace, where the comparisons of the standard containers find it.
namespace ktn {
static bool operator==(const FileEntry& a, const FileEntry& b) {
  return a.md5 == b.md5 && a.size == b.size;
}
}  // namespace ktn

namespace {

using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

// The key in the pair is const because that is the element type of the map, so the list goes to
// the map's constructor as it is.
VersionMap Map(std::initializer_list<std::pair<const std::string, FileEntry>> entries) {
  return VersionMap(entries);
}

// What the plain reader decided about a text: read it, refused it, or left it to the JSON reader.
enum class Plain { Read, Invalid, NotPlain };

// An empty optional is not a failure: it means the reader did not recognise the form and decided
// nothing, so it must be tested before the result inside is looked at.
Plain Verdict(const std::optional<platform::Result>& read) {
  if (!read) return Plain::NotPlain;
  return read->Ok() ? Plain::Read : Plain::Invalid;
}

// The md5 alone decides. "a" keeps md5 x, so its size going from 1 to 9 causes no update; "b" goes
// from y to w and "d" is new, so both are taken with the remote entry; "c" is gone from the remote
// map, so it is deleted.
TEST(VersionMapsTest, DiffFindsChangedNewAndRemovedFiles) {
  VersionMap local = Map({{"a", {"x", 1}}, {"b", {"y", 2}}, {"c", {"z", 3}}});
  const VersionMap remote = Map({{"a", {"x", 9}}, {"b", {"w", 2}}, {"d", {"v", 4}}});
  VersionMap update = Map({{"stale", {"s", 1}}});
  std::vector<std::string> deleted = {"kept"};
  // The two outputs are treated differently: the update map is replaced, so "stale" disappears,
  // while the deleted names are appended after "kept". The local map is used up as well: what the
  // remote map also names is taken out, leaving just "c". A caller that still needs the local map
  // must copy it first.
  DiffVersionMaps(local, remote, update, deleted);
  EXPECT_EQ(update, Map({{"b", {"w", 2}}, {"d", {"v", 4}}})) << "sizes are not compared";
  EXPECT_EQ(deleted, (std::vector<std::string>{"kept", "c"}));
  EXPECT_EQ(local, Map({{"c", {"z", 3}}}));
}

// "version" is an entry of the flat form but not a file, so it must not end up among the files to
// fetch. The rule is one-sided: present only locally it is still listed as deleted, present only
// remotely it is left out of the update.
TEST(VersionMapsTest, DiffNeverUpdatesVersionButDeletesIt) {
  VersionMap local = Map({{"a", {"x", 1}}, {"version", {"1_0_3", 0}}});
  VersionMap update;
  std::vector<std::string> deleted;
  DiffVersionMaps(local, Map({{"a", {"x", 1}}}), update, deleted);
  EXPECT_TRUE(update.empty());
  EXPECT_EQ(deleted, (std::vector<std::string>{"version"}));

  VersionMap empty;
  deleted = {"old"};
  // With an empty local map the remote files all count as new, apart from "version", and nothing
  // is added to the deleted names, so "old" stays alone.
  DiffVersionMaps(empty, Map({{"a", {"x", 1}}, {"version", {"1_0_4", 0}}}), update, deleted);
  EXPECT_EQ(update, Map({{"a", {"x", 1}}}));
  EXPECT_EQ(deleted, (std::vector<std::string>{"old"}));
}

TEST(VersionMapsTest, ParsesBothFormsAndTheirVersions) {
  TempDir dir;
  WriteFile(dir.Sub("list.txt"), R"({
    // written by the release tool
    "version": "1.2.3",
    "list": {"cef/a b.pak": {"md5": "0123456789abcdef0123456789abcdef", "size": 5000000000},
             "launcher.exe": {"md5": "cccccccccccccccccccccccccccccccc", "size": 3},},
  })");
  // Starts with an entry that the file does not name, to show that loading replaces the map
  // instead of merging into it. The text also carries a comment and trailing commas, which the
  // JSON reader accepts, and a size of 5000000000, which does not fit in 32 bits.
  VersionMap map = Map({{"old", {}}});
  ASSERT_TRUE(LoadVersionMapFile(dir.Sub("list.txt"), map));
  EXPECT_EQ(map, Map({{"cef/a b.pak", {"0123456789abcdef0123456789abcdef", 5000000000}},
                      {"launcher.exe", {"cccccccccccccccccccccccccccccccc", 3}}}));
  // In the list form the version stands beside the list, not in it, so it does not enter the map
  // and cannot be asked from the map afterwards. In the flat form below it is an entry whose md5
  // field holds the version text.
  EXPECT_EQ(GetVersionMapVersion(map), "");

  // The flat form's "version" entry needs no size; an empty file has the empty file's md5.
  const platform::Result flat =
      ParseVersionMap(R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 7},)"
                      R"( "b": {"md5": "d41d8cd98f00b204e9800998ecf8427e", "size": 0},)"
                      R"( "version": {"md5": "1_0_4"}})",
                      map);
  ASSERT_TRUE(flat.Ok()) << flat.message;
  EXPECT_EQ(map, Map({{"a", {"0123456789abcdef0123456789abcdef", 7}},
                      {"b", {"d41d8cd98f00b204e9800998ecf8427e", 0}},
                      {"version", {"1_0_4", 0}}}));
  EXPECT_EQ(GetVersionMapVersion(map), "1_0_4");
}

// Three outcomes to keep apart: text that is empty or no JSON leaves the caller's map alone, a
// file that cannot be loaded empties it, and, as the next test shows, well-formed JSON with a bad
// entry empties it too.
TEST(VersionMapsTest, BadTextLeavesTheMapButLoadingEmptiesIt) {
  VersionMap map = Map({{"kept", {"k", 1}}});
  platform::Result result = ParseVersionMap("", map);
  EXPECT_EQ(result.code, platform::kErrorInvalidData);
  EXPECT_EQ(result.message, "version map is empty");
  result = ParseVersionMap("{\"a\": ", map);
  EXPECT_EQ(result.code, platform::kErrorInvalidData);
  EXPECT_FALSE(result.message.empty());
  EXPECT_EQ(map, Map({{"kept", {"k", 1}}}));

  TempDir dir;
  EXPECT_FALSE(LoadVersionMapFile(dir.Sub("missing.txt"), map));
  EXPECT_TRUE(map.empty());
}

TEST(VersionMapsTest, HostileJsonGivesFalseAndAnEmptyMap) {
  // E is a well-formed entry, so each case below fails for the one thing it shows.
#define E R"({"md5": "0123456789abcdef0123456789abcdef", "size": 1})"
  // The cases go from wrong types, through sizes that are no whole non-negative number or are too
  // large, to missing fields, malformed md5 texts and names that leave the folder or are
  // ambiguous. An md5 must be 32 lowercase hex digits, and size 0 is refused unless the md5 is
  // that of an empty file.
  const char* hostile[] = {
      R"({"list": []})",
      R"({"list": "text"})",
      R"({"a": 5})",
      R"({"a": []})",
      R"({"a": {"md5": ["x"], "size": 1}})",
      R"({"a": {"md5": {"x": 1}, "size": 1}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": "12"}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 1.5}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": -1}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 1e30}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 18446744073709551615}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": true}})",
      // Entries that would install unchecked or empty files.
      R"({"a": {"size": 1}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef"}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": null}})",
      R"({"a": {}})",
      R"({"a": null})",
      R"({"ok": )" E R"(, "a": {"md5": "0123456789abcdef", "size": 1}})",
      R"({"a": {"md5": "0123456789ABCDEF0123456789ABCDEF", "size": 1}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdeg", "size": 1}})",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 0}})",
      R"({"version": "1.0.0", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef"}}})",
      // A null "list" falls back to the flat form, where it is an entry without md5.
      R"({"list": null, "a": )" E R"(})",
      R"({"list": {"../../etc/passwd": )" E R"(}})",
      R"({"/abs": )" E R"(})",
      R"({"..\\x": )" E R"(})",
      // One file named twice, once as a release made on Windows writes it.
      R"({"d/a": )" E R"(, "d\\a": )" E R"(})",
      R"({"ok": )" E R"(, "a/./b": )" E R"(})",
      R"({"C:x": )" E R"(})",
      R"({"a\u0000b": )" E R"(})",
      R"([1, 2])",
      R"("text")",
  };
#undef E
  for (const char* text : hostile) {
    // The map starts with an entry so that finding it empty proves it was cleared; a map that
    // began empty would pass even if the parser never touched it.
    VersionMap map = Map({{"kept", {"k", 1}}});
    const platform::Result result = ParseVersionMap(text, map);
    EXPECT_EQ(result.code, platform::kErrorInvalidData) << text;
    EXPECT_TRUE(map.empty()) << text;
    EXPECT_FALSE(result.message.empty()) << text;
    // One case has a NUL character in a file name. The message may quote the name, but the NUL
    // must not get into it, since code that treats the message as a C string would lose the rest.
    EXPECT_EQ(result.message.find('\0'), std::string::npos) << text;
  }
  VersionMap map;
  // The refusal has to quote the offending name, because a map can list many files and the reason
  // alone would not tell which entry caused it.
  const platform::Result result = ParseVersionMap(R"({"../x": {}})", map);
  EXPECT_NE(result.message.find("../x"), std::string::npos) << result.message;
}

// The release tool's form is read without a JSON document; what it decides must be what the
// JSON reader with VersionMapFromJson decides, and every other text must be left to them.
TEST(VersionMapsTest, ThePlainFormReadsAsTheJsonReaderReadsIt) {
#define E R"({"md5": "0123456789abcdef0123456789abcdef", "size": 1})"
  // Plain texts have their names in strictly ascending order, no escapes and no bytes outside
  // ASCII. So "b" before "a", a repeated "a", and a flat map with "version" before "a" are left to
  // the JSON reader, although it may well accept them. The 19-digit size is also left to it,
  // although it is below 2^63.
  const struct {
    const char* text;
    Plain read;
  } cases[] = {
      {"{\n\t\"list\": {\n\t\t\"a\": " E ",\n\t\t\"b/c\": " E
       "\n\t},\n\t\"version\": \"1_0_8\"\n}\n",
       Plain::Read},
      {R"({"version": "1_0_8", "list": {}})", Plain::Read},
      {R"({"version": "", "list": {"a": {"size": 5000000000, "md5": "0123456789abcdef0123456789abcdef"}}})",
       Plain::Read},
      {R"({"version": "1_0_8", "list": {"e": {"md5": "d41d8cd98f00b204e9800998ecf8427e", "size": 0},)"
       R"( "version": {"md5": "1_0_8"}}})",
       Plain::Read},
      {R"({"a": )" E
       R"(, "b": {"size": 0, "md5": "d41d8cd98f00b204e9800998ecf8427e"}, "version": {"md5": "1_0_8"}})",
       Plain::Read},
      {R"({"a": )" E R"(, "version": {"size": 0}})", Plain::Read},
      // Of the form, but refused: the first refused entry names the reason.
      {R"({"a": {"md5": "0123456789abcdef0123456789abcdef"}, "version": {"md5": "1_0_8"}})",
       Plain::Invalid},
      {R"({"/a": )" E R"(, "version": {"md5": "1_0_8"}})", Plain::Invalid},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdeg", "size": 1},)"
       R"( "b": {"size": 1}}})",
       Plain::Invalid},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef"}}})",
       Plain::Invalid},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 0}}})",
       Plain::Invalid},
      {R"({"version": "1_0_8", "list": {"a": {}}})", Plain::Invalid},
      {R"({"version": "1_0_8", "list": {"../x": )" E R"(, "a//b": )" E R"(}})", Plain::Invalid},
      // Anything else is for the JSON reader.
      {R"({"version": "1_0_8", "list": {"b": )" E R"(, "a": )" E R"(}})", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": )" E R"(, "a": )" E R"(}})", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"d\\a": )" E R"(}})", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"\u00e9": )" E R"(}})", Plain::NotPlain},
      {"{\"version\": \"1_0_8\", \"list\": {\"\xc3\xa9\": " E "}}", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": )" E R"(,}})", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": )" E R"(}} // end)", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": )" E R"(}} {})", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": )" E R"(})", Plain::NotPlain},
      {R"({"list": {"a": )" E R"(}})", Plain::NotPlain},
      {R"({"a": )" E R"(})", Plain::NotPlain},
      {R"({"a": )" E R"(, "version": "1_0_8"})", Plain::NotPlain},
      {R"({"version": {"md5": "1_0_8"}, "a": )" E R"(})", Plain::NotPlain},
      {R"({"a": )" E R"(, "list": {}, "version": "1_0_8"})", Plain::NotPlain},
      {R"({"version": "1_0_8", "version": {"md5": "1_0_9"}})", Plain::NotPlain},
      {R"({"version": {"md5": "1_0_8"}, "list": {"a": )" E R"(}})", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": )" E R"(}, "other": 1})", Plain::NotPlain},
      {R"({"version": "1_0_8", "version": "1_0_9", "list": {}})", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": null, "a": )" E R"(})", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 01}}})",
       Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 1.0}}})",
       Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 1e3}}})",
       Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef", "size": -1}}})",
       Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 1234567890123456789}}})",
       Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 1, "x": 1}}})",
       Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": null}})", Plain::NotPlain},
      {R"({"version": "1_0_8", "list": {"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 1}})",
       Plain::NotPlain},
      {"", Plain::NotPlain},
      {"[]", Plain::NotPlain},
  };
#undef E
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    // Both outputs start with marker values, so the checks below can tell a value that was written
    // from one that was left alone.
    VersionMap map = Map({{"kept", {"k", 1}}});
    std::string version = "before";
    const std::optional<platform::Result> plain = ReadPlainVersionMap(c.text, &map, version);
    ASSERT_EQ(Verdict(plain), c.read);
    std::string scanned = "before";
    // Without a map the reader only recognises the form and picks up the version; entries are not
    // judged. Texts refused above for a bad md5, size or name therefore count as read here, while
    // texts not of the form are still turned away.
    EXPECT_EQ(Verdict(ReadPlainVersionMap(c.text, nullptr, scanned)),
              c.read == Plain::NotPlain ? Plain::NotPlain : Plain::Read);
    // A text left to the JSON reader must leave no trace, since the caller goes on to parse it
    // with the same map and version variables.
    if (c.read == Plain::NotPlain) {
      EXPECT_EQ(map, Map({{"kept", {"k", 1}}}));
      EXPECT_EQ(version, "before");
      continue;
    }
    // From here the plain reader has decided, so the JSON reader is run on the same text as the
    // reference. For refused texts the comparison includes the message, which means both readers
    // must stop at the same entry for the same reason.
    Json::Value root;
    const platform::Result parsed = ParseJson(c.text, root);
    ASSERT_TRUE(parsed.Ok()) << parsed.message;
    VersionMap expected;
    const platform::Result json = VersionMapFromJson(root, expected);
    EXPECT_EQ(map, expected);
    const Json::Value& named = root["version"];
    // The version is a string beside "list" in the list form and an object with an md5 in the flat
    // form. A flat entry without md5, as in the case with only "size": 0, gives an empty text.
    const std::string namedText = named.isObject() ? named["md5"].asString() : named.asString();
    EXPECT_EQ(scanned, namedText);
    EXPECT_EQ(plain->code, json.code);
    EXPECT_EQ(plain->message, json.message);
    // The scan without a map reports the version even for a refused text, but the full read sets
    // it only on success and otherwise leaves "before" in place.
    EXPECT_EQ(version, c.read == Plain::Read ? namedText : "before");
  }
}

TEST(VersionMapsTest, RemoteMapsMustNameTheirVersion) {
#define E R"({"md5": "0123456789abcdef0123456789abcdef", "size": 1})"
  constexpr UpdatePhase kGame = UpdatePhase::Game;
  constexpr UpdatePhase kLauncher = UpdatePhase::Launcher;
  // A null version means that the map must be refused. The phases differ in two ways: "1.0.4" is a
  // launcher version but no game version, and an empty list is accepted for the launcher while a
  // game map must list at least one file besides "version".
  const struct {
    const char* text;
    UpdatePhase phase;
    const char* version;
  } cases[] = {
      {R"({"version": {"md5": "1_0_6"}, "a": )" E R"(})", kGame, "1_0_6"},
      {R"({"version": "1.0.4", "list": {}})", kLauncher, "1.0.4"},
      {R"({"version": "1.0.4", "list": {"launcher.exe": )" E R"(}})", kLauncher, "1.0.4"},
      {"null", kGame, nullptr},
      {"{}", kGame, nullptr},
      {R"({"a": )" E R"(})", kGame, nullptr},
      {R"({"version": {"md5": ""}})", kGame, nullptr},
      {R"({"version": {}})", kGame, nullptr},
      {R"({"version": [1], "list": {}})", kLauncher, nullptr},
      {R"({"version": "1.0.4", "list": {"a": {"md5": "x", "size": 1}}})", kLauncher, nullptr},
      // A game map that lists no file would be committed over the installed files.
      {R"({"version": {"md5": "1_0_6"}})", kGame, nullptr},
      {R"({"version": "1_0_6", "list": {}})", kGame, nullptr},
      // Versions become segments of request paths and folder names.
      {R"({"version": {"md5": "../../x"}, "a": )" E R"(})", kGame, nullptr},
      {R"({"version": "1_0_6?x=1", "list": {"a": )" E R"(}})", kGame, nullptr},
      {R"({"version": "1.0.4", "list": {"a": )" E R"(}})", kGame, nullptr},
      {R"({"version": "..", "list": {}})", kLauncher, nullptr},
      {R"({"version": "1.0/../4", "list": {}})", kLauncher, nullptr},
      {R"({"version": "1.0.4?", "list": {}})", kLauncher, nullptr},
      // The list's own entry "version" gives the target version.
      {R"({"version": "1_0_6", "list": {"version": {"md5": "../../x"}, "a": )" E R"(}})", kGame,
       nullptr},
      {R"({"version": "1_0_6", "list": {"version": {"md5": "1_0_7"}, "a": )" E R"(}})", kGame,
       "1_0_6"},
  };
#undef E
  for (const auto& c : cases) {
    VersionMap map = Map({{"kept", {"k", 1}}});
    std::string version = "old";
    // Unlike the plain reader, a refusal here clears the version as well as the map, so "old" must
    // not survive and a caller cannot go on with the version of an earlier map. When both places
    // name a version, the one beside the list is returned, but the list's own entry must be well
    // formed too.
    const platform::Result result = ParseRemoteVersionMap(c.text, map, version, c.phase);
    EXPECT_EQ(result.Ok(), c.version != nullptr) << c.text;
    if (c.version) {
      EXPECT_EQ(version, c.version) << c.text;
    } else {
      EXPECT_EQ(result.code, platform::kErrorInvalidData) << c.text;
      EXPECT_TRUE(map.empty()) << c.text;
      EXPECT_TRUE(version.empty()) << c.text;
      EXPECT_FALSE(result.message.empty()) << c.text;
    }
  }
}

TEST(VersionMapsTest, RemoteMapsNamingTheEnginesOwnFilesAreRefused) {
  const std::string entry = R"({"md5": "0123456789abcdef0123456789abcdef", "size": 1})";
  // The two flags tell whether a map of that phase may name the file. A name can be reserved in
  // one phase and ordinary in the other, because game and launcher files are placed in different
  // folders with different work files beside them.
  const struct {
    const char* name;
    bool game;
    bool launcher;
  } cases[] = {
      // Fetched into the update folder, beside the engine's lists and pre-downloads.
      {"apply_list.txt", false, false},
      {"cef_update.txt", false, false},
      {"font_update.txt", false, false},
      {"predownload/1_0_7/0123456789abcdef0123456789abcdef", false, false},
      // Placed beside the product's own maps and work files.
      {"tmp_version_map.txt", false, true},
      {"version_map.txt", false, true},
      {"tmp_launcher_version_map.txt", true, false},
      {"launcher_version_map.txt", true, false},
      {"launcher_temp.exe", true, false},
      {"tmp_resources.zip", true, false},
      {"save/EnvConfig.json", true, false},
      {"update/launcher.exe", true, false},
      {"exception/response.txt", true, false},
      {"cef_temp/x", true, false},
      // Ordinary names, also when they only look alike.
      {"launcher.exe", true, true},
      {"data/apply_list.txt", true, true},
      {"predownload", true, true},
      {"saves/a", true, true},
  };
  for (const auto& c : cases) {
    for (const UpdatePhase phase : {UpdatePhase::Game, UpdatePhase::Launcher}) {
      const bool game = phase == UpdatePhase::Game;
      // The version is written in the form its phase accepts, and "a.dll" gives the game map an
      // ordinary file, so the name under test is the only thing that can cause a refusal.
      const std::string text = std::string(R"({"version": ")") + (game ? "1_0_6" : "1.0.4") +
                               R"(", "list": {"a.dll": )" + entry + ", \"" + c.name +
                               "\": " + entry + "}}";
      VersionMap map;
      std::string version;
      const platform::Result result = ParseRemoteVersionMap(text, map, version, phase);
      EXPECT_EQ(result.Ok(), game ? c.game : c.launcher)
          << c.name << (game ? " game" : " launcher");
      if (!result.Ok()) {
        EXPECT_EQ(result.message,
                  std::string("version map names a file of the launcher: \"") + c.name + "\"");
      }
    }
  }
}

// The answer follows the sorted order of the map, not the order of insertion or the kind of rule.
// In the first case "version_map.txt" is inserted before "predownload/x" but sorts after it, so
// "predownload/x" is returned. Folder rules need the slash: "predownload" and "updates/d" are
// ordinary names.
TEST(VersionMapsTest, TheFirstReservedNameInMapOrderIsNamed) {
  const FileEntry entry{"0123456789abcdef0123456789abcdef", 1};
  const struct {
    std::vector<std::string> names;
    UpdatePhase phase;
    const char* reserved;
  } cases[] = {
      {{"a.dll", "version_map.txt", "predownload/x", "z/apply_list.txt"},
       UpdatePhase::Game,
       "predownload/x"},
      {{"apply_list.txt", "predownload/", "save/a"}, UpdatePhase::Launcher, "apply_list.txt"},
      {{"cef_temp/b", "exception/a", "update/c", "updates/d"}, UpdatePhase::Launcher, "cef_temp/b"},
      {{"predownloads/a", "predownload", "save", "update.exe/a"}, UpdatePhase::Launcher, ""},
      {{"save/a", "update/b"}, UpdatePhase::Game, ""},
  };
  for (const auto& c : cases) {
    VersionMap map;
    for (const std::string& name : c.names) map.emplace(name, entry);
    EXPECT_EQ(ReservedMapName(map, c.phase), c.reserved) << c.names.front();
  }
}

TEST(VersionMapsTest, NamesWrittenOnWindowsAreReadWithSlashes) {
  // The raw string holds two backslashes, which JSON reads as one, so the name reaches the parser
  // in the form "ZORV_Data\Managed\a.dll". Turning it into slashes during reading lets the rest of
  // the program compare and join names in one form.
  const std::string text = R"({"version": "1_0_6", "list": {"ZORV_Data\\Managed\\a.dll": )"
                           R"({"md5": "0123456789abcdef0123456789abcdef", "size": 1}}})";
  VersionMap map;
  std::string version;
  const platform::Result result = ParseRemoteVersionMap(text, map, version);
  ASSERT_TRUE(result.Ok()) << result.message << text;
  ASSERT_EQ(map.size(), 1u);
  EXPECT_EQ(map.begin()->first, "ZORV_Data/Managed/a.dll");

  TempDir dir;
  WriteFile(dir.Sub("apply_list.txt"), R"({"version": "1_0_6", "fileList": ["d\\a.dll", "b"]})");
  ApplyList list;
  ASSERT_TRUE(ReadApplyList(dir.Sub("apply_list.txt"), list));
  EXPECT_EQ(list.fileList, (std::vector<std::string>{"d/a.dll", "b"}));
}

// The names include text outside ASCII and a space, and one size is above 2^31, so a loss in
// escaping or in the number type would show when the map is read back.
TEST(VersionMapsTest, ListFormRoundTrip) {
  const VersionMap map = Map({{"cef/데이터 x.pak", {"0123456789abcdef0123456789abcdef", 7}},
                              {"big.bin", {"cccccccccccccccccccccccccccccccc", 3000000000}}});
  VersionMap back;
  ASSERT_TRUE(VersionMapFromJson(VersionMapToJson(map, "2.0.0"), back).Ok());
  EXPECT_EQ(back, map);
  EXPECT_EQ(VersionMapToJson(map, "2.0.0")["version"].asString(), "2.0.0");
  // An empty map must still be written with an object for "list". A null there would make the
  // reader fall back to the flat form, where "list" itself is an entry without md5 and is refused.
  EXPECT_TRUE(VersionMapToJson({}, "1.0.0")["list"].isObject());
}

TEST(VersionMapsTest, ComparePreDownloadVersion) {
  // The columns are the pre-download, local and target versions. Only 1 means that the
  // pre-download can be used: it must be newer than the local version and, while the target
  // differs from the local one, equal to the target (-7 below it, -5 above it). An empty
  // pre-download version gives 0 before the others are looked at; an empty local one gives -1, and
  // unreadable texts give -2, -3 and -4. "1_3_2" ranks below "1_2_3" because the third number
  // counts before the second.
  const struct {
    const char* p;
    const char* l;
    const char* t;
    int expected;
  } cases[] = {
      {"1_0_5", "1_0_4", "", 1},
      {"1_0_5", "1_0_4", "1_0_4", 1},
      {"1_0_5", "1_0_4", "1_0_6", -7},
      {"1_0_5", "1_0_4", "1_0_5", 1},
      {"1_0_7", "1_0_4", "1_0_6", -5},
      {"1_0_4", "1_0_4", "", -6},
      {"1_0_3", "1_0_4", "", -6},
      {"1_3_2", "1_2_3", "", -6},
      {"", "1_0_4", "", 0},
      {"", "", "", 0},
      {"1_0_5", "", "", -1},
      {"1_0_x", "1_0_4", "", -2},
      {"1_0_5", "1_0", "", -3},
      {"1_0_5", "1_0_4", "bad", -4},
      {"2_0_0", "1_9_9", "", 1},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ComparePreDownloadVersion(c.p, c.l, c.t), c.expected)
        << c.p << " " << c.l << " " << c.t;
  }
}

TEST(VersionMapsTest, ApplyListRoundTripAndRefusals) {
  TempDir dir;
  const std::string path = dir.Sub("apply_list.txt");
  ApplyList list{"1_0_5", {"ZORV.exe", "data/파일 1.pak"}};
  ASSERT_TRUE(WriteApplyList(path, list));
  const std::string text = ReadFile(path);
  EXPECT_NE(text.find("\n\t\"fileList\""), std::string::npos) << text;
  // Text outside ASCII is written as JSON escapes, so the file itself stays ASCII for such names;
  // reading it back below must restore them.
  EXPECT_NE(text.find("\\ud30c"), std::string::npos) << text;
  ApplyList read{"old", {"old"}};
  ASSERT_TRUE(ReadApplyList(path, read));
  EXPECT_EQ(read.version, list.version);
  EXPECT_EQ(read.fileList, list.fileList);

  // Empty version or empty list: the existing file stays as it is.
  EXPECT_FALSE(WriteApplyList(path, ApplyList{"", {"a"}}));
  EXPECT_FALSE(WriteApplyList(path, ApplyList{"1_0_6", {}}));
  EXPECT_EQ(ReadFile(path), text);

  // The outer structure is strict: the version must be a string and the file list an array without
  // nested arrays. A refused file leaves the caller's list as it was, unlike a refused version
  // map, which clears its output.
  const char* refused[] = {R"({"version": 5, "fileList": []})",
                           R"({"version": "1_0_5", "fileList": "a"})",
                           R"({"version": "1_0_5"})",
                           R"({"version": "1_0_5", "fileList": [["a"]]})",
                           R"([1])",
                           R"({"version": )"};
  for (const char* bad : refused) {
    WriteFile(path, bad);
    read = ApplyList{"old", {"old"}};
    EXPECT_FALSE(ReadApplyList(path, read)) << bad;
    EXPECT_EQ(read.version, "old") << bad;
    EXPECT_EQ(read.fileList, (std::vector<std::string>{"old"})) << bad;
  }
  EXPECT_FALSE(ReadApplyList(dir.Sub("missing.txt"), read));

  // Simple values inside the list are converted to text instead of refused: 7 becomes "7" and null
  // becomes an empty name. Code that uses the list must therefore expect an empty name.
  WriteFile(path, R"({"version": "1_0_5", "fileList": ["a", 7, null]})");
  ASSERT_TRUE(ReadApplyList(path, read));
  EXPECT_EQ(read.fileList, (std::vector<std::string>{"a", "7", ""}));
}

// Names of many lengths, so the list's end falls on every offset of a page, with quotes,
// backslashes, text outside ASCII and a byte that is no UTF-8.
std::string ListedName(size_t i) {
  // The kind repeats every 4 names and the padding every 37, so a pair of both comes back only
  // after 148 names. The number at the end keeps names distinct: name 5 is the quoted kind, five x
  // and then 5.
  static const char* const kinds[] = {"data/f", "a \"quoted\" name ", "데이터/파일 ",
                                      "raw \xff byte "};
  return std::string(kinds[i % 4]) + std::string(i % 37, 'x') + std::to_string(i);
}

TEST(VersionMapsTest, TheApplyListGrowsInPlaceAndReadsBackAfterEveryStepAndAnyKill) {
  TempDir dir;
  const std::string path = dir.Sub("apply_list.txt");
  ApplyList list{"1_0_6", {}};
  // Counts the names the file already holds. The update function reads it to find out what to
  // append and sets it after writing, so the caller must keep it together with the list and the
  // path. An empty list is refused and creates no file.
  size_t listed = 0;
  EXPECT_FALSE(UpdateApplyListFile(path, list, listed));
  EXPECT_FALSE(IsRegularFile(path));
  ino_t inode = 0;
  for (size_t step = 0; step < 400; ++step) {
    const std::string before = ReadFile(path);
    const std::vector<std::string> previous = list.fileList;
    // Adds one, two or three names in turn, so a single update has to append several names as well
    // as one.
    for (size_t k = 0; k <= step % 3; ++k)
      list.fileList.push_back(ListedName(list.fileList.size()));
    ASSERT_TRUE(UpdateApplyListFile(path, list, listed)) << step;
    EXPECT_EQ(listed, list.fileList.size());
    ApplyList read;
    ASSERT_TRUE(ReadApplyList(path, read)) << step;
    EXPECT_EQ(read.version, "1_0_6");
    ASSERT_EQ(read.fileList, list.fileList) << step;
    // Written in place after the first time, never replaced by a new file.
    struct stat st;
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The inode identifies the file itself. Writing to a temporary file and renaming it over the
    // old one would change it, so an equal number at each step shows that the file was extended.
    if (step == 0) inode = st.st_ino;
    EXPECT_EQ(st.st_ino, inode) << step;
    // The two bytes the next step replaces lie on one page.
    const std::string after = ReadFile(path);
    ASSERT_GE(after.size(), 2u);
    EXPECT_EQ(after.substr(after.size() - 2), "]}");
    // The closing "]}" is what the next update overwrites. If the first of its two bytes were at
    // offset 4095 of a page, the second would be on the next page, and a kill could leave just one
    // of them replaced.
    EXPECT_NE((after.size() - 2) % 4096, 4095u) << step;
    if (step == 0) continue;
    // A kill in the middle of the step leaves the old bytes with any part of the new end
    // after them (the step's first write), or the new file: each reads as a whole list.
    ASSERT_GT(after.size(), before.size());
    const std::string added = after.substr(before.size());
    // Tries cuts through the appended bytes in strides of 11 to 15, which vary with the step so
    // that they fall at different places, and byte by byte once within two of the end. Until the
    // old "]}" is replaced the old list is still complete, so the reader must stop there and
    // ignore what follows.
    for (size_t cut = 0; cut <= added.size(); cut += cut + 2 >= added.size() ? 1 : 11 + step % 5) {
      const std::string partial = before + added.substr(0, cut);
      WriteFile(dir.Sub("killed.txt"), partial);
      ApplyList killed;
      ASSERT_TRUE(ReadApplyList(dir.Sub("killed.txt"), killed)) << step << " " << cut;
      ASSERT_EQ(killed.fileList, previous) << step << " " << cut;
    }
  }

  // Fewer names than recorded (some were taken out), or none recorded: written anew.
  list.fileList.resize(10);
  // The recorded count is now larger than the list, so appending cannot give the right content and
  // the file is rewritten. Afterwards the count is 10, ready for further appending.
  listed = 500;
  ASSERT_TRUE(UpdateApplyListFile(path, list, listed));
  EXPECT_EQ(listed, 10u);
  ApplyList read;
  ASSERT_TRUE(ReadApplyList(path, read));
  EXPECT_EQ(read.fileList, list.fileList);
  list.fileList = {"other"};
  // Zero says that nothing is known about the file, so its ten names must be replaced by the
  // single new one and not kept in front of it.
  listed = 0;
  ASSERT_TRUE(UpdateApplyListFile(path, list, listed));
  ASSERT_TRUE(ReadApplyList(path, read));
  EXPECT_EQ(read.fileList, list.fileList);
}

TEST(VersionMapsTest, AnApplyListKilledWhileItGrowsHoldsExactlyTheNamesAddedUpToThen) {
  TempDir dir;
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string path = dir.Sub("apply_list" + std::to_string(round) + ".txt");
    // The writer runs in a process of its own because it has to be killed at an arbitrary point,
    // possibly between the writes of one update, which a thread of the test could not imitate.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      ApplyList list{"1_0_6", {}};
      size_t listed = 0;
      for (size_t i = 0;; ++i) {
        list.fileList.push_back(ListedName(i));
        // Leaves at once, without running destructors or exit handlers that the child inherited
        // from the test process. The exit status also makes a failed update visible, since the
        // parent requires that the child ended by a signal.
        if (!UpdateApplyListFile(path, list, listed)) ::_exit(3);
      }
    }
    // The delay grows from 5 ms in the first round to 62 ms in the last, so the kill meets lists
    // of different lengths. An early kill may come before the file exists, and such a round checks
    // nothing further.
    std::this_thread::sleep_for(std::chrono::milliseconds(5 + round * 3));
    ::kill(child, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status));
    if (!IsRegularFile(path)) continue;
    ApplyList read;
    ASSERT_TRUE(ReadApplyList(path, read));
    EXPECT_EQ(read.version, "1_0_6");
    // The child adds names in index order, so whatever was saved must be the beginning of that
    // sequence, with no name missing, damaged or out of order.
    for (size_t i = 0; i < read.fileList.size(); ++i) ASSERT_EQ(read.fileList[i], ListedName(i));
  }
}

// The order and number of the keys are fixed because code can refer to them by position. Resetting
// a slot empties it and hands it back, and a key that was not there before is created, as the
// "_new_" case shows.
TEST(VersionMapsTest, SlotKeysInEngineOrder) {
  ASSERT_EQ(VersionSlotKeys.size(), 12u);
  EXPECT_STREQ(VersionSlotKeys[0], "_launcher_patch_version_");
  EXPECT_STREQ(VersionSlotKeys[5], "_local_game_version_");
  EXPECT_STREQ(VersionSlotKeys[11], "_update_predownload_version_");
  LauncherContext context;
  DownloadManager manager;
  Engine engine(context, manager);
  engine.session().versionSlots[LocalGameSlot] = Map({{"a", {}}});
  EXPECT_TRUE(engine.ResetVersionSlot(LocalGameSlot).empty());
  EXPECT_TRUE(engine.ResetVersionSlot("_new_").empty());
  EXPECT_EQ(engine.session().versionSlots.count("_new_"), 1u);
}

// The context's version texts and folders, in a launcher folder with a game folder inside.
class ContextVersionsTest : public ::testing::Test {
 protected:
  // Runs after the members are built, so the working folder is already the temporary one. The game
  // folder is created here because some tests make a folder directly inside it, which needs the
  // parent to exist.
  void SetUp() override {
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = dir_.Sub("game"); });
    mkdir(dir_.Sub("game").c_str(), 0755);
  }

  // The context, the manager and the session are this test's own.
  LauncherContext context_;
  DownloadManager manager_;
  // Built from the context and the manager, so it must be declared after both: members are
  // constructed in the order of declaration and destroyed in reverse.
  Engine engine_{context_, manager_};
  TempDir dir_;
  // Must come after the temporary folder, whose path it needs, and is therefore destroyed before
  // it, so the folder is no longer in use here when its own turn comes.
  ScopedWorkingFolder cwd_{dir_.path()};
};

TEST_F(ContextVersionsTest, LauncherAndGameVersions) {
  // With no launcher map in the working folder the version falls back to "1.0.0". The game version
  // has no such default and stays empty.
  LoadLauncherVersion(context_);
  EXPECT_EQ(context_.texts.launcherVersion.Get(), "1.0.0");
  WriteFile(dir_.Sub("launcher_version_map.txt"), R"({"version": "2.3.4", "list": {}})");
  LoadLauncherVersion(context_);
  EXPECT_EQ(context_.texts.launcherVersion.Get(), "2.3.4");

  LoadGameVersion(context_);
  EXPECT_EQ(context_.texts.localGameVersion.Get(), "");
  EXPECT_EQ(context_.texts.gameVersionDisplay.Get(), "");
  EXPECT_FALSE(engine_.LoadLocalGameMap());

  WriteFile(
      dir_.Sub("game/version_map.txt"),
      R"({"ZORV.exe": {"md5": "cccccccccccccccccccccccccccccccc", "size": 1}, "version": {"md5": "10077_5_3"}})");
  LoadGameVersion(context_);
  EXPECT_EQ(context_.texts.localGameVersion.Get(), "10077_5_3");
  // Loading sets the target to the local version too, so no update is pending until something else
  // changes the target. An empty local version also counts as not pending, whatever the target
  // says.
  EXPECT_EQ(context_.texts.targetGameVersion.Get(), "10077_5_3");
  // The display text splits the first number, 10077 becoming 1.0.77, and puts the third number
  // before the second, so _5_3 ends up as .3.5. This matches the order in which versions are
  // compared.
  EXPECT_EQ(context_.texts.gameVersionDisplay.Get(), "1.0.77.3.5");
  EXPECT_FALSE(IsGameUpdatePending(context_));
  context_.texts.targetGameVersion.Set("10077_6_3");
  EXPECT_TRUE(IsGameUpdatePending(context_));
  context_.texts.localGameVersion.Set("");
  EXPECT_FALSE(IsGameUpdatePending(context_));

  ASSERT_TRUE(engine_.LoadLocalGameMap());
  EXPECT_EQ(
      engine_.session().versionSlots[LocalGameSlot],
      Map({{"ZORV.exe", {"cccccccccccccccccccccccccccccccc", 1}}, {"version", {"10077_5_3", 0}}}));

  EXPECT_FALSE(HasTmpVersionMap(context_));
  mkdir(dir_.Sub("game/tmp_version_map.txt").c_str(), 0755);
  EXPECT_FALSE(HasTmpVersionMap(context_)) << "a folder is no map";
  rmdir(dir_.Sub("game/tmp_version_map.txt").c_str());
  WriteFile(dir_.Sub("game/tmp_version_map.txt"), "{}");
  EXPECT_TRUE(HasTmpVersionMap(context_));
}

TEST_F(ContextVersionsTest, NoGameFolderReadsNothing) {
  // An empty path stands for no game folder at all. Loading and checking must then report nothing
  // found, although the working folder is still a valid launcher folder.
  context_.settings.UpdateEnvSettings([](EnvSettings& s) { s.gamePath.clear(); });
  LoadGameVersion(context_);
  EXPECT_EQ(context_.texts.localGameVersion.Get(), "");
  EXPECT_FALSE(engine_.LoadLocalGameMap());
  EXPECT_FALSE(HasTmpVersionMap(context_));
}

TEST_F(ContextVersionsTest, PrunePreDownloadFolders) {
  const std::string base = dir_.Sub("update/predownload/");
  for (const char* name : {"1_0_3", "1_0_5", "tmp", "1_1_0"}) {
    WriteFile(base + name + "/file.bin", "data");
  }
  // The list is set by hand because pruning works on the names in the session, not on what is on
  // disk. Both refusals below, -1 for an empty local version and -2 for an unreadable one, leave
  // this list as it is.
  engine_.session().preDownloadFolders = {"1_0_3", "1_0_5", "tmp", "1_1_0"};
  EXPECT_EQ(engine_.PrunePreDownloadFolders(), -1);
  context_.texts.localGameVersion.Set("1_0");
  EXPECT_EQ(engine_.PrunePreDownloadFolders(), -2);

  // 1_1_0 is lower than 1_0_4: the third number counts before the second.
  context_.texts.localGameVersion.Set("1_0_4");
  // The result is the number of names kept, not removed. "1_0_3" and "1_1_0" rank below "1_0_4"
  // and lose their folders; "tmp" is dropped from the list, but its folder stays on disk; "1_0_5"
  // is kept in both.
  EXPECT_EQ(engine_.PrunePreDownloadFolders(), 1);
  EXPECT_EQ(engine_.session().preDownloadFolders, (std::vector<std::string>{"1_0_5"}));
  struct stat st;
  EXPECT_NE(stat((base + "1_0_3").c_str(), &st), 0);
  EXPECT_NE(stat((base + "1_1_0").c_str(), &st), 0);
  EXPECT_EQ(stat((base + "1_0_5/file.bin").c_str(), &st), 0);
  EXPECT_EQ(stat((base + "tmp/file.bin").c_str(), &st), 0);

  // Names that are no version never reach the file system, even ones that would climb out.
  WriteFile(dir_.Sub("update/keep.txt"), "x");
  engine_.session().preDownloadFolders = {"..", "../..", "1_0_5"};
  EXPECT_EQ(engine_.PrunePreDownloadFolders(), 1);
  EXPECT_EQ(stat(dir_.Sub("update/keep.txt").c_str(), &st), 0);

  engine_.session().preDownloadFolders.clear();
  EXPECT_EQ(engine_.PrunePreDownloadFolders(), 0);
}

// Returns -1 without a pre-download version, 0 when the map was loaded, and 1 when there is no
// usable map. To be usable, the version must be in the session's folder list, the map must exist,
// and the map must name that same version.
TEST_F(ContextVersionsTest, LoadPreDownloadMap) {
  EXPECT_EQ(engine_.LoadPreDownloadMap(), -1);
  context_.texts.preDownloadVersion.Set("1_0_5");
  EXPECT_EQ(engine_.LoadPreDownloadMap(), 1) << "folder not in the list";
  engine_.session().preDownloadFolders = {"1_0_5"};
  EXPECT_EQ(engine_.LoadPreDownloadMap(), 1) << "no map yet";

  const std::string folder = dir_.Sub("update/predownload/1_0_5/");
  WriteFile(
      folder + "predownload_version_map.txt",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 1}, "version": {"md5": "1_0_6"}})");
  EXPECT_EQ(engine_.LoadPreDownloadMap(), 1) << "map of another version";
  WriteFile(
      folder + "predownload_version_map.txt",
      R"({"a": {"md5": "0123456789abcdef0123456789abcdef", "size": 1}, "version": {"md5": "1_0_5"}})");
  EXPECT_EQ(engine_.LoadPreDownloadMap(), 0);
  // The "version" entry stays in the slot beside the file "a", which makes two entries.
  EXPECT_EQ(engine_.session().versionSlots[LocalPreDownloadSlot].size(), 2u);

  EXPECT_FALSE(HasUnfinishedPreDownload(context_));
  WriteFile(folder + "tmp_predownload_version_map.txt", "{}");
  EXPECT_TRUE(HasUnfinishedPreDownload(context_));

  // A version text that is no folder name is never joined into a path.
  WriteFile(dir_.Sub("update/tmp_predownload_version_map.txt"), "{}");
  context_.texts.preDownloadVersion.Set("..");
  engine_.session().preDownloadFolders = {".."};
  EXPECT_FALSE(HasUnfinishedPreDownload(context_));
  EXPECT_EQ(engine_.LoadPreDownloadMap(), 1);
}

}  // namespace
