#include "Launcher/core/telemetry_events.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <json/json.h>

#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include "Launcher/core/json_helpers.h"

using namespace ktn;

namespace {

// One fixed record for the tests below. It leaves the pre-download fields at their defaults, which
// the golden texts treat as no pre-download known.
TelemetryFacts SampleFacts() {
  TelemetryFacts f;
  // The golden texts hold the UTC date and time of this instant, not local time.
  f.now = 1700000000;  // 2023-11-14 22:13:20 UTC
  f.deviceId = "vm1234565";
  // Appears as both idfa and machine_guid in the detail bodies, and as uuid in the callback query.
  f.machineGuid = "0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9";
  f.cpuName = "AMD EPYC";
  f.osVersion = "6.1.0";
  f.productName = "Debian GNU/Linux 12 (bookworm)";
  f.country = "KR";
  f.installPackageType = "full";
  // Sent as channel in the detail bodies and as gid in the callback query.
  f.gid = "kr01";
  // The three versions differ so that a golden text shows which one was used. Both detail and
  // launcher events report 1_2_3 as the game version, but as download version the detail event
  // takes 1_2_4 and the launcher event 1_2_5.
  f.localGameVersion = "1_2_3";
  f.targetGameVersion = "1_2_4";
  f.lastRemoteVersion = "1_2_5";
  f.languageCode = "ko";
  f.gamePath = "/home/u/Kestrune Game/";
  f.launcherFolder = "/opt/ktn/";
  f.downloadSpeedLimit = 4096;
  f.currentLanguage = "ko_KR";
  f.publicAddress = "203.0.113.7";
  // Speeds are bytes per second here and MiB per second with three decimals in the bodies: 1572864
  // / 1048576 gives "1.500".
  f.lowestSpeed = 1572864;    // 1.5 MiB/s
  f.highestSpeed = 10485760;  // 10 MiB/s
  f.lowestSpeedLocation = "data/a.pak";
  f.freeBytesKnown = true;
  // Free space is reported in GiB with three decimals: 5905580032 / 1073741824 gives "5.500".
  f.freeBytes = 5905580032ull;  // 5.5 GiB
  return f;
}

// Before the public address is known, and on a system whose locale names no country.
TelemetryFacts EarlyFacts() {
  // The two missing facts are treated differently in a detail body: an unknown address stays as an
  // empty "ip", while an unknown country drops its key.
  TelemetryFacts f = SampleFacts();
  f.publicAddress.clear();
  f.country.clear();
  return f;
}

// The body is built through a function, so that building happens inside the loop, under the trace
// that names the case.
struct GoldenCase {
  const char* name;
  std::function<std::string()> build;
  const char* expected;
};

TEST(TelemetryEventsTest, BodiesMatchGoldenTexts) {
  const std::vector<GoldenCase> cases = {
      {"ui click lower-cases the action only",
       [] { return BuildUiClickEvent(SampleFacts(), "Click_Button", "InStall"); },
       R"j({"action":"install","event_date":"2023-11-14","event_time":"2023-11-14 22:13:20",)j"
       R"j("game_id":"10043","install_package_type":"full","log_type":"qfnidepcstarteruiclick",)j"
       R"j("pc_id":"vm1234565","uitype":"Click_Button"})j"},
      {"detail 16 drops the speed texts it was given",
       [] {
         return BuildLauncherDetailEvent(SampleFacts(), DetailActionId::ContinueDownload, "9", "8",
                                         "7");
       },
       R"j({"action_id":"16","channel":"kr01","country":"KR","cpu":"AMD EPYC",)j"
       R"j("download_game_version":"1_2_4","event_date":"2023-11-14",)j"
       R"j("event_time":"2023-11-14 22:13:20","game_id":"10043","game_version":"1_2_3",)j"
       R"j("idfa":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","install_package_type":"full",)j"
       R"j("ip":"203.0.113.7","language":"ko","log_type":"qfnidepclauncherdetail",)j"
       R"j("machine_guid":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",)j"
       R"j("pkg":"com.quillfengames.ktn.pc.kr","system_type":"win","system_ver":"6.1.0"})j"},
      {"detail 15 before the address is known, without a country",
       [] {
         return BuildLauncherDetailEvent(EarlyFacts(), DetailActionId::Pause, "2.50", "1024",
                                         "00:01:05");
       },
       R"j({"action_id":"15","channel":"kr01","cpu":"AMD EPYC",)j"
       R"j("download_game_version":"1_2_4","download_time":"00:01:05",)j"
       R"j("event_date":"2023-11-14","event_time":"2023-11-14 22:13:20","game_id":"10043",)j"
       R"j("game_version":"1_2_3","highest_speed":"10.000",)j"
       R"j("idfa":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","install_package_type":"full",)j"
       R"j("ip":"","language":"ko","log_type":"qfnidepclauncherdetail","lowest_speed":"1.500",)j"
       R"j("lowest_speed_location":"data/a.pak",)j"
       R"j("machine_guid":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9",)j"
       R"j("pkg":"com.quillfengames.ktn.pc.kr","size":"1024","speed":"2.50",)j"
       R"j("system_type":"win","system_ver":"6.1.0"})j"},
      {"launcher event with pre_install in capitals and rungame, no pre-download known",
       [] { return BuildLauncherEvent(SampleFacts(), "rungame", "", "", "", "PRE_INSTALL"); },
       R"j({"action_type":"","download_game_version":"1_2_5","event_date":"2023-11-14",)j"
       R"j("event_time":"2023-11-14 22:13:20","game_id":"10043","game_version":"1_2_3",)j"
       R"j("highest_speed":"10.000","if_install_play":"-1",)j"
       R"j("install_game_path":"/home/u/Kestrune Game/","install_launcher_path":"/opt/ktn/",)j"
       R"j("install_package_type":"full","ip":"203.0.113.7","language":"ko",)j"
       R"j("left_capacity":"5.500","limit_speed":"4096","log_type":"qfnidepclauncher",)j"
       R"j("lowest_speed":"1.500","lowest_speed_location":"data/a.pak",)j"
       R"j("machine_guid":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","pc_id":"vm1234565",)j"
       R"j("print_info":"","size":"","speed":"","step":"pre_install",)j"
       R"j("system":"Debian GNU/Linux 12 (bookworm)","system_language":"ko_KR"})j"},
      {"launcher event at install keeps print info and has no if_install_play",
       [] { return BuildLauncherEvent(SampleFacts(), "rungame", "3.2", "77", "Done", "Install"); },
       R"j({"action_type":"done","download_game_version":"1_2_5","event_date":"2023-11-14",)j"
       R"j("event_time":"2023-11-14 22:13:20","game_id":"10043","game_version":"1_2_3",)j"
       R"j("highest_speed":"10.000",)j"
       R"j("install_game_path":"/home/u/Kestrune Game/","install_launcher_path":"/opt/ktn/",)j"
       R"j("install_package_type":"full","ip":"203.0.113.7","language":"ko",)j"
       R"j("left_capacity":"5.500","limit_speed":"4096","log_type":"qfnidepclauncher",)j"
       R"j("lowest_speed":"1.500","lowest_speed_location":"data/a.pak",)j"
       R"j("machine_guid":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","pc_id":"vm1234565",)j"
       R"j("print_info":"rungame","size":"77","speed":"3.2","step":"install",)j"
       R"j("system":"Debian GNU/Linux 12 (bookworm)","system_language":"ko_KR"})j"},
      {"settings event after a speed-limit change only",
       [] { return BuildSettingEvent(SampleFacts(), "", "", 2048, 0); },
       R"j({"event_date":"2023-11-14","event_time":"2023-11-14 22:13:20","game_id":"10043",)j"
       R"j("install_package_type":"full","install_speed_limit":"2048","language":"ko",)j"
       R"j("log_type":"qfnidepcstartersetting",)j"
       R"j("machine_guid":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","pc_id":"vm1234565",)j"
       R"j("pre_install_speed_limit":"0"})j"},
      {"settings event with autostart and close changed",
       [] { return BuildSettingEvent(SampleFacts(), "1", "2", 0, -1); },
       R"j({"close_set":"2","event_date":"2023-11-14","event_time":"2023-11-14 22:13:20",)j"
       R"j("game_id":"10043","if_autostart":"1","install_package_type":"full",)j"
       R"j("install_speed_limit":"0","language":"ko","log_type":"qfnidepcstartersetting",)j"
       R"j("machine_guid":"0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9","pc_id":"vm1234565",)j"
       R"j("pre_install_speed_limit":"-1"})j"},
  };
  for (const GoldenCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::string body = c.build();
    EXPECT_EQ(body, c.expected);
    Json::Value parsed;
    ASSERT_TRUE(ParseJson(body, parsed).Ok());
    for (const std::string& key : parsed.getMemberNames()) {
      EXPECT_TRUE(parsed[key].isString()) << key;
    }
  }
}

