// The whole update through the headless runner against nginx on loopback: a fresh install,
// an update with patches made by bsdiff, runs killed in the middle and resumed, a full disk,
// and the replace run that puts a new launcher in place.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <json/json.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Launcher/core/file_ops.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/paths.h"
#include "Launcher/core/replace_step.h"
#include "Platform/base/clock.h"
#include "support/engine_runner.h"
#include "support/nginx_server.h"
#include "support/scoped_tmpfs.h"
#include "support/temp_dir.h"
#include "support/test_bytes.h"
#include "support/version_map_files.h"
#include "support/wait.h"

using namespace ktn;

namespace {

using testing_support::Bytes;
using testing_support::GameMap;
using testing_support::LauncherMap;
using testing_support::MapEntry;
using testing_support::Md5Of;
using testing_support::NginxServer;
using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScopedTmpfs;
using testing_support::TempDir;
using testing_support::WaitFor;
using testing_support::WriteFile;

using Files = testing_support::MapFiles;

const std::string kMakePatch = std::string(KTN_SOURCE_DIR) + "/tools/make-patch/make_patch.py";
constexpr char kOldVersion[] = "10077_1_0";
constexpr char kNewVersion[] = "10077_2_0";

class EngineUpdateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The runner's desktop folders are the test's own, never the user's.
    testing_support::UseDesktopFoldersBelow(dir_);
    ::setenv("KTN_GAME_RECORD", dir_.Sub("game_record.txt").c_str(), 1);
    ::setenv("KTN_GAME_EXIT_AFTER_MS", "2000", 1);
    ::unsetenv("DISPLAY");
  }
  void TearDown() override {
    ::unsetenv("KTN_GAME_RECORD");
    ::unsetenv("KTN_GAME_EXIT_AFTER_MS");
  }

  // Starts nginx with a gate host and a content host (serving the release folder), with
  // extra directives for the content host and for the host of the next version.
  void StartServers(const std::string& cdnConfig = "", const std::string& nextConfig = "") {
    nginx_.AddHost({"gate", dir_.Sub("gate"), ""});
    nginx_.AddHost({"cdn", "", cdnConfig});
    // The hosts of the next version, named by the pre-download service.
    nginx_.AddHost({"next", dir_.Sub("next"), nextConfig});
    std::string error;
    ASSERT_TRUE(nginx_.Start(&error)) << error;
    WriteFile(dir_.Sub("gate/get/urls"), testing_support::GateUrlsReply(nginx_.BaseUrl("cdn")));
    Json::Value info;
    info["KOREA_pc_addr"].append(nginx_.BaseUrl("next"));
    Json::Value preDownload;
    preDownload["info"] = JsonToNetworkText(info);
    WriteFile(dir_.Sub("gate/pre_download"), JsonToNetworkText(preDownload));
  }
  // A launcher folder whose own map equals the release's, so the launcher phase has
  // nothing to do, with the game folder set.
  void PrepareLauncher() {
    WriteFile(Launcher("launcher.exe"), "launcher");
    const std::string map = LauncherMap("1.0.3", {{"launcher.exe", "launcher"}});
    WriteFile(Launcher("launcher_version_map.txt"), map);
    WriteFile(Release("launcher_version_map.txt"), map);
    Json::Value env;
    env["gamePath"] = Game("");
    WriteFile(Launcher("save/EnvConfig.json"), JsonToNetworkText(env));
    Json::Value settings;
    settings["GateURLs"].append(nginx_.BaseUrl("gate"));
    WriteFile(Launcher("save/setting.json"), JsonToNetworkText(settings));
  }
  void Publish(const std::string& version, const Files& files, const std::string& root = "") {
    const std::string folder = root.empty() ? nginx_.ReleaseFolder() : root;
    WriteFile(folder + "/version_map.txt", GameMap(version, files));
    for (const auto& [name, content] : files) WriteFile(folder + "/" + name, content);
  }
  void Install(const std::string& version, const Files& files) {
    WriteFile(Game("version_map.txt"), GameMap(version, files));
    for (const auto& [name, content] : files) WriteFile(Game(name), content);
  }
  // A bsdiff patch from the installed content to the new one, published for the version
  // it starts from, and listed in that version's patch list.
  void PublishPatch(const std::string& from, const std::string& name, const std::string& old,
                    const std::string& next, Json::Value& patchList, const std::string& root = "") {
    const std::string folder = root.empty() ? nginx_.ReleaseFolder() : root;
    WriteFile(dir_.Sub("work/old"), old);
    WriteFile(dir_.Sub("work/new"), next);
    const std::string patchPath = folder + "/patchs/" + from + "/" + name + ".patch";
    WriteFile(patchPath, "");
    int code = -1;
    RunCommand("python3 '" + kMakePatch + "' '" + dir_.Sub("work/old") + "' '" +
                   dir_.Sub("work/new") + "' '" + patchPath + "'",
               &code);
    ASSERT_EQ(code, 0);
    patchList[name] = MapEntry(ReadFile(patchPath));
    WriteFile(folder + "/patchs/" + from + "/patch_list.txt", JsonToNetworkText(patchList));
    WriteFile(folder + "/patchs/" + from + "/ZORV.exe.patch", "probe");
  }

  using Run = testing_support::EngineRun;
  Run RunRunner(const std::string& flags) const {
    return testing_support::RunEngine(Launcher(""), flags);
  }
  // The runner in the background, for a run that is killed.
  std::unique_ptr<testing_support::EngineProcess> StartRunner(const std::string& flags,
                                                              const std::string& output) const {
    return std::make_unique<testing_support::EngineProcess>(Launcher(""), flags, output);
  }

  // Bytes the content host sent for a path over all requests.
  long long BytesSent(const std::string& uri) const {
    long long total = 0;
    for (const auto& entry : nginx_.AccessLog("cdn")) {
      if (entry.uri == uri && entry.status / 100 == 2) total += entry.bytesSent;
    }
    return total;
  }
  int Requests(const std::string& uri) const { return nginx_.Requests("cdn", uri); }
  void ExpectInstalled(const Files& files) {
    for (const auto& [name, content] : files) {
      EXPECT_TRUE(ReadFile(Game(name)) == content) << name;
    }
  }

  std::string Launcher(const std::string& name) const { return launcherRoot_ + "/" + name; }
  std::string Game(const std::string& name) const { return dir_.Sub("game/" + name); }
  std::string Release(const std::string& name) const { return nginx_.ReleaseFolder() + "/" + name; }

  // The order matters: launcherRoot_ is initialized from dir_, and members are destroyed in
  // reverse, so nginx_ goes before the folder holding the files it serves.
  TempDir dir_;
  std::string launcherRoot_ = dir_.Sub("launcher");
  NginxServer nginx_;
};

