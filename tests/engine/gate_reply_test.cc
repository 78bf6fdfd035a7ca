/*
 * Hands gate replies and version maps straight to the update states and parsers, with no network
 * in between. The outcome is read from a state's result and error texts, the context's flags and
 * texts, the manager's hosts and the files in a temporary working folder. A result of 1 lets the
 * update go on and -1 refuses the reply. The launcher phase reads its data from a JSON text nested
 * under "Others", the game phase from the top level. Replies given one after another in a test
 * share one context and manager, so later ones meet what earlier ones left.
 */
#include "Launcher/engine/states/gate_reply.h"
#include "Launcher/engine/engine.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>
#include <vector>

#include "Launcher/core/device_identity.h"
#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/launcher_context.h"
#include "Launcher/engine/states/prepare_state.h"
#include "Launcher/engine/states/request_remote_state.h"
#include "Launcher/engine/states/version_maps.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/base/error_codes.h"
#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;

class GateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    context_.texts.launcherVersion.Set("1.0.0");
    context_.settings.UpdateEnvSettings([&](EnvSettings& s) { s.gamePath = dir_.Sub("game"); });
    // Writing a .keep file makes sure its folder exists: game receives the version map, save the
    // TransToGame text and exception the long refused replies.
    testing_support::WriteFile(dir_.Sub("game/.keep"), "");
    testing_support::WriteFile(dir_.Sub("save/.keep"), "");
    testing_support::WriteFile(dir_.Sub("exception/.keep"), "");
    for (const char* key : VersionSlotKeys) engine_.ResetVersionSlot(key);
  }

  // The gate reply of a phase as the local check would get it.
  std::unique_ptr<PrepareState> Reply(UpdatePhase phase, int code, const std::string& body,
                                      const std::string& message = "") {
    auto state = std::make_unique<PrepareState>(engine_, phase);
    // An empty body goes in as a null pointer with size 0, so the cases that pass "" cover a reply
    // without data. The fixed path comes back as the error detail when the request itself fails.
    state->OnRequestDone(code, "get/urls?key=x", body.empty() ? nullptr : body.data(),
                         static_cast<int>(body.size()), message);
    return state;
  }

  // The inner object is turned into text before it goes under "Others", because the launcher phase
  // expects a JSON text there and refuses a plain object.
  static std::string LauncherReply(const Json::Value& others) {
    Json::Value reply;
    reply["Others"] = JsonToNetworkText(others);
    return JsonToNetworkText(reply);
  }

  // The test's own context and manager: its settings, flags, texts and hosts start at their
  // defaults.
  LauncherContext context_;
  DownloadManager manager_;
  // Members are built from top to bottom, so the context and the manager exist before the engine
  // that is given them, and the folder before cwd_ uses its path. Destruction runs the other way
  // round, so cwd_ goes before the folder does.
  Engine engine_{context_, manager_};
  TempDir dir_;
  ScopedWorkingFolder cwd_{dir_.path()};
};

