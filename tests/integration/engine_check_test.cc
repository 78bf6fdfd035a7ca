// The headless runner against real HTTPS servers on loopback: a gate host serving static
// replies and a content host serving the release (maps and patch lists).
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/md5.h"
#include "Launcher/engine/transfer/download_manager.h"
#include "Platform/system/named_lock.h"
#include "support/engine_runner.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/version_map_files.h"

using namespace ktn;

namespace {

using testing_support::GameMap;
using testing_support::MapEntry;
using testing_support::NginxServer;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::TempDir;
using testing_support::WriteFile;

constexpr char kLauncherBinary[] = "the launcher's own bytes";
constexpr char kGameVersion[] = "1_0_5";
constexpr char kNextGameVersion[] = "1_0_6";

using RunResult = testing_support::EngineRun;

// The launcher's map of the release, which the launcher folder already matches.
std::string LauncherMap(const std::string& version) {
  return testing_support::LauncherMap(version, {{"launcher.exe", kLauncherBinary}});
}

class EngineCheckTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runner takes the launcher's instance lock; each test has a lock folder of its own,
    // and desktop folders of its own, never the user's.
    testing_support::UseDesktopFoldersBelow(dir_);
    nginx_.AddHost({"gate", dir_.Sub("gate"), ""});
    nginx_.AddHost({"cdn", "", ""});
    std::string error;
    ASSERT_TRUE(nginx_.Start(&error)) << error;

    WriteFile(Launcher("launcher.exe"), kLauncherBinary);
    WriteFile(Launcher("launcher_version_map.txt"), LauncherMap("1.0.3"));
    WriteFile(Release("launcher_version_map.txt"), LauncherMap("1.0.3"));
    Json::Value env;
    env["gamePath"] = dir_.Sub("game");
    WriteFile(Launcher("save/EnvConfig.json"), JsonToNetworkText(env));
    UseGate(nginx_.BaseUrl("gate"));
    SetGateReply(GateReply(true, true, ""));
  }

  std::string Launcher(const std::string& name) const { return dir_.Sub("launcher/" + name); }
  std::string Game(const std::string& name) const { return dir_.Sub("game/" + name); }
  std::string Release(const std::string& name) const { return nginx_.ReleaseFolder() + "/" + name; }

  void UseGate(const std::string& url) {
    Json::Value settings;
    settings["GateURLs"].append(url);
    WriteFile(Launcher("save/setting.json"), JsonToNetworkText(settings));
  }

  // Hosts at the top level (the game phase reads them there) and inside "Others" (the
  // launcher phase); cdnMap, when given, is carried as the remote game map.
  std::string GateReply(bool topLevelHosts, bool othersHosts, const std::string& cdnMap) const {
    Json::Value others;
    others["PatchOption"] = 2;
    others["ActivityAddr"] = "https://activity.invalid/launcher/news?channel=KOREA";
    if (othersHosts) others["DlcAddr"].append(nginx_.BaseUrl("cdn"));
    Json::Value reply;
    reply["Others"] = JsonToNetworkText(others);
    if (topLevelHosts) reply["DlcAddr"].append(nginx_.BaseUrl("cdn"));
    if (!cdnMap.empty()) reply["CDN"] = cdnMap;
    return JsonToNetworkText(reply);
  }
  void SetGateReply(const std::string& body) { WriteFile(dir_.Sub("gate/get/urls"), body); }

  RunResult Run(const std::string& flags) const {
    return testing_support::RunEngine(dir_.Sub("launcher"), flags);
  }

  // The runner killed when it has not ended after the given seconds (exit code 137 then),
  // for faults that would keep it from ever ending.
  RunResult RunWithin(int seconds, const std::string& flags) const {
    testing_support::EngineRunOptions options;
    options.killAfterSeconds = seconds;
    return testing_support::RunEngine(dir_.Sub("launcher"), flags, options);
  }

  bool Requested(const std::string& host, const std::string& uri) const {
    for (const auto& entry : nginx_.AccessLog(host)) {
      if (entry.uri == uri) return true;
    }
    return false;
  }

  TempDir dir_;
  NginxServer nginx_;
};