TEST_F(EngineUpdateTest, FreshInstallIntoAGameFolderThatDoesNotExistYet) {
  StartServers();
  PrepareLauncher();
  const std::string game = ReadFile(std::string(KTN_BIN_DIR) + "/ZORV.exe");
  const Files files = {{"ZORV.exe", game},
                       {"ZORV_Data/level0", Bytes(400000, 1)},
                       {"ZORV_Data/sub/level1", Bytes(1000, 2)},
                       {"readme.txt", "read me"},
                       {"empty.txt", ""}};
  Publish(kNewVersion, files);
  // Guards the premise: neither the fixture nor the helpers may have created the game folder.
  ASSERT_FALSE(IsDirectory(Game("")));

  const Run run = RunRunner("--launch --timeout 120");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ExpectInstalled(files);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, files));
  EXPECT_FALSE(IsRegularFile(Game("tmp_version_map.txt")));
  EXPECT_FALSE(IsRegularFile(Launcher("update/apply_list.txt")));
  struct stat st;
  ASSERT_EQ(::stat(Game("ZORV.exe").c_str(), &st), 0);
  // HTTP carries no file mode, so the owner's execute bit must have been set by the update itself.
  EXPECT_NE(st.st_mode & 0100, 0u);
  EXPECT_TRUE(run.Has("msg WM_LAUNCHER_PROGRESS 0 100"));

  // The stand-in game was started in its folder with the map's md5 and, for this version,
  // the platform part.
  ASSERT_TRUE(WaitFor([&] { return IsRegularFile(dir_.Sub("game_record.txt")); }, 5000))
      << run.output;
  const std::string record = ReadFile(dir_.Sub("game_record.txt"));
  const std::string md5 = Md5Of(ReadFile(Game("version_map.txt")));
  // Game("") has a trailing slash while the recorded folder has none, hence the cut last
  // character.
  EXPECT_NE(record.find("folder " + Game("").substr(0, Game("").size() - 1) + "\n"),
            std::string::npos)
      << record;
  // The md5 passed to the game is that of the installed version_map.txt as a whole, not of an
  // entry in it.
  EXPECT_NE(record.find("arg " + Game("ZORV.exe") + "\narg " + md5 + "\narg win\narg 0|1\n"),
            std::string::npos)
      << record;
}

