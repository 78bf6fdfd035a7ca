// The update through the headless runner against nginx on loopback, with releases that a
// careless or hostile server publishes and game folders that a player changed: maps that
// name the engine's own files, no file or a bad version, names written on Windows, patches
// that cannot rebuild an edited file, and a game map with a launcher of its own.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/md5.h"
#include "Launcher/core/replace_step.h"
#include "support/engine_runner.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/version_map_files.h"

using namespace ktn;

namespace {

using testing_support::NginxServer;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

using Files = testing_support::MapFiles;
using testing_support::Bytes;
using testing_support::GameMap;
using testing_support::LauncherMap;

const std::string kMakePatch = std::string(KTN_SOURCE_DIR) + "/tools/make-patch/make_patch.py";
constexpr char kOldVersion[] = "10077_1_0";
constexpr char kNewVersion[] = "10077_2_0";

class EngineHostileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    testing_support::UseDesktopFoldersBelow(dir_);
    ::unsetenv("DISPLAY");
    nginx_.AddHost({"gate", dir_.Sub("gate"), ""});
    nginx_.AddHost({"cdn", "", ""});
    std::string error;
    ASSERT_TRUE(nginx_.Start(&error)) << error;
    WriteFile(dir_.Sub("gate/get/urls"), testing_support::GateUrlsReply(nginx_.BaseUrl("cdn")));

    // The launcher's own map equals the release's, so its phase has nothing to do.
    WriteFile(Launcher("launcher.exe"), "launcher");
    PublishLauncher({{"launcher.exe", "launcher"}});
    WriteFile(Launcher("launcher_version_map.txt"),
              LauncherMap("1.0.3", {{"launcher.exe", "launcher"}}));
    Json::Value env;
    env["gamePath"] = Game("");
    WriteFile(Launcher("save/EnvConfig.json"), JsonToNetworkText(env));
    Json::Value settings;
    settings["GateURLs"].append(nginx_.BaseUrl("gate"));
    WriteFile(Launcher("save/setting.json"), JsonToNetworkText(settings));
  }

  void PublishLauncher(const Files& files, const std::string& version = "1.0.3") {
    WriteFile(Release("launcher_version_map.txt"), LauncherMap(version, files));
    for (const auto& [name, content] : files) WriteFile(Release(name), content);
  }
  void Publish(const std::string& mapText, const Files& files) {
    WriteFile(Release("version_map.txt"), mapText);
    for (const auto& [name, content] : files) WriteFile(Release(name), content);
  }
  void Install(const std::string& version, const Files& files) {
    WriteFile(Game("version_map.txt"), GameMap(version, files));
    for (const auto& [name, content] : files) WriteFile(Game(name), content);
  }
  // A bsdiff patch of one file from the old version, with the patch list and the probe.
  void PublishPatch(const std::string& name, const std::string& old, const std::string& next) {
    WriteFile(dir_.Sub("work/old"), old);
    WriteFile(dir_.Sub("work/new"), next);
    const std::string folder = Release(std::string("patchs/") + kOldVersion);
    const std::string patchPath = folder + "/" + name + ".patch";
    WriteFile(patchPath, "");
    int code = -1;
    RunCommand("python3 '" + kMakePatch + "' '" + dir_.Sub("work/old") + "' '" +
                   dir_.Sub("work/new") + "' '" + patchPath + "'",
               &code);
    ASSERT_EQ(code, 0);
    Json::Value list;
    list[name] = testing_support::MapEntry(ReadFile(patchPath));
    WriteFile(folder + "/patch_list.txt", JsonToNetworkText(list));
    WriteFile(folder + "/ZORV.exe.patch", "probe");
  }

  using Run = testing_support::EngineRun;
  Run RunRunner(const std::string& flags) {
    return testing_support::RunEngine(Launcher(""), flags);
  }
  int Requests(const std::string& uri) const { return nginx_.Requests("cdn", uri); }

  std::string Launcher(const std::string& name) const { return dir_.Sub("launcher/" + name); }
  std::string Game(const std::string& name) const { return dir_.Sub("game/" + name); }
  std::string Release(const std::string& name) const { return nginx_.ReleaseFolder() + "/" + name; }

  TempDir dir_;
  NginxServer nginx_;
};