TEST_F(EngineCheckTest, LauncherPhaseWithEqualMapEndsReady) {
  const RunResult run = Run("--timeout 60");
  EXPECT_EQ(run.exitCode, 0);
  const std::vector<std::string> expected = {
      "msg WM_LAUNCHER_STATE_CHANGED 0 0", "msg WM_LAUNCHER_STATE_CHANGED 0 0",
      "msg WM_LAUNCHER_PROGRESS 0 95",     "msg WM_LAUNCHER_STATE_CHANGED 0 0",
      "msg WM_LAUNCHER_PROGRESS 0 100",    "msg WM_LAUNCHER_STATE_CHANGED 0 0"};
  EXPECT_EQ(run.lines, expected);
  EXPECT_TRUE(Requested("cdn", "/launcher_version_map.txt"));
  // The remote map became the local one and its temporary copy is gone.
  EXPECT_FALSE(IsRegularFile(Launcher("tmp_launcher_version_map.txt")));
  EXPECT_EQ(ReadFile(Launcher("launcher_version_map.txt")), LauncherMap("1.0.3"));
  EXPECT_TRUE(IsDirectory(Launcher("update")));
  EXPECT_TRUE(IsDirectory(Launcher("exception")));
  // The gate was asked once, with the device id and without a game version.
  const auto gateLog = nginx_.AccessLog("gate");
  ASSERT_EQ(gateLog.size(), 1u);
  EXPECT_EQ(gateLog[0].args.rfind("key=WIN10KOREA_&udid=", 0), 0u) << gateLog[0].args;
}

TEST_F(EngineCheckTest, GamePhaseWithLocalMapGoesThroughThePatchList) {
  WriteFile(Game("version_map.txt"), GameMap(kGameVersion, {{"a.txt", "a"}, {"b.txt", "b"}}));
  const std::string remote = GameMap(kNextGameVersion, {{"a.txt", "a"}, {"b.txt", "b2"}});
  WriteFile(Release("version_map.txt"), remote);
  Json::Value patches;
  patches["b.txt"] = MapEntry("patch bytes");
  WriteFile(Release(std::string("patchs/") + kGameVersion + "/patch_list.txt"),
            JsonToNetworkText(patches));

  const RunResult run = Run("--game-check --answer 0 --timeout 60");
  ASSERT_GE(run.lines.size(), 12u);
  const std::vector<std::string> game(run.lines.begin() + 6, run.lines.begin() + 12);
  // Local check, remote map, comparison; the patch list posts nothing; then the downloads.
  const std::vector<std::string> expected = {
      "msg WM_LAUNCHER_STATE_CHANGED 0 0", "msg WM_LAUNCHER_STATE_CHANGED 0 0",
      "msg WM_LAUNCHER_PROGRESS 0 95",     "msg WM_LAUNCHER_STATE_CHANGED 0 0",
      "msg WM_LAUNCHER_PROGRESS 0 100",    "msg WM_LAUNCHER_STATE_CHANGED 0 0"};
  EXPECT_EQ(game, expected);
  EXPECT_TRUE(Requested("cdn", "/version_map.txt"));
  EXPECT_TRUE(Requested("cdn", std::string("/patchs/") + kGameVersion + "/patch_list.txt"));
  // The changed file is asked for as the patch the list names.
  bool patchAsked = false;
  for (const auto& entry : nginx_.AccessLog("cdn")) {
    if (entry.uri.rfind(std::string("/patchs/") + kGameVersion + "/b.txt.", 0) == 0) {
      patchAsked = true;
    }
  }
  EXPECT_TRUE(patchAsked);
  // The remote map waits beside the installed one until the update is complete.
  EXPECT_EQ(ReadFile(Game("tmp_version_map.txt")), remote);
  EXPECT_EQ(ReadFile(Game("version_map.txt")),
            GameMap(kGameVersion, {{"a.txt", "a"}, {"b.txt", "b"}}));
  const auto gateLog = nginx_.AccessLog("gate");
  ASSERT_EQ(gateLog.size(), 2u);
  EXPECT_EQ(gateLog[1].args.rfind(std::string("key=WIN10KOREA_") + kGameVersion + "&udid=", 0), 0u);
}