TEST_F(EngineUpdateTest, UpdateWithBsdiffPatchesIsByteIdentical) {
  StartServers();
  PrepareLauncher();
  const std::string big = Bytes(2000000, 3);
  std::string bigNext = big;
  // An overwrite in place keeps the size, while the insertion moves the last 500000 bytes by 30000
  // and makes the file 2030000 bytes long, so the patch must cope with shifted content and a new
  // size.
  bigNext.replace(5000, 20000, Bytes(20000, 4));
  bigNext.insert(1500000, Bytes(30000, 5));
  const std::string mid = Bytes(300000, 6);
  std::string midNext = mid;
  midNext.replace(100, 1000, Bytes(1000, 7));
  const Files old = {{"ZORV_Data/big.assets", big},
                     {"ZORV_Data/mid.assets", mid},
                     {"same.txt", "same"},
                     {"gone.txt", "gone"}};
  const Files next = {{"ZORV_Data/big.assets", bigNext},
                      {"ZORV_Data/mid.assets", midNext},
                      {"same.txt", "same"},
                      {"added.txt", "added"}};
  Install(kOldVersion, old);
  Publish(kNewVersion, next);
  Json::Value patchList(Json::objectValue);
  PublishPatch(kOldVersion, "ZORV_Data/big.assets", big, bigNext, patchList);
  // The same patchList again, so the list written by this second call names both patches.
  PublishPatch(kOldVersion, "ZORV_Data/mid.assets", mid, midNext, patchList);

  const Run run = RunRunner("--game-check --timeout 120");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ExpectInstalled(next);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, next));
  // The changed files came as patches, the new one whole.
  EXPECT_EQ(Requests(std::string("/patchs/") + kOldVersion + "/ZORV_Data/big.assets.patch"), 1);
  // No request for the whole file shows that the result really came from the patch and not from a
  // fallback.
  EXPECT_EQ(Requests("/ZORV_Data/big.assets"), 0);
  EXPECT_EQ(Requests("/ZORV_Data/mid.assets"), 0);
  EXPECT_EQ(Requests("/added.txt"), 1);
  EXPECT_FALSE(IsRegularFile(Launcher("update/ZORV_Data/big.assets.patch")));
}