TEST(TelemetryEventsTest, CallbackQueriesMatchGoldenTexts) {
  // The part shared by both callbacks checked in full below. What follows it is the event name,
  // the optional event values and the CPU name, which comes last.
  const std::string head =
      "activity_kind=pc_starter&install_package_type=full"
      "&uuid=0f1e2d3c-4b5a-4978-8695-a4b3c2d1e0f9&gid=kr01&app_version=1_2_3"
      "&app_id=com.quillfengames.ktn.pc.kr&app_name=com.quillfengames.ktn.pc.kr"
      "&package_name=com.quillfengames.ktn.pc.kr&created_at=1700000000&store=pc"
      "&game_id=_KTN_GAME_KOREA&ip_address=203.0.113.7&language=ko&os_version=6.1.0";
  EXPECT_EQ(BuildActivityCallback(SampleFacts(), "download_game_finish", "1.5", "2048", "30"),
            head +
                "&event_name=download_game_finish&event_value1=1.5&event_value2=2048"
                "&event_value3=30&cpu_type=AMD%20EPYC");
  // The same three arguments are passed in, but this event carries no values, so the CPU name
  // follows its name directly.
  EXPECT_EQ(BuildActivityCallback(SampleFacts(), "click_launch_start_open", "1", "2", "3"),
            head + "&event_name=click_launch_start_open&cpu_type=AMD%20EPYC");
  for (const char* name : {"click_launch_pause_game", "update_game_finish"}) {
    std::string query = BuildActivityCallback(SampleFacts(), name, "a", "b", "c");
    // Searching for the values together with "&cpu_type=" pins their position as well as their
    // presence.
    EXPECT_NE(query.find("&event_value1=a&event_value2=b&event_value3=c&cpu_type="),
              std::string::npos)
        << name;
  }
}