TEST_F(EngineCheckTest, GamePhaseHashesTheFolderWhenNoMapIsInstalled) {
  const std::vector<std::pair<std::string, std::string>> files = {
      {"ZORV.exe", "game binary"},
      {"ZORV_Data/level0", std::string(300000, 'x')},
      {"ZORV_Data/sub/level1", "level one"},
      {"readme.txt", "read me"},
      {"ZORV_Data/deep/deeper/asset", "asset"}};
  for (const auto& [name, content] : files) WriteFile(Game(name), content);
  // Folders of the launcher's own making are never part of the game, at any depth.
  WriteFile(Game("save/profile.dat"), "user data");
  WriteFile(Game("ZORV_Data/cef_temp/cache"), "cache");
  WriteFile(Game("update/x"), "x");
  const std::string remote = GameMap(kGameVersion, files);
  WriteFile(Release("version_map.txt"), remote);

  const RunResult run = Run("--game-check --timeout 60");
  EXPECT_EQ(run.exitCode, 0);
  // One message per hashed file, in listing order: (1 - left / total) * 90 in single
  // precision, truncated (so 17 and 35 for the first two of five).
  const std::vector<std::string> expectedProgress = {
      "msg WM_LAUNCHER_PROGRESS 0 17", "msg WM_LAUNCHER_PROGRESS 0 35",
      "msg WM_LAUNCHER_PROGRESS 0 54", "msg WM_LAUNCHER_PROGRESS 0 72",
      "msg WM_LAUNCHER_PROGRESS 0 90", "msg WM_LAUNCHER_PROGRESS 0 95",
      "msg WM_LAUNCHER_PROGRESS 0 100"};
  const std::vector<std::string> progress = run.Starting("msg WM_LAUNCHER_PROGRESS");
  // The launcher phase posts 95 and 100 first.
  ASSERT_EQ(progress.size(), 9u);
  EXPECT_EQ(std::vector<std::string>(progress.begin() + 2, progress.end()), expectedProgress);
  // Every hashed file matched: nothing to fetch, the remote map is now the installed one.
  EXPECT_EQ(ReadFile(Game("version_map.txt")), remote);
  EXPECT_FALSE(IsRegularFile(Game("tmp_version_map.txt")));
  EXPECT_FALSE(Requested("cdn", std::string("/patchs/") + kGameVersion + "/patch_list.txt"));
}

TEST_F(EngineCheckTest, GateReplyCarryingTheMapSkipsTheRemoteRequest) {
  const std::string map = GameMap(kGameVersion, {{"a.txt", "a"}});
  WriteFile(Game("a.txt"), "a");
  SetGateReply(GateReply(true, true, map));

  const RunResult run = Run("--game-check --timeout 60");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_FALSE(Requested("cdn", "/version_map.txt"));
  EXPECT_EQ(ReadFile(Game("version_map.txt")), map);
  // The game phase posts no 95: the remote-map step did not run.
  const std::vector<std::string> progress = run.Starting("msg WM_LAUNCHER_PROGRESS");
  const std::vector<std::string> expected = {
      "msg WM_LAUNCHER_PROGRESS 0 95", "msg WM_LAUNCHER_PROGRESS 0 100",
      "msg WM_LAUNCHER_PROGRESS 0 90", "msg WM_LAUNCHER_PROGRESS 0 100"};
  EXPECT_EQ(progress, expected);
}

TEST_F(EngineCheckTest, GateFailureIsSilentForTheLauncherAndRetryableForTheGame) {
  UseGate(NginxServer::RefusedUrl());
  const RunResult launcher = Run("--timeout 60");
  EXPECT_EQ(launcher.exitCode, 0);
  const std::vector<std::string> quiet = {"msg WM_LAUNCHER_STATE_CHANGED 0 0",
                                          "msg WM_LAUNCHER_STATE_CHANGED 0 0"};
  EXPECT_EQ(launcher.lines, quiet);

  const RunResult game = Run("--game-check --answer 0 --timeout 60");
  EXPECT_EQ(game.exitCode, 1);
  ASSERT_GE(game.lines.size(), 3u);
  EXPECT_TRUE(game.Has("box STRING_ERROR_NOTICE -"));
  EXPECT_EQ(game.lines[game.lines.size() - 2].rfind("title Request Failed:", 0), 0u);
  EXPECT_EQ(game.lines.back(), "error StartFailed -2");
}