TEST_F(EngineUpdateTest, KilledDuringDownloadResumesWithoutFetchingAgain) {
  // One megabyte a second per transfer: a run is killed while the files are on their way.
  StartServers("limit_rate 1m;");
  PrepareLauncher();
  const Files files = {
      {"a.bin", Bytes(3000000, 8)}, {"b.bin", Bytes(2500000, 9)}, {"c.bin", Bytes(2000000, 10)}};
  Publish(kNewVersion, files);
  ::mkdir(Game("").c_str(), 0755);

  {
    const auto runner = StartRunner("--game-check --timeout 120", dir_.Sub("run1.txt"));
    // Killed once a resume file records progress.
    ASSERT_TRUE(WaitFor(
        [&] {
          Json::Value resume;
          std::string text;
          return ReadWholeFile(Launcher("update/a.bin.cfg"), text) &&
                 ParseJson(text, resume).Ok() && resume["infoList"][0]["begin"].asInt() > 500000;
        },
        30000));
    runner->Kill();
  }
  EXPECT_FALSE(IsRegularFile(Game("version_map.txt")));
  EXPECT_TRUE(IsRegularFile(Game("tmp_version_map.txt")));

  const auto second = StartRunner("--game-check --timeout 120", dir_.Sub("run2.txt"));
  ASSERT_EQ(second->Wait(), 0) << ReadFile(dir_.Sub("run2.txt"));
  ExpectInstalled(files);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, files));
  // What the first run had saved was not fetched again: at most about the last second of
  // each transfer (the resume file is written once a second) comes twice.
  for (const auto& [name, content] : files) {
    EXPECT_LE(BytesSent("/" + name), static_cast<long long>(content.size()) + 1500000) << name;
  }
  bool resumed = false;
  for (const auto& entry : nginx_.AccessLog("cdn")) {
    if (entry.uri == "/a.bin" && entry.range.rfind("bytes=0-", 0) != 0) resumed = true;
  }
  EXPECT_TRUE(resumed);
}

TEST_F(EngineUpdateTest, ADownloadAcrossTheWrapOfTheTickCountEnds) {
  // About the wrap of the engine's tick count 24.8 days after boot: the runner's clocks start
  // a second before it, and a second of data per transfer is still on its way then.
  StartServers("limit_rate 1m;");
  PrepareLauncher();
  const Files files = {
      {"a.bin", Bytes(2500000, 60)}, {"b.bin", Bytes(2500000, 61)}, {"c.bin", Bytes(2500000, 62)}};
  Publish(kNewVersion, files);
  testing_support::EngineRunOptions options;
  options.clockSeconds = static_cast<int>(platform::kTickPeriod / 1000) - 1;
  const Run run = testing_support::RunEngine(Launcher(""), "--game-check --timeout 120", options);
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ExpectInstalled(files);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, files));
}

TEST_F(EngineUpdateTest, KilledDuringApplyResumesAndCommitsOnlyWhenEverythingIsRight) {
  // The launcher folder (and its update folder) on a file system of its own, so every file
  // is copied into the game folder and the apply takes a while.
  ScopedTmpfs tmpfs(launcherRoot_, "256m");
  if (!tmpfs.ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  StartServers();
  PrepareLauncher();
  Files old, next;
  for (int i = 0; i < 400; ++i) {
    const std::string name = "ZORV_Data/f" + std::to_string(1000 + i);
    old.emplace_back(name, Bytes(20000, 100 + i));
    next.emplace_back(name, Bytes(20000, 1000 + i));
  }
  Install(kOldVersion, old);
  Publish(kNewVersion, next);

  {
    const auto runner = StartRunner("--game-check --timeout 120", dir_.Sub("run1.txt"));
    // Killed once a tenth of the files is in place.
    ASSERT_TRUE(WaitFor(
        [&] {
          int placed = 0;
          for (int i = 0; i < 400; i += 8)
            placed += ReadFile(Game(next[i].first)) == next[i].second;
          return placed >= 5;
        },
        60000));
    runner->Kill();
  }
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kOldVersion, old));
  ASSERT_TRUE(IsRegularFile(Game("tmp_version_map.txt")));
  int placed = 0;
  for (const auto& [name, content] : next) placed += ReadFile(Game(name)) == content;
  ASSERT_LT(placed, 400) << "the apply ended before the kill";
  nginx_.ClearAccessLogs();

  const auto second = StartRunner("--game-check --timeout 120", dir_.Sub("run2.txt"));
  ASSERT_EQ(second->Wait(), 0) << ReadFile(dir_.Sub("run2.txt"));
  ExpectInstalled(next);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, next));
  // Every file had been downloaded by the first run.
  for (const auto& [name, content] : next) EXPECT_EQ(Requests("/" + name), 0) << name;
}