// Undoes percent encoding for the checks below, independently of the encoder. A plus sign stays a
// plus, since the encoder writes a blank as %20.
std::string PercentDecode(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the percent sign. In "a%26" the sign is at index 1 and 1 + 2 < 4,
    // so "26" is decoded to an ampersand. A sign too near the end is copied as it is.
    if (text[i] == '%' && i + 2 < text.size()) {
      out += static_cast<char>(std::stoi(text.substr(i + 1, 2), nullptr, 16));
      // Together with the loop's own increment this steps over all three characters.
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

TEST(TelemetryEventsTest, HostileValuesCannotEndOrAddAPiece) {
  TelemetryFacts facts = SampleFacts();
  // Each value holds characters that would split or extend the query if they were copied in raw.
  facts.gid = "a&b=c";
  facts.installPackageType = "x y#z";
  facts.languageCode = "\xED\x95\x9C";  // a Hangul syllable in UTF-8
  facts.cpuName = "Intel(R) Core(TM) i7\t@ 3.0GHz";
  // Unescaped, this would add a second ip_address piece to the query.
  facts.publicAddress = "1.2.3.4&ip_address=6.6.6.6";
  // The plus has to be escaped because form decoders read it as a blank. The other four marks are
  // unreserved and stay as they are.
  facts.osVersion = "6.1.0+~-_.";
  // This name is not one of the known events, so v1, v2 and v3 are left out and the expected names
  // below contain no event values.
  std::string query = BuildActivityCallback(facts, "click&evil=1", "v1", "v2", "v3");

  // The ampersands on both sides show that the escaped text is the entire value.
  EXPECT_NE(query.find("&gid=a%26b%3Dc&"), std::string::npos);
  EXPECT_NE(query.find("&install_package_type=x%20y%23z&"), std::string::npos);
  EXPECT_NE(query.find("&language=%ED%95%9C&"), std::string::npos);
  EXPECT_NE(query.find("&os_version=6.1.0%2B~-_.&"), std::string::npos);
  EXPECT_NE(query.find("&cpu_type=Intel%28R%29%20Core%28TM%29%20i7%09%40%203.0GHz"),
            std::string::npos);

  // Every piece is one name and one value, the names in their fixed order, and each value
  // decodes back to what was given.
  std::vector<std::string> names, values;
  size_t start = 0;
  // The comparison includes the end of the text, so a trailing ampersand yields an empty piece,
  // which then fails the check for an equals sign. With a plain less-than it would go unnoticed.
  while (start <= query.size()) {
    size_t end = query.find('&', start);
    // Without a further ampersand the length is npos, which takes the rest of the text.
    std::string piece = query.substr(start, end == std::string::npos ? end : end - start);
    size_t equals = piece.find('=');
    ASSERT_NE(equals, std::string::npos) << piece;
    // A second equals sign would mean that one from a value had come through unescaped.
    EXPECT_EQ(piece.find('=', equals + 1), std::string::npos) << piece;
    names.push_back(piece.substr(0, equals));
    values.push_back(PercentDecode(piece.substr(equals + 1)));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  const std::vector<std::string> expectedNames = {
      "activity_kind", "install_package_type", "uuid",       "gid",     "app_version", "app_id",
      "app_name",      "package_name",         "created_at", "store",   "game_id",     "ip_address",
      "language",      "os_version",           "event_name", "cpu_type"};
  EXPECT_EQ(names, expectedNames);
  // The size must match before the fixed indexes below are used. They follow expectedNames: 1 is
  // install_package_type, 3 gid, 11 ip_address, 12 language, 14 event_name and 15 cpu_type.
  ASSERT_EQ(values.size(), expectedNames.size());
  EXPECT_EQ(values[1], facts.installPackageType);
  EXPECT_EQ(values[3], facts.gid);
  EXPECT_EQ(values[11], facts.publicAddress);
  EXPECT_EQ(values[12], facts.languageCode);
  EXPECT_EQ(values[14], "click&evil=1");
  EXPECT_EQ(values[15], facts.cpuName);
}

// A folder name in another encoding or a server's version text with stray bytes still gives
// bodies and queries that a strict collector reads as UTF-8 text.
TEST(TelemetryEventsTest, BodiesAndQueriesAreValidUtf8) {
  TelemetryFacts facts = SampleFacts();
  facts.gamePath = "/home/J\xF6rg/Kestrune Game/";
  facts.localGameVersion = "1_2_\xC3";
  facts.lastRemoteVersion = "1_2_\x80";
  facts.cpuName = "AMD \xFF EPYC";
  auto valid = [](const std::string& text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr);
  };
  const std::string replacement = "\xEF\xBF\xBD";
  const std::string body = BuildLauncherEvent(facts, "info", "1", "2", "update", "install");
  EXPECT_TRUE(valid(body)) << body;
  Json::Value parsed;
  ASSERT_TRUE(ParseJson(body, parsed).Ok());
  EXPECT_EQ(parsed["install_game_path"].asString(), "/home/J" + replacement + "rg/Kestrune Game/");
  EXPECT_EQ(parsed["game_version"].asString(), "1_2_" + replacement);
  EXPECT_EQ(parsed["download_game_version"].asString(), "1_2_" + replacement);
  const std::string detail =
      BuildLauncherDetailEvent(facts, DetailActionId::ClickPlay, "0", "0", "0");
  EXPECT_TRUE(valid(detail)) << detail;
  EXPECT_NE(detail.find("\"cpu\":\"AMD " + replacement + " EPYC\""), std::string::npos);

  const std::string query = BuildActivityCallback(facts, "click_play", "", "", "");
  EXPECT_NE(query.find("&app_version=1_2_%EF%BF%BD&"), std::string::npos) << query;
  EXPECT_NE(query.find("&cpu_type=AMD%20%EF%BF%BD%20EPYC"), std::string::npos) << query;
}

TEST(TelemetryEventsTest, EncodingAndLowerCasingTouchOnlyWhatTheyShould) {
  EXPECT_EQ(PercentEncode(""), "");
  EXPECT_EQ(PercentEncode("AZaz09-._~"), "AZaz09-._~");
  // The byte 0xFF must give exactly two digits. Where char is signed it is negative, and widening
  // it without a cast to unsigned would print more.
  EXPECT_EQ(PercentEncode(std::string("\x7F\xFF /?", 5)), "%7F%FF%20%2F%3F");
  // Only A to Z change. The two bytes at the end are a capital letter in UTF-8 and must stay
  // whole.
  EXPECT_EQ(LowerAscii("ABC xyz \xC3\x84"), "abc xyz \xC3\x84");
}

TEST(TelemetryEventsTest, IfInstallPlayFollowsThePreDownloadAndTheGame) {
  struct Case {
    const char* preDownloadVersion;
    int comparison;
    bool gameRunning;
    const char* printInfo;
    const char* expected;
  };
  const Case cases[] = {
      {"", 1, true, "rungame", "-1"},      {"1_2_9", -5, true, "rungame", "-1"},
      {"1_2_9", 0, false, "", "-1"},       {"1_2_9", 1, false, "", "0"},
      {"1_2_9", 1, true, "", "1"},         {"1_2_9", 1, false, "rungame", "1"},
      {"1_2_9", 1, false, "RunGame", "0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preDownloadVersion) + "/" + std::to_string(c.comparison) + "/" +
                 c.printInfo);
    TelemetryFacts facts = SampleFacts();
    facts.preDownloadVersion = c.preDownloadVersion;
    facts.preDownloadComparison = c.comparison;
    facts.gameRunning = c.gameRunning;
    Json::Value body;
    ASSERT_TRUE(
        ParseJson(BuildLauncherEvent(facts, c.printInfo, "", "", "", "pre_install"), body).Ok());
    EXPECT_EQ(body["if_install_play"].asString(), c.expected);
    EXPECT_EQ(body["print_info"].asString(),
              std::string(c.printInfo) == "rungame" ? "" : c.printInfo);
  }
}

TEST(TelemetryEventsTest, OnlyKnownActionIdTextsAreTaken) {
  // The first three are numbers without an action. "15 " and "015" show that the whole text is
  // compared, since reading them as numbers would give the known id 15.
  for (const char* text : {"19", "12", "24", "", "15 ", "015"}) {
    DetailActionId id = DetailActionId::ClickPlay;
    EXPECT_FALSE(DetailActionFromText(text, id)) << text;
    // A refused text leaves the caller's id as it was.
    EXPECT_EQ(id, DetailActionId::ClickPlay);
  }
}

TEST(TelemetryEventsTest, UnknownFreeSpaceGivesAnEmptyCapacity) {
  TelemetryFacts facts = SampleFacts();
  facts.freeBytesKnown = false;
  Json::Value body;
  ASSERT_TRUE(ParseJson(BuildLauncherEvent(facts, "", "", "", "", "play"), body).Ok());
  EXPECT_EQ(body["left_capacity"].asString(), "");
}

TEST(TelemetryEventsTest, ActionIdsPairWithTheirCallbackNames) {
  const std::vector<std::tuple<DetailActionId, std::string, std::string>> table = {
      {DetailActionId::LauncherOpened, "13", "click_launch_start_open"},
      {DetailActionId::ClickDownload, "14", "click_launch_download_game"},
      {DetailActionId::Pause, "15", "click_launch_pause_game"},
      {DetailActionId::ContinueDownload, "16", "click_launch_continue_download_game"},
      {DetailActionId::DownloadFinished, "17", "download_game_finish"},
      {DetailActionId::ClickPlay, "18", "click_launch_play_game"},
      {DetailActionId::ClickUpdateGame, "20", "click_launch_update_game"},
      {DetailActionId::ClickUpdateLauncher, "21", "click_launch_update_launcher"},
      {DetailActionId::UpdateFinished, "22", "update_game_finish"},
      {DetailActionId::ApplySucceeded, "23", "apply_update_game_success"},
  };
  for (const auto& [id, text, name] : table) {
    EXPECT_EQ(DetailActionText(id), text);
    EXPECT_EQ(DetailCallbackEventName(id), name);
    DetailActionId parsed = DetailActionId::LauncherOpened;
    EXPECT_TRUE(DetailActionFromText(text, parsed));
    EXPECT_EQ(parsed, id);
    // Exactly the ids whose callback carries event values carry the speed statistics.
    Json::Value body;
    ASSERT_TRUE(ParseJson(BuildLauncherDetailEvent(SampleFacts(), id, "1", "2", "3"), body).Ok());
    bool withValues =
        BuildActivityCallback(SampleFacts(), name, "1", "2", "3").find("event_value1") !=
        std::string::npos;
    EXPECT_EQ(body.isMember("lowest_speed"), withValues) << text;
    EXPECT_EQ(body.isMember("speed"), withValues) << text;
  }
}

}  // namespace