TEST_F(EngineCheckTest, LongRefusedGameReplyIsSavedToResponseFile) {
  // Hosts only inside "Others": fine for the launcher phase, refused by the game phase.
  const std::string reply = GateReply(false, true, "");
  ASSERT_GT(reply.size(), 128u);
  SetGateReply(reply);
  const RunResult run = Run("--game-check --timeout 60");
  EXPECT_EQ(run.exitCode, 1);
  EXPECT_TRUE(run.Has("title Invalid DlcAddr"));
  EXPECT_EQ(run.lines.back(), "error 0 0");
  EXPECT_EQ(ReadFile(Launcher("exception/response.txt")), reply);
}

// A reply larger than what it can be is refused as it arrives and never parsed: a gate
// reply (which may carry the game's map) beyond its cap, and the game's map beyond its own.
TEST_F(EngineCheckTest, RepliesBeyondTheirCapsAreRefusedAsTheyArrive) {
  WriteFile(Game("version_map.txt"), GameMap(kGameVersion, {{"a.txt", "a"}}));
  WriteFile(Release(std::string("patchs/") + kGameVersion + "/patch_list.txt"), "{}");
  WriteFile(Release("a.txt"), "a2");
  const std::string map = GameMap(kNextGameVersion, {{"a.txt", "a2"}});
  const std::string gate = GateReply(true, true, "");
  struct Case {
    const char* name;
    std::string gate, map;
    size_t cap;
  } cases[] = {
      // JSON allows white space after the value, so both stay valid replies.
      {"gate reply", gate + std::string(kGateReplyLimit, ' '), map, kGateReplyLimit},
      {"game map", gate, map + std::string(kMapReplyLimit, ' '), kMapReplyLimit},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SetGateReply(c.gate);
    WriteFile(Release("version_map.txt"), c.map);
    const RunResult run = Run("--game-check --answer 0 --timeout 120");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        run.Has("title Request Failed:reply larger than " + std::to_string(c.cap) + " bytes"))
        << run.lines.back();
    EXPECT_FALSE(IsRegularFile(Launcher("exception/response.txt")));
    EXPECT_FALSE(IsRegularFile(Game("tmp_version_map.txt")));
  }
}

TEST_F(EngineCheckTest, HostileListsAreRefusedWhole) {
  WriteFile(Game("version_map.txt"), GameMap(kGameVersion, {{"a.txt", "a"}}));
  const std::string patchList = std::string("patchs/") + kGameVersion + "/patch_list.txt";
  struct Case {
    std::string file;
    std::string name;
    std::string title;
  } cases[] = {
      {"version_map.txt", "../escaped.txt", "title Load Failed:unsafe file name"},
      {"version_map.txt", "ZORV_Data/../../escaped.txt", "title Load Failed:unsafe file name"},
      {patchList, "../../escaped.txt", "title Load Failed:unsafe file name in patch list"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file + " " + c.name);
    RemoveFile(Game("tmp_version_map.txt"));
    WriteFile(Release("version_map.txt"), GameMap(kNextGameVersion, {{"a.txt", "a2"}}));
    WriteFile(Release(patchList), "{}");
    Json::Value hostile;
    hostile["version"]["md5"] = kNextGameVersion;
    hostile[c.name] = MapEntry("evil");
    hostile["a.txt"] = MapEntry("a2");
    WriteFile(Release(c.file), JsonToNetworkText(hostile));

    const RunResult run = Run("--game-check --answer 0 --timeout 60");
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.Has("box STRING_ERROR_NOTICE -"));
    ASSERT_GE(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[run.lines.size() - 2].rfind(c.title, 0), 0u)
        << run.lines[run.lines.size() - 2];
    EXPECT_FALSE(IsRegularFile(dir_.Sub("escaped.txt")));
    EXPECT_FALSE(IsRegularFile(Game("../escaped.txt")));
    EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kGameVersion, {{"a.txt", "a"}}));
    // A refused remote map is not kept.
    if (c.file == "version_map.txt") {
      EXPECT_FALSE(IsRegularFile(Game("tmp_version_map.txt")));
    }
  }
}