TEST_F(GateTest, GatePaths) {
  const std::string udid = GetDeviceId();
  ASSERT_FALSE(udid.empty());
  // With no key configured the path uses WIN10KOREA_ followed by the local game version, and the
  // underscore stays when that version is empty.
  EXPECT_EQ(BuildGatePath(engine_), "get/urls?key=WIN10KOREA_&udid=" + udid);
  context_.texts.localGameVersion.Set("1_0_7");
  EXPECT_EQ(BuildGatePath(engine_), "get/urls?key=WIN10KOREA_1_0_7&udid=" + udid);
  // White space goes wherever it stands; a value cannot add a parameter of its own.
  context_.settings.serverSettings.GateKey = " my key\r\n";
  context_.settings.serverSettings.QaGate = true;
  EXPECT_EQ(BuildGatePath(engine_), "get/urls?key=mykey&udid=" + udid + "&is_qa=true");
  context_.settings.serverSettings.GateKey = "k&is_qa=true#x";
  // With QaGate off, an is_qa in the path can come only from the key. Its & and = are escaped
  // there, and its # cannot cut off the udid as a fragment.
  context_.settings.serverSettings.QaGate = false;
  EXPECT_EQ(BuildGatePath(engine_), "get/urls?key=k%26is_qa%3Dtrue%23x&udid=" + udid);
  // A key of white space only is still a key: it comes out empty.
  context_.settings.serverSettings.GateKey = " \t";
  EXPECT_EQ(BuildGatePath(engine_), "get/urls?key=&udid=" + udid);
  EXPECT_EQ(BuildPreDownloadGatePath(), "pre_download?channel=KOREA&udid=" + udid);

  context_.texts.launcherVersion.Set("1.0.3");
  // The launcher phase takes the launcher version with its dots turned into underscores, 1.0.3 to
  // 1_0_3. The game phase takes the local game version set further up, which has that form
  // already.
  EXPECT_EQ(PrepareState(engine_, UpdatePhase::Launcher).BuildPatchPath("patch_list.txt"),
            "patchs/1_0_3/patch_list.txt");
  EXPECT_EQ(PrepareState(engine_, UpdatePhase::Game).BuildPatchPath("a/b.dll.patch"),
            "patchs/1_0_7/a/b.dll.patch");
}