TEST_F(EngineHostileTest, GameMapsThatCannotBeInstalledAreRefusedAndTheGameStaysAsItWas) {
  const Files installed = {{"ZORV.exe", "old game"}, {"data/a.bin", "old a"}};
  const std::string file =
      R"(,"data/a.bin":)" + JsonToNetworkText(testing_support::MapEntry("new a"));
  const struct {
    const char* name;
    std::string map;
    const char* reason;
  } cases[] = {
      // Named like the saved remote map, or the engine's apply list, in their folders.
      {"saved remote map",
       R"({"version":{"md5":"10077_2_0"},"tmp_version_map.txt":)" +
           JsonToNetworkText(testing_support::MapEntry("garbage")) + file + "}",
       "names a file of the launcher: \"tmp_version_map.txt\""},
      {"apply list",
       R"({"version":{"md5":"10077_2_0"},"apply_list.txt":)" +
           JsonToNetworkText(
               testing_support::MapEntry(R"({"version":"10077_2_0","fileList":["data/a.bin"]})")) +
           file + "}",
       "names a file of the launcher: \"apply_list.txt\""},
      {"no file at all", R"({"version":{"md5":"10077_2_0"}})", "lists no file"},
      {"a version that climbs out of the patch folder",
       R"({"version":{"md5":"../../10077_2_0"})" + file + "}", "bad version text"},
      {"a version with a query", R"({"version":{"md5":"10077_2_0?x=1"})" + file + "}",
       "bad version text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Game(""));
    std::filesystem::remove_all(Launcher("update"));
    Install(kOldVersion, installed);
    Publish(c.map, {{"data/a.bin", "new a"},
                    {"tmp_version_map.txt", "garbage"},
                    {"apply_list.txt", R"({"version":"10077_2_0","fileList":["data/a.bin"]})"}});
    const Run run = RunRunner("--game-check --answer 0 --timeout 60");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("title Load Failed:"), std::string::npos) << run.output;
    EXPECT_NE(run.output.find(c.reason), std::string::npos) << run.output;
    EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kOldVersion, installed));
    EXPECT_EQ(ReadFile(Game("data/a.bin")), "old a");
    EXPECT_FALSE(IsRegularFile(Game("tmp_version_map.txt")));
  }
}

TEST_F(EngineHostileTest, NamesWrittenOnWindowsInstallBelowTheirFolders) {
  const Files files = {{"ZORV.exe", "game"}, {"ZORV_Data/Managed/a.dll", Bytes(5000, 1)}};
  Json::Value map(Json::objectValue);
  map["version"]["md5"] = kNewVersion;
  map["ZORV.exe"] = testing_support::MapEntry("game");
  map["ZORV_Data\\Managed\\a.dll"] = testing_support::MapEntry(Bytes(5000, 1));
  Publish(JsonToNetworkText(map), files);
  const Run run = RunRunner("--game-check --timeout 60");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(ReadFile(Game("ZORV_Data/Managed/a.dll")) == Bytes(5000, 1));
  EXPECT_FALSE(IsRegularFile(Game("ZORV_Data\\Managed\\a.dll")));
  // A first install has no version to patch from: nothing below "patchs" is asked for.
  for (const auto& entry : nginx_.AccessLog("cdn")) {
    EXPECT_EQ(entry.uri.find("patchs"), std::string::npos) << entry.uri;
  }
}