TEST_F(EngineUpdateTest, FullDiskIsReportedAndTheInstalledGameStaysAsItWas) {
  // Only the launcher folder is limited: 2 MiB cannot hold the 4000000 bytes of a.bin, while the
  // game folder lies outside the mount and has room.
  ScopedTmpfs tmpfs(launcherRoot_, "2m");
  if (!tmpfs.ok()) GTEST_SKIP() << "no tmpfs can be mounted here";
  StartServers();
  PrepareLauncher();
  const Files old = {{"a.bin", Bytes(100000, 11)}, {"b.bin", Bytes(100000, 12)}};
  const Files next = {{"a.bin", Bytes(4000000, 13)}, {"b.bin", Bytes(100000, 14)}};
  Install(kOldVersion, old);
  Publish(kNewVersion, next);

  const Run run = RunRunner("--game-check --timeout 120");
  EXPECT_EQ(run.exitCode, 1) << run.output;
  EXPECT_TRUE(run.Has("error DiskFull 112")) << run.output;
  // Even b.bin, whose new content would have fitted, must still be the old one: nothing is placed
  // until all downloads are in.
  ExpectInstalled(old);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kOldVersion, old));
}

TEST_F(EngineUpdateTest, PreDownloadFillsItsFolderAndTheNextUpdateTakesItOver) {
  StartServers();
  PrepareLauncher();
  const std::string big = Bytes(1500000, 20);
  std::string bigNext = big;
  bigNext.replace(1000, 5000, Bytes(5000, 21));
  const Files current = {{"ZORV_Data/big.assets", big}, {"a.txt", "a"}, {"same.txt", "same"}};
  const Files next = {{"ZORV_Data/big.assets", bigNext},
                      {"a.txt", "a, next"},
                      {"same.txt", "same"},
                      {"new.bin", Bytes(200000, 22)}};
  Install(kOldVersion, current);
  // The released version equals the installed one, so the game check finds nothing to do and the
  // newer version is known only through the pre-download host.
  Publish(kOldVersion, current);
  Publish(kNewVersion, next, dir_.Sub("next"));
  Json::Value patchList(Json::objectValue);
  PublishPatch(kOldVersion, "ZORV_Data/big.assets", big, bigNext, patchList, dir_.Sub("next"));

  const Run first = RunRunner("--game-check --predownload --timeout 120");
  ASSERT_EQ(first.exitCode, 0) << first.output;
  const std::string folder = Launcher(std::string("update/predownload/") + kNewVersion + "/");
  // The map under its final name, with the temporary one gone, marks the pre-download as complete.
  EXPECT_TRUE(IsRegularFile(folder + "predownload_version_map.txt"));
  EXPECT_FALSE(IsRegularFile(folder + "tmp_predownload_version_map.txt"));
  const std::string patch =
      ReadFile(dir_.Sub(std::string("next/patchs/") + kOldVersion + "/ZORV_Data/big.assets.patch"));
  // Files are stored flat under the md5 of the bytes downloaded: the patch's md5 for big.assets,
  // the content's own for a.txt.
  EXPECT_TRUE(ReadFile(folder + Md5Of(patch)) == patch);
  EXPECT_EQ(ReadFile(folder + Md5Of("a, next")), "a, next");
  EXPECT_TRUE(first.Has("msg WM_LAUNCHER_PREDOWNLOAD_STATE 3 0")) << first.output;
  // The installed game is still the current version.
  ExpectInstalled(current);

  // The next version is released: its update takes every file from the pre-download.
  Publish(kNewVersion, next);
  // The content host needs its own patch and list, as the first went to the next version's host.
  // The stored patch is found by md5, so this second build must yield the same bytes.
  Json::Value releasedList(Json::objectValue);
  PublishPatch(kOldVersion, "ZORV_Data/big.assets", big, bigNext, releasedList);
  nginx_.ClearAccessLogs();
  const Run second = RunRunner("--game-check --timeout 120");
  ASSERT_EQ(second.exitCode, 0) << second.output;
  ExpectInstalled(next);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, next));
  // Only maps, the patch list and the small extra file may be asked for; a request for any game
  // file or real patch means the stored copy was not used.
  for (const auto& entry : nginx_.AccessLog("cdn")) {
    EXPECT_TRUE(entry.uri == "/version_map.txt" || entry.uri == "/launcher_version_map.txt" ||
                entry.uri.find("patch_list.txt") != std::string::npos ||
                entry.uri.find("ZORV.exe.patch") != std::string::npos)
        << entry.uri;
  }
}