TEST_F(GateTest, HostListsKeepOnlyWebUrls) {
  Json::Value reply;
  std::vector<std::string> hosts;
  // A single text is accepted in place of a list and gives a list of one host.
  reply["DlcAddr"] = "https://cdn.example/";
  EXPECT_TRUE(TakeHostList(reply, "DlcAddr", hosts));
  EXPECT_EQ(hosts, (std::vector<std::string>{"https://cdn.example/"}));
  Json::Value list(Json::arrayValue);
  for (const char* url : {"file:///etc/", "HTTP://a.example", "ftp://b.example", "https://",
                          "javascript:alert(1)", "https://c.example/x"}) {
    list.append(url);
  }
  reply["DlcAddr"] = list;
  EXPECT_TRUE(TakeHostList(reply, "DlcAddr", hosts));
  EXPECT_EQ(hosts, (std::vector<std::string>{"HTTP://a.example", "https://c.example/x"}));
  reply["DlcAddr"] = Json::Value(Json::arrayValue);
  EXPECT_FALSE(TakeHostList(reply, "DlcAddr", hosts));
  // A failed call also empties the output, so the two hosts of the call before do not survive as
  // if they were current.
  EXPECT_TRUE(hosts.empty());

  // Only a well-formed URL with a host is a host: libcurl would cut a NUL's text short and
  // fetch from the part before it.
  const struct {
    const char* name;
    // The type is std::string because the first row contains a NUL. Its length of 27 is the 20
    // characters before the NUL, the NUL itself and the 6 after it.
    std::string url;
    bool kept;
  } cases[] = {
      {"NUL before the real host", std::string("https://good.example\0.evil/", 27), false},
      {"line break", "https://cdn.example/\r\nX-Injected: 1", false},
      {"tab", "https://cdn\t.example/", false},
      {"blank", "https://cdn .example/", false},
      {"delete character", "https://cdn.example/\x7f", false},
      {"no host", "https:///path", false},
      {"port out of range", "https://cdn.example:99999/", false},
      {"bad IPv6 literal", "http://[::1/", false},
      {"host, port and path", "https://cdn.example:8443/base/", true},
      {"IPv4 address", "http://127.0.0.1:8080", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    reply["DlcAddr"] = Json::Value(c.url.data(), c.url.data() + c.url.size());
    EXPECT_EQ(TakeHostList(reply, "DlcAddr", hosts), c.kept);
    EXPECT_EQ(hosts, c.kept ? std::vector<std::string>{c.url} : std::vector<std::string>{});
  }
}

TEST_F(GateTest, ParseGateAddressesAndPreDownloadReply) {
  // Both lists start with an entry so that a failed parse can be seen to empty them.
  std::vector<std::string> content{"old"}, pre{"old"};
  platform::Result result = ParseGateAddresses("not json", content, pre, true);
  EXPECT_EQ(result.code, platform::kErrorInvalidData);
  EXPECT_FALSE(result.message.empty());
  EXPECT_TRUE(content.empty() && pre.empty());

  result = ParseGateAddresses(R"({"DlcAddr":[]})", content, pre, true);
  EXPECT_EQ(result.code, platform::kErrorInvalidData);
  EXPECT_EQ(result.message, "Get DlcAddr failed");

  const std::string reply =
      R"({"DlcAddr":"https://a/","Others":"{\"PreDlcAddr\":[\"https://next/\",\"file:///x\"]}"})";
  // The last argument decides whether the next version's hosts are read from "Others". With false
  // the list passed in stays as it was; with true it is replaced, here by the one web URL of the
  // two offered.
  pre = {"kept"};
  EXPECT_TRUE(ParseGateAddresses(reply, content, pre, false).Ok());
  EXPECT_EQ(content, (std::vector<std::string>{"https://a/"}));
  EXPECT_EQ(pre, (std::vector<std::string>{"kept"}));
  EXPECT_TRUE(ParseGateAddresses(reply, content, pre, true).Ok());
  EXPECT_EQ(pre, (std::vector<std::string>{"https://next/"}));
  // An "Others" that is no JSON text only leaves the next version's hosts empty.
  EXPECT_TRUE(
      ParseGateAddresses(R"({"DlcAddr":"https://a/","Others":"{"})", content, pre, true).Ok());
  EXPECT_TRUE(pre.empty());

  std::vector<std::string> hosts{"old"};
  // "info" may be a list holding a JSON text or that text itself, and the address inside may be a
  // list or a single URL. Both forms give the same kind of host list.
  EXPECT_TRUE(
      ParsePreDownloadGateReply(R"({"info":["{\"KOREA_pc_addr\":[\"https://n/\"]}"]})", hosts));
  EXPECT_EQ(hosts, (std::vector<std::string>{"https://n/"}));
  EXPECT_TRUE(ParsePreDownloadGateReply(R"({"info":"{\"KOREA_pc_addr\":\"http://m/\"}"})", hosts));
  EXPECT_EQ(hosts, (std::vector<std::string>{"http://m/"}));
  for (const char* bad :
       {"", "[", R"({"info":[]})", R"({"info":["{"]})", R"({"info":["{\"KOREA_pc_addr\":[]}"]})"}) {
    SCOPED_TRACE(bad);
    // Refilled on each pass, so that every bad reply has to empty the list itself: no text, broken
    // outer JSON, an empty "info", broken inner JSON and an inner text without hosts.
    hosts = {"old"};
    EXPECT_FALSE(ParsePreDownloadGateReply(bad, hosts));
    EXPECT_TRUE(hosts.empty());
  }
}

TEST_F(GateTest, LauncherReplyTakesSwitchesAndHostsFromOthers) {
  Json::Value others;
  others["PatchOption"] = 0;
  others["UseWebExtraParam"] = true;
  others["DeleteLogTXT"] = true;
  // Read by nothing: the take-over of pre-downloaded files always checks their digest.
  others["PreDlcCheck"] = true;
  others["TransToGame"]["token"] = "abc";
  others["DlcAddr"].append("https://cdn.example/");
  others["ActivityAddr"] = "https://activity.example/";
  others["ForceUpdateLauncher"] = false;
  auto state = Reply(UpdatePhase::Launcher, 0, LauncherReply(others));
  EXPECT_EQ(state->result, 1);
  EXPECT_EQ(context_.flags.patchOption, 0);
  // UseWebExtraParam ends up in the manager as cache busting, DeleteLogTXT in the context as a
  // flag, so one reply changes both objects.
  EXPECT_TRUE(manager_.CacheBusting() && context_.flags.deleteGameLog);
  EXPECT_EQ(manager_.ContentHosts(), (std::vector<std::string>{"https://cdn.example/"}));
  EXPECT_EQ(context_.texts.activityAddress.Get(), "https://activity.example/");
  // false has a text form, so it forces the update.
  EXPECT_TRUE(context_.flags.forceLauncherUpdate);
  // The object is saved as indented JSON text. This is the file that the launch moves into the
  // game's save folder.
  EXPECT_EQ(ReadFile(dir_.Sub("save/TransToGame")), "{\n\t\"token\" : \"abc\"\n}");

  // Values of the wrong type keep what was there; an empty text does not force.
  others = Json::Value();
  // 1.5 is no integer and "false" is a text rather than a bool, so the 0 and the true from the
  // first reply remain. A value cut down to an integer would show up as 1.
  others["PatchOption"] = 1.5;
  others["UseWebExtraParam"] = "false";
  others["DlcAddr"] = "https://other.example/";
  others["ForceUpdateLauncher"] = "";
  state = Reply(UpdatePhase::Launcher, 0, LauncherReply(others));
  EXPECT_EQ(state->result, 1);
  EXPECT_EQ(context_.flags.patchOption, 0);
  EXPECT_TRUE(manager_.CacheBusting());
  EXPECT_FALSE(context_.flags.forceLauncherUpdate);
  EXPECT_EQ(manager_.ContentHosts(), (std::vector<std::string>{"https://other.example/"}));
}

TEST_F(GateTest, RefusedLauncherRepliesLeaveOnlyTheResult) {
  Json::Value noHosts;
  noHosts["PatchOption"] = 3;
  Json::Value emptyHosts;
  emptyHosts["DlcAddr"] = Json::Value(Json::arrayValue);
  Json::Value foreignHosts;
  foreignHosts["DlcAddr"] = "file:///etc/";
  Json::Value othersObject;
  othersObject["Others"]["DlcAddr"] = "https://cdn.example/";
  // In turn: no body, broken JSON, hosts only at the top level where the launcher phase does not
  // look, "Others" as an object instead of a text, and three texts with no usable host.
  const std::string cases[] = {
      "",
      "{",
      R"({"DlcAddr":"https://cdn.example/"})",
      JsonToNetworkText(othersObject),
      LauncherReply(noHosts),
      LauncherReply(emptyHosts),
      LauncherReply(foreignHosts),
  };
  for (const std::string& body : cases) {
    SCOPED_TRACE(body);
    // Set before each pass and still set after it: a refused reply leaves the forced update alone,
    // whereas an accepted one with an empty text clears it.
    context_.flags.forceLauncherUpdate = true;
    auto state = Reply(UpdatePhase::Launcher, 0, body);
    EXPECT_EQ(state->result, -1);
    EXPECT_EQ(state->errorCode, 0);
    // The launcher phase reports a refusal by the result alone; the game phase fills in a title
    // and a detail for the same kind of failure.
    EXPECT_TRUE(state->errorTitle.empty());
    EXPECT_TRUE(manager_.ContentHosts().empty());
    EXPECT_TRUE(context_.flags.forceLauncherUpdate);
  }
  // The switches before "DlcAddr" stay applied.
  EXPECT_EQ(context_.flags.patchOption, 3);
  EXPECT_EQ(Reply(UpdatePhase::Launcher, -2, LauncherReply(noHosts), "refused")->result, -1);
}

// Configured DlcURLs replace whatever hosts a reply names, so a reply that names none usable
// still passes; one without "DlcAddr" does not.
TEST_F(GateTest, ConfiguredDlcUrlsStandInForTheReplyHosts) {
  const std::vector<std::string> mirrors{"https://mirror.example/"};
  // As the engine starts with them: the gate check reads the setting, the transfers their
  // own copy.
  context_.settings.serverSettings.DlcURLs = mirrors;
  TransferOptions options;
  options.fixedCdnHosts = mirrors;
  // An empty list and a URL that is not a web address: the launcher phase refuses both when no
  // DlcURLs are configured.
  for (const char* hosts : {"[]", "\"file:///etc/\""}) {
    SCOPED_TRACE(hosts);
    manager_.Init(options);
    Json::Value others;
    Json::Value parsed;
    ASSERT_TRUE(ParseJson(hosts, parsed).Ok());
    others["DlcAddr"] = parsed;
    EXPECT_EQ(Reply(UpdatePhase::Launcher, 0, LauncherReply(others))->result, 1);
    EXPECT_EQ(manager_.ContentHosts(), mirrors);

    manager_.Init(options);
    // The same object goes in without the "Others" wrapping, since the game phase reads "DlcAddr"
    // at the top level.
    EXPECT_EQ(Reply(UpdatePhase::Game, 0, JsonToNetworkText(others))->result, 1);
    EXPECT_EQ(manager_.ContentHosts(), mirrors);
  }
  manager_.Init(options);
  EXPECT_EQ(Reply(UpdatePhase::Launcher, 0, LauncherReply(Json::Value(Json::objectValue)))->result,
            -1);
  auto missing = Reply(UpdatePhase::Game, 0, "{}");
  EXPECT_EQ(missing->result, -1);
  EXPECT_EQ(missing->errorTitle, "Invalid DlcAddr");
  EXPECT_TRUE(manager_.ContentHosts().empty());
}

TEST_F(GateTest, GameReplyFailuresCarryTheirTexts) {
  auto failed = Reply(UpdatePhase::Game, -2, "", "Couldn't connect to server");
  EXPECT_EQ(failed->result, -1);
  EXPECT_EQ(failed->errorCode, -2);
  EXPECT_EQ(failed->errorTitle, "Request Failed:Couldn't connect to server");
  // A failed request has no body to show, so the detail names the path that was asked for.
  EXPECT_EQ(failed->errorDetail, "get/urls?key=x");

  auto parse = Reply(UpdatePhase::Game, 0, "{oops");
  EXPECT_EQ(parse->result, -1);
  // The code stays 0 because the request itself succeeded; only the title tells that its body
  // could not be read.
  EXPECT_EQ(parse->errorCode, 0);
  // With position 0, rfind can match only at the start, which makes it a prefix test. The parser's
  // own words follow the prefix; the test asks only that there are some.
  EXPECT_EQ(parse->errorTitle.rfind("Parse Failed:", 0), 0u);
  EXPECT_GT(parse->errorTitle.size(), std::string("Parse Failed:").size());
  EXPECT_EQ(parse->errorDetail, "{oops");

  // Hosts only inside "Others" are no hosts for the game phase; neither is a foreign scheme.
  for (const std::string& body : {std::string(R"({"Others":"{\"DlcAddr\":\"https://a/\"}"})"),
                                  std::string(R"({"DlcAddr":["file:///etc/passwd"]})")}) {
    auto invalid = Reply(UpdatePhase::Game, 0, body);
    EXPECT_EQ(invalid->result, -1);
    EXPECT_EQ(invalid->errorTitle, "Invalid DlcAddr");
    EXPECT_EQ(invalid->errorDetail, body);
  }
}

TEST_F(GateTest, LongRefusedGameReplyGoesToResponseFile) {
  const std::string head = R"({"x":")";
  const std::string tail = R"("})";
  // The limit is 128 bytes. The head takes 6 and the tail 2, so 120 letters give a reply that
  // still fits into the detail, and 121 give one that goes to the file. Both are valid JSON
  // without "DlcAddr", so only the length makes the difference.
  const std::string at128 = head + std::string(128 - head.size() - tail.size(), 'a') + tail;
  ASSERT_EQ(at128.size(), 128u);
  auto kept = Reply(UpdatePhase::Game, 0, at128);
  EXPECT_EQ(kept->errorDetail, at128);
  // This has to be checked before the longer reply below creates the file.
  EXPECT_FALSE(IsRegularFile(dir_.Sub("exception/response.txt")));

  const std::string at129 = head + std::string(129 - head.size() - tail.size(), 'a') + tail;
  auto saved = Reply(UpdatePhase::Game, 0, at129);
  EXPECT_EQ(saved->errorTitle, "Invalid DlcAddr");
  EXPECT_EQ(saved->errorDetail, "The information has been saved to file:exception/response.txt");
  EXPECT_EQ(ReadFile(dir_.Sub("exception/response.txt")), at129);

  const std::string unparsable = "<html>" + std::string(200, 'x');
  auto parse = Reply(UpdatePhase::Game, 0, unparsable);
  EXPECT_EQ(parse->errorTitle.rfind("Parse Failed:", 0), 0u);
  // The file equals the newer reply of 206 bytes exactly, so saving replaces the earlier text and
  // does not append to it.
  EXPECT_EQ(ReadFile(dir_.Sub("exception/response.txt")), unparsable);

  // A reply as large as its cap leaves only its first 64 KiB in the file, whichever way it
  // is refused.
  Json::Value noHosts;
  noHosts["x"] = std::string(3 << 20, 'a');
  const struct {
    const char* name;
    std::string body;
    const char* title;
  } large[] = {
      {"not JSON", "<html>" + std::string(3 << 20, 'x'), "Parse Failed:"},
      {"no DlcAddr", JsonToNetworkText(noHosts), "Invalid DlcAddr"},
  };
  for (const auto& c : large) {
    SCOPED_TRACE(c.name);
    auto refused = Reply(UpdatePhase::Game, 0, c.body);
    EXPECT_EQ(refused->errorTitle.rfind(c.title, 0), 0u) << refused->errorTitle;
    EXPECT_EQ(refused->errorDetail,
              "The information has been saved to file:exception/response.txt");
    // 64 << 10 is 65536 bytes, far less than the 3 MiB given. Comparing inside EXPECT_TRUE keeps a
    // failure from printing both texts.
    EXPECT_TRUE(ReadFile(dir_.Sub("exception/response.txt")) == c.body.substr(0, 64 << 10));
  }
}

// A refused map reply keeps only its start as the error's detail, which the box and the
// telemetry event carry.
TEST_F(GateTest, RefusedMapReplyKeepsABoundedExcerpt) {
  for (const std::string& body :
       {std::string("<html>") + std::string(3 << 20, 'x'), std::string(R"({"version":1})")}) {
    SCOPED_TRACE(body.size());
    RequestRemoteState state(engine_, UpdatePhase::Game);
    state.OnRequestDone(0, "version_map.txt", body.data(), static_cast<int>(body.size()), "");
    EXPECT_EQ(state.result, -1);
    EXPECT_EQ(state.errorTitle.rfind("Load Failed:", 0), 0u);
    // The first body is cut to 1024 bytes. The second has only 13, and substr returns it whole, so
    // a short reply is kept complete. It is valid JSON but no version map, and is refused under
    // the same prefix.
    EXPECT_TRUE(state.errorDetail == body.substr(0, 1024));
  }
}

TEST_F(GateTest, GameReplyCarryingTheMap) {
  // A value no map contains, so the check below shows that taking the map really replaced it.
  context_.texts.lastRemoteVersion.Set("before");
  const std::string map =
      R"({"version":{"md5":"1_0_9"},"ZORV.exe":{"md5":"0123456789abcdef0123456789abcdef","size":3}})";
  Json::Value reply;
  reply["DlcAddr"] = "https://cdn.example/";
  reply["CDN"] = map;
  auto given = Reply(UpdatePhase::Game, 0, JsonToNetworkText(reply));
  EXPECT_EQ(given->result, 1);
  // True means the map came with the reply and is already stored, so the separate request for it
  // is not needed.
  EXPECT_TRUE(given->remoteMapGiven());
  EXPECT_EQ(manager_.ContentHosts(), (std::vector<std::string>{"https://cdn.example/"}));
  // The saved file is the text as it was received, not a version written anew from the parsed map.
  EXPECT_EQ(ReadFile(dir_.Sub("game/tmp_version_map.txt")), map);
  EXPECT_EQ(engine_.session().versionSlots[RemoteGameSlot].count("ZORV.exe"), 1u);
  // Taken exactly as the remote-map request would have taken it.
  EXPECT_EQ(context_.texts.targetGameVersion.Get(), "1_0_9");
  EXPECT_EQ(context_.texts.lastRemoteVersion.Get(), "1_0_9");

  // A map that does not parse, names a path outside the game or a version that is no version
  // text, is not taken: the remote map is then requested from the content hosts.
  RemoveFile(dir_.Sub("game/tmp_version_map.txt"));
  // In turn: broken JSON, a path that leaves the game folder, an empty object, null, a map without
  // a version, a file entry without its md5, and a nested "list" whose inner version would lead to
  // another folder.
  for (const char* bad :
       {"{", R"({"../x":{"md5":"0123456789abcdef0123456789abcdef","size":1}})", "{}", "null",
        R"({"ZORV.exe":{"md5":"0123456789abcdef0123456789abcdef","size":3}})",
        R"({"version":{"md5":"1_0_9"},"ZORV.exe":{"size":3}})",
        R"({"version":"1_0_9","list":{"version":{"md5":"1_0_9/../../x"},)"
        R"("ZORV.exe":{"md5":"0123456789abcdef0123456789abcdef","size":3}}})"}) {
    SCOPED_TRACE(bad);
    reply["CDN"] = bad;
    auto refused = Reply(UpdatePhase::Game, 0, JsonToNetworkText(reply));
    // The reply still passes, because its hosts are usable and the map is only an extra.
    EXPECT_EQ(refused->result, 1);
    EXPECT_FALSE(refused->remoteMapGiven());
    EXPECT_FALSE(IsRegularFile(dir_.Sub("game/tmp_version_map.txt")));
    // The 1_0_9 taken from the first reply stays; a refused map does not touch the target version.
    EXPECT_EQ(context_.texts.targetGameVersion.Get(), "1_0_9");
  }

  // The game folder of a first installation is made for it; a map that cannot be kept
  // fails the check rather than leaving an update that could never be committed.
  reply["CDN"] = map;
  DeleteFolderTree(dir_.Sub("game"));
  EXPECT_EQ(Reply(UpdatePhase::Game, 0, JsonToNetworkText(reply))->result, 1);
  EXPECT_EQ(ReadFile(dir_.Sub("game/tmp_version_map.txt")), map);
  RemoveFile(dir_.Sub("game/tmp_version_map.txt"));
  // A folder standing under the file's own name makes the save fail whatever rights the test runs
  // with.
  ASSERT_TRUE(CreateDirectories(dir_.Sub("game/tmp_version_map.txt")));
  auto unsaved = Reply(UpdatePhase::Game, 0, JsonToNetworkText(reply));
  EXPECT_EQ(unsaved->result, -1);
  // The map itself was valid, but one that could not be saved must not count as given, or the
  // remote request would be skipped with nothing on disk.
  EXPECT_FALSE(unsaved->remoteMapGiven());
  EXPECT_EQ(unsaved->errorTitle, "Write Failed:cannot save the version map");
  EXPECT_EQ(unsaved->errorDetail, dir_.Sub("game/tmp_version_map.txt"));
}

}  // namespace