TEST_F(EngineHostileTest, AnInstalledVersionThatWouldLeaveThePatchFolderIsNoVersion) {
  const Files release = {{"ZORV.exe", "game"}, {"data/a.bin", Bytes(3000, 4)}};
  Publish(GameMap(kNewVersion, release), release);
  for (const char* version : {"..", "10077_1_0?x=1", "10077_1_0/../../x"}) {
    SCOPED_TRACE(version);
    std::filesystem::remove_all(Game(""));
    nginx_.ClearAccessLogs();
    // An earlier release, or a hand, left this version in the installed map; patches from
    // it would be asked for outside "patchs/" or with a query.
    Install(version, {{"ZORV.exe", "old game"}});
    WriteFile(Release("patch_list.txt"), "{}");
    const Run run = RunRunner("--game-check --timeout 60");
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(ReadFile(Game("data/a.bin")) == Bytes(3000, 4));
    EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, release));
    for (const auto& entry : nginx_.AccessLog("cdn")) {
      EXPECT_EQ(entry.uri.find("patch"), std::string::npos) << entry.uri;
      EXPECT_EQ(entry.args, "") << entry.uri;
    }
  }
}

TEST_F(EngineHostileTest, AFileThePlayerEditedIsFetchedWholeWhenItsPatchCannotRebuildIt) {
  const std::string old = Bytes(300000, 2);
  std::string next = old;
  next.replace(1000, 5000, Bytes(5000, 3));
  const Files installed = {{"ZORV.exe", "game"}, {"data/big.bin", old}};
  const Files release = {{"ZORV.exe", "game"}, {"data/big.bin", next}};
  Install(kOldVersion, installed);
  Publish(GameMap(kNewVersion, release), release);
  PublishPatch("data/big.bin", old, next);
  // The player changed the old file: the patch runs from other bytes.
  std::string edited = old;
  edited.replace(200000, 10, "edited....");
  WriteFile(Game("data/big.bin"), edited);

  const Run run = RunRunner("--game-check --answer 0 --timeout 120");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(ReadFile(Game("data/big.bin")) == next);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, release));
  EXPECT_EQ(Requests(std::string("/patchs/") + kOldVersion + "/data/big.bin.patch"), 1);
  EXPECT_EQ(Requests("/data/big.bin"), 1);
}

TEST_F(EngineHostileTest, TheGamesLauncherNeverBecomesTheLauncher) {
  // The launcher map names one new launcher, the game map another; the player cancels the
  // launcher's update question, so the new launcher waits for the replace run at exit.
  const std::string listed = "#!/bin/sh\n# the launcher map's launcher\n";
  PublishLauncher({{"launcher.exe", listed}}, "1.0.4");
  const std::string gamesOwn = "#!/bin/sh\n# the game map's launcher, larger than the other\n";
  const Files release = {{"ZORV.exe", "game"}, {"launcher.exe", gamesOwn}};
  WriteFile(Release("version_map.txt"), GameMap(kNewVersion, release));
  WriteFile(Release("ZORV.exe"), "game");

  const Run run = RunRunner("--game-check --answer 0 --timeout 120");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(run.Has("box STRING_UPDATE_NOTICE STRING_UPDATE_LAUNCHER")) << run.output;
  EXPECT_EQ(ReadFile(Launcher("update/launcher.exe")), listed);
  EXPECT_EQ(ReadFile(Game("ZORV.exe")), "game");
  EXPECT_FALSE(IsRegularFile(Game("launcher.exe")));

  // What the exit starts; a download of another launcher cut short later leaves the
  // launcher as it is.
  {
    ScopedWorkingFolder cwd(Launcher(""));
    RunReplaceStep("./update/launcher.exe", "./launcher.exe", "", 0);
    EXPECT_EQ(ReadFile("launcher.exe"), listed);
    WriteFile("launcher.exe", "launcher");
    WriteFile("update/launcher.exe", gamesOwn.substr(0, 20));
    RunReplaceStep("./update/launcher.exe", "./launcher.exe", "", 0);
    EXPECT_EQ(ReadFile("launcher.exe"), "launcher");
  }
}

}  // namespace