TEST_F(EngineUpdateTest, AnInterruptedPreDownloadIsNeverInstalledUnchecked) {
  // The next version's host sends slowly: the pre-download is killed just after its file
  // was created, before much of it (or its resume file) was written.
  StartServers("", "limit_rate 200k;");
  PrepareLauncher();
  const Files current = {{"a.txt", "a"}};
  const Files next = {{"a.txt", "a"}, {"big.bin", Bytes(3000000, 30)}};
  Install(kOldVersion, current);
  Publish(kOldVersion, current);
  Publish(kNewVersion, next, dir_.Sub("next"));
  const std::string stored =
      Launcher(std::string("update/predownload/") + kNewVersion + "/" + Md5Of(next[1].second));
  {
    const auto runner =
        StartRunner("--game-check --predownload --timeout 120", dir_.Sub("run1.txt"));
    ASSERT_TRUE(WaitFor([&] { return ::access(stored.c_str(), F_OK) == 0; }, 60000))
        << ReadFile(dir_.Sub("run1.txt"));
    runner->Kill();
  }
  ASSERT_LT(GetFileSize(stored), 3000000);

  // The version is released: its update installs the whole file or fails, never the cut one.
  Publish(kNewVersion, next);
  const Run run = RunRunner("--game-check --timeout 120");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  ExpectInstalled(next);
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, next));
}

TEST_F(EngineUpdateTest, MapEntriesWithoutMd5OrSizeAreRefusedAndNothingIsInstalled) {
  // The content host serves corrupted copies: only the map's md5 can tell.
  StartServers();
  PrepareLauncher();
  const Files old = {{"a.bin", Bytes(1000, 40)}, {"b.bin", Bytes(1000, 41)}};
  Install(kOldVersion, old);
  WriteFile(Release("a.bin"), Bytes(1000, 42));
  WriteFile(Release("b.bin"), "");
  const std::string md5 = Md5Of(Bytes(1000, 43));
  const std::string version = std::string(R"({"version":{"md5":")") + kNewVersion + R"("},)";
  const std::string maps[] = {
      version + R"("a.bin":{"md5":")" + md5 + R"("},"b.bin":)" +
          JsonToNetworkText(MapEntry(old[1].second)) + "}",
      version + R"("a.bin":{"md5":")" + md5 + R"(","size":0}})",
      version + R"("a.bin":{"size":1000}})",
      version + R"("a.bin":{"md5":"","size":1000}})",
      "{}",
      "null",
      R"({"a.bin":{"md5":")" + md5 + R"(","size":1000}})",
  };
  for (const std::string& map : maps) {
    SCOPED_TRACE(map);
    WriteFile(Release("version_map.txt"), map);
    nginx_.ClearAccessLogs();
    const Run run = RunRunner("--game-check --answer 0 --timeout 60");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    EXPECT_NE(run.output.find("title Load Failed:"), std::string::npos) << run.output;
    ExpectInstalled(old);
    EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kOldVersion, old));
    EXPECT_FALSE(IsRegularFile(Game("tmp_version_map.txt")));
    EXPECT_EQ(Requests("/a.bin") + Requests("/b.bin"), 0);
  }
}