TEST_F(EngineCheckTest, SpecialFilesInTheGameFolderNeverHoldTheEngine) {
  // A fifo opened for reading waits for a writer that never comes.
  const struct {
    const char* fifo;
    bool update;
  } cases[] = {
      // The source of a file the check renames on the way in.
      {"ZORV_Data/Resources/unity_default_resources", false},
      // The remote map's place, copied over the installed map once an update is in.
      {"tmp_version_map.txt", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fifo);
    std::filesystem::remove_all(Game(""));
    const std::string installed = GameMap(kGameVersion, {{"a.txt", "a"}});
    WriteFile(Game("version_map.txt"), installed);
    WriteFile(Game("a.txt"), "a");
    std::filesystem::create_directories(std::filesystem::path(Game(c.fifo)).parent_path());
    ASSERT_EQ(mkfifo(Game(c.fifo).c_str(), 0644), 0) << c.fifo;
    WriteFile(Release("version_map.txt"),
              c.update ? GameMap(kNextGameVersion, {{"a.txt", "a2"}}) : installed);
    WriteFile(Release("a.txt"), "a2");

    const RunResult run = RunWithin(60, "--game-check --timeout 30");
    // It ends with an outcome of its own, not by its time-out and not by the kill.
    EXPECT_TRUE(run.exitCode == 0 || run.exitCode == 1) << run.exitCode;
    if (!c.update) {
      EXPECT_EQ(run.exitCode, 0);
      EXPECT_FALSE(IsRegularFile(Game("ZORV_Data/Resources/unity default resources")));
    }
  }
}

TEST_F(EngineCheckTest, AGameFolderWithABackslashInItsNameIsThatFolder) {
  const std::string folder = dir_.Sub("My\\Game");
  // Where the name would lead if its backslash were taken for a separator.
  const std::string decoy = GameMap(kGameVersion, {{"decoy.txt", "d"}});
  WriteFile(dir_.Sub("My/Game/version_map.txt"), decoy);
  // A local name with a backslash is that name: "sub\\x.txt" is no copy of "sub/x.txt".
  WriteFile(folder + "/sub\\x.txt", "x");
  WriteFile(folder + "/a.txt", "a");
  Json::Value env;
  env["gamePath"] = folder;
  WriteFile(Launcher("save/EnvConfig.json"), JsonToNetworkText(env));
  const std::string remote = GameMap(kGameVersion, {{"a.txt", "a"}, {"sub/x.txt", "x"}});
  WriteFile(Release("version_map.txt"), remote);
  WriteFile(Release("sub/x.txt"), "x");

  const RunResult run = Run("--game-check --timeout 60");
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_TRUE(Requested("cdn", "/sub/x.txt"));
  EXPECT_EQ(ReadFile(folder + "/sub/x.txt"), "x");
  EXPECT_EQ(ReadFile(folder + "/version_map.txt"), remote);
  EXPECT_EQ(ReadFile(dir_.Sub("My/Game/version_map.txt")), decoy);
  EXPECT_FALSE(IsRegularFile(dir_.Sub("My/Game/sub/x.txt")));
}

TEST_F(EngineCheckTest, AStopIsHeardWhileALargeFileIsHashed) {
  // 100 GiB that take no room on the disk; hashing them through takes minutes.
  WriteFile(Game("huge.bin"), "");
  if (::truncate(Game("huge.bin").c_str(), int64_t{100} << 30) != 0) {
    GTEST_SKIP() << "no sparse file of 100 GiB can be made here";
  }
  WriteFile(Release("version_map.txt"), GameMap(kGameVersion, {{"huge.bin", ""}}));

  const RunResult run = RunWithin(60, "--game-check --timeout 3");
  EXPECT_EQ(run.exitCode, 2) << "ended by its own time-out, not by the kill";
}

TEST_F(EngineCheckTest, RunnerRefusesToStartBesideAnotherInstance) {
  std::unique_ptr<platform::NamedLock> launcher;
  ASSERT_EQ(platform::NamedLock::TryAcquire(platform::kLauncherInstanceLock, &launcher), 0);
  const RunResult refused = Run("--game-check --timeout 60");
  EXPECT_EQ(refused.exitCode, 3);
  ASSERT_EQ(refused.lines.size(), 1u);
  EXPECT_NE(refused.lines[0].find("a launcher or another runner is running"), std::string::npos)
      << refused.lines[0];
  // Nothing of the launcher folder was touched, nothing was asked.
  EXPECT_FALSE(IsDirectory(Launcher("update")));
  EXPECT_TRUE(nginx_.AccessLog("gate").empty());

  launcher.reset();
  EXPECT_EQ(Run("--timeout 60").exitCode, 0);
}

}  // namespace