TEST_F(EngineUpdateTest, AGameMapThatCannotBeCommittedIsAnErrorAndTheRetryCommitsIt) {
  StartServers();
  PrepareLauncher();
  const Files files = {{"a.bin", Bytes(1000, 50)}, {"b.bin", Bytes(200000, 51)}};
  // a.bin is already right although no map is installed, so b.bin is the only file to fetch.
  WriteFile(Game("a.bin"), files[0].second);
  // The place of the installed map is taken: the update can place its files but not say so.
  ASSERT_TRUE(CreateDirectories(Game("version_map.txt/x")));
  Publish(kNewVersion, files);

  const Run failed = RunRunner("--game-check --answer 0 --timeout 60");
  EXPECT_EQ(failed.exitCode, 1) << failed.output;
  EXPECT_TRUE(failed.Has("title Update failed. Please try again.")) << failed.output;
  EXPECT_TRUE(failed.Has("box STRING_ERROR_NOTICE -")) << failed.output;
  // The files are in place although the run failed: only the final step, writing the map, could
  // not be done.
  ExpectInstalled(files);

  DeleteFolderTree(Game("version_map.txt"));
  nginx_.ClearAccessLogs();
  const Run retried = RunRunner("--game-check --timeout 60");
  ASSERT_EQ(retried.exitCode, 0) << retried.output;
  EXPECT_EQ(ReadFile(Game("version_map.txt")), GameMap(kNewVersion, files));
  // The failed run had already placed b.bin, so the retry only has to check it and write the map.
  EXPECT_EQ(Requests("/b.bin"), 0);
}

TEST_F(EngineUpdateTest, HostilePreDownloadMapIsRefusedWithNothingWrittenOutside) {
  StartServers();
  PrepareLauncher();
  const Files current = {{"a.txt", "a"}};
  Install(kOldVersion, current);
  Publish(kOldVersion, current);
  // The first map puts the path in an md5, which names a stored file: four steps up from
  // update/predownload/10077_2_0/ leave the launcher folder. The second puts it in the version,
  // which names the folder: two steps up from update/predownload/ end in the launcher folder
  // itself.
  for (
      const char* map :
      {R"({"version":{"md5":"10077_2_0"},"a.txt":{"md5":"../../../../escaped","size":1}})",
       R"({"version":{"md5":"../../escaped"},"a.txt":{"md5":"0123456789abcdef0123456789abcdef","size":1}})"}) {
    SCOPED_TRACE(map);
    WriteFile(dir_.Sub("next/version_map.txt"), map);
    const Run run = RunRunner("--game-check --predownload --timeout 120");
    EXPECT_EQ(run.exitCode, 1) << run.output;
    // Searches the whole temporary tree, so the file is found wherever the dots may have led.
    const std::string found = RunCommand("find '" + dir_.path() + "' -name 'escaped*'");
    EXPECT_TRUE(found.empty()) << found;
  }
}

TEST_F(EngineUpdateTest, HostileLauncherMapIsRefusedWithNothingWrittenOutside) {
  StartServers();
  PrepareLauncher();
  // The names cover a plain file, one under cef/ and a font, because a launcher update treats
  // these three kinds differently.
  for (const char* name : {"../escaped", "cef/../../escaped", "../escaped.ttf"}) {
    SCOPED_TRACE(name);
    WriteFile(Release("launcher_version_map.txt"),
              LauncherMap("1.0.4", {{"launcher.exe", "launcher"}, {name, "payload"}}));
    // What a client that resolved the dots would fetch.
    WriteFile(Release("escaped"), "payload");
    WriteFile(Release("escaped.ttf"), "payload");
    const Run run = RunRunner("--timeout 60");
    // A launcher update that fails ends in the ready state without a box.
    EXPECT_EQ(run.exitCode, 0) << run.output;
    // The release folder is left out of the search because the payloads published above lie there
    // under the same names.
    EXPECT_EQ(RunCommand("find '" + dir_.path() + "' -name 'escaped*' -not -path '" +
                         nginx_.ReleaseFolder() + "/*'"),
              "");
    // The local map must stay at 1.0.3; taking over the new one would record the refused update as
    // done.
    EXPECT_EQ(ReadFile(Launcher("launcher_version_map.txt")),
              LauncherMap("1.0.3", {{"launcher.exe", "launcher"}}));
  }
}

TEST_F(EngineUpdateTest, LauncherUpdateIsAppliedThroughTheReplaceStep) {
  StartServers();
  PrepareLauncher();
  // The new launcher (a script standing in for the next build) notes that it was started.
  const std::string newLauncher = "#!/bin/sh\necho started > started.txt\n";
  const Files launcherFiles = {{"launcher.exe", newLauncher},
                               {"cef/locales/en.pak", "runtime"},
                               {"LomaN.ttf", "font bytes"},
                               {"notes.txt", "notes"}};
  WriteFile(Release("launcher_version_map.txt"), LauncherMap("1.0.4", launcherFiles));
  for (const auto& [name, content] : launcherFiles) WriteFile(Release(name), content);
  RunCommand("cp '" + std::string(KTN_BIN_DIR) + "/launcher.exe' '" + Launcher("launcher.exe") +
             "'");

  const Run run = RunRunner("--timeout 120");
  ASSERT_EQ(run.exitCode, 0) << run.output;
  EXPECT_TRUE(run.Has("box STRING_UPDATE_NOTICE STRING_UPDATE_LAUNCHER")) << run.output;
  EXPECT_EQ(ReadFile(Launcher("notes.txt")), "notes");
  EXPECT_EQ(ReadFile(Launcher("update/launcher.exe")), newLauncher);
  EXPECT_TRUE(IsRegularFile(Launcher("update/cef_update.txt")));
  EXPECT_TRUE(IsRegularFile(Launcher("update/font_update.txt")));

  // What the accepted question starts: a copy of the launcher runs the replace step.
  {
    testing_support::ScopedWorkingFolder cwd(Launcher(""));
    StartSelfReplace("./launcher.exe", true);
  }
  ASSERT_TRUE(WaitFor([&] { return IsRegularFile(Launcher("started.txt")); }, 20000));
  EXPECT_EQ(ReadFile(Launcher("launcher.exe")), newLauncher);
  EXPECT_EQ(ReadFile(Launcher("cef/locales/en.pak")), "runtime");
  EXPECT_EQ(ReadFile(dir_.Sub("home/.local/share/fonts/ktn-launcher/LomaN.ttf")), "font bytes");
  EXPECT_FALSE(IsRegularFile(Launcher("update/cef_update.txt")));
  EXPECT_FALSE(IsRegularFile(Launcher("update/font_update.txt")));
  // The temporary copy deleted itself.
  EXPECT_TRUE(WaitFor([&] { return !IsRegularFile(Launcher("launcher_temp.exe")); }, 5000));
}

TEST_F(EngineUpdateTest, TheLauncherCarriesItsFontsBuiltIn) {
  const std::string image = dir_.Sub("resources.bin");
  int code = -1;
  // Copies the raw bytes of the one section that holds the resources, so a match cannot come from
  // elsewhere in the program.
  RunCommand("objcopy -O binary --only-section=ktn_resources '" + std::string(KTN_BIN_DIR) +
                 "/launcher.exe' '" + image + "'",
             &code);
  ASSERT_EQ(code, 0);
  const std::string section = ReadFile(image);
  for (const char* name : {"LomaN.ttf", "LomaB.ttf", "SourceHanSansCNRegular.ttf",
                           "SourceHanSansCNBold.ttf", "NotoSansHans-Regular.ttf"}) {
    const std::string font = ReadFile(std::string(KTN_BIN_DIR) + "/../fonts/" + name);
    // An empty text is found in any section, so a font that could not be read would otherwise
    // pass.
    ASSERT_GT(font.size(), 10000u) << name;
    // The first 4096 bytes locate the font, then the whole of it is compared from that point; a
    // copy cut short by the section's end does not match.
    const size_t at = section.find(font.substr(0, 4096));
    ASSERT_NE(at, std::string::npos) << name;
    EXPECT_TRUE(section.compare(at, font.size(), font) == 0) << name;
  }
}

}  // namespace
