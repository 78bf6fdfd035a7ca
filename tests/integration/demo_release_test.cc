// The demo release of tools/demo: the maker's release must hold what its maps say, its
// patches must rebuild the new files, and the headless runner must install the game from it
// (first install and update through patches) over HTTPS from the demo's own nginx.
#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Platform/ui/label.h"
#include "support/engine_runner.h"
#include "support/launcher_driver.h"
#include "support/temp_dir.h"
#include "support/xvfb_display.h"

namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ShellQuote;
using testing_support::TempDir;

Json::Value ParseJson(const std::string& text) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) {
    ADD_FAILURE() << "not JSON: " << errors << "\n" << text;
  }
  return root;
}

Json::Value ReadJson(const std::string& path) {
  return ParseJson(ReadFile(path));
}

// md5sum, not the program's own hashing, is the judge here.
std::string Md5Sum(const std::string& path) {
  int code = -1;
  const std::string out = RunCommand("md5sum " + ShellQuote(path) + " 2>/dev/null", &code);
  return code == 0 ? out.substr(0, 32) : "";
}

long long FileSize(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 ? static_cast<long long>(st.st_size) : -1;
}

struct Entry {
  std::string md5;
  long long size = 0;
};

// Entries of a map in either form, and its version text.
std::map<std::string, Entry> MapEntries(const Json::Value& map, std::string* version) {
  const bool list = map.isMember("list");
  const Json::Value& source = list ? map["list"] : map;
  if (version) *version = list ? map["version"].asString() : map["version"]["md5"].asString();
  std::map<std::string, Entry> entries;
  for (const std::string& name : source.getMemberNames()) {
    if (!list && name == "version") continue;
    entries[name] = Entry{source[name]["md5"].asString(), source[name]["size"].asInt64()};
  }
  return entries;
}

void ExpectFilesMatch(const std::string& folder, const std::map<std::string, Entry>& entries) {
  for (const auto& [name, entry] : entries) {
    const std::string path = folder + "/" + name;
    EXPECT_EQ(Md5Sum(path), entry.md5) << path;
    EXPECT_EQ(FileSize(path), entry.size) << path;
  }
}

struct DemoOptions {
  std::string installed = "none";
  std::string mapForm = "list";
  int patchOption = 2;
  bool fresh = false;
};

// A demo made in a temporary folder and served by its own nginx for the life of the object.
class Demo {
 public:
  explicit Demo(const DemoOptions& options) : options_(options) { made_ = Make(); }

  ~Demo() {
    if (!served_) return;
    RunCommand("kill -TERM \"$(cat " + ShellQuote(Field("nginx_prefix") + "/nginx.pid") +
               ")\" 2>/dev/null; sleep 0.2");
  }

  bool made() const { return made_; }
  std::string Field(const std::string& name) const { return manifest_[name].asString(); }
  std::string Cdn(const std::string& name) const { return Field("release") + "/cdn/" + name; }
  std::string Scratch(const std::string& name) const { return dir_.Sub(name); }
  // The desktop folders of the demo's runs, private to the test.
  std::string Home(const std::string& name = "") const { return dir_.Sub("home/" + name); }
  // Makes the demo again in the same folder, on the same port, as a later run of the maker.
  bool MakeAgain(const DemoOptions& options) {
    options_ = options;
    return made_ = Make();
  }

  // nginx daemonises once its sockets listen; the pid file then names the master. The
  // maker's port was free when it was picked, so another program may have taken it since:
  // then the release is made again on a new port.
  bool Serve() {
    std::string log;
    for (int attempt = 0; attempt < 3 && made_ && !served_; ++attempt) {
      if (attempt > 0) made_ = Make();
      int code = -1;
      log = RunCommand("nginx -p " + ShellQuote(Field("nginx_prefix")) + " -c " +
                           ShellQuote(Field("nginx_conf")) + " 2>&1",
                       &code);
      served_ = code == 0;
    }
    if (!served_) ADD_FAILURE() << "nginx did not start:\n" << log;
    return served_;
  }

  // GET through the demo's authority: the body, with the HTTP code in *status.
  std::string Get(const std::string& url, int* status) const {
    const std::string out = RunCommand("curl -sS --cacert " + ShellQuote(Field("ca")) +
                                       " -w '\\n%{http_code}' " + ShellQuote(url) + " 2>&1");
    const size_t cut = out.rfind('\n');
    *status = std::atoi(out.substr(cut + 1).c_str());
    return out.substr(0, cut);
  }

  // The headless runner in the launcher folder, with a private home and the demo's authority.
  int RunEngine(std::string* output, const std::string& flags = "--game-check") const {
    const std::string home = Home();
    RunCommand("mkdir -p " + ShellQuote(home + "/run") + " && chmod 700 " +
               ShellQuote(home + "/run"));
    testing_support::EngineRunOptions options;
    options.workingFolder = home;
    options.environment = {"DISPLAY",
                           "HOME=" + home,
                           "XDG_CONFIG_HOME=" + home + "/config",
                           "XDG_DATA_HOME=" + home + "/data",
                           "XDG_CACHE_HOME=" + home + "/cache",
                           "XDG_RUNTIME_DIR=" + home + "/run",
                           "CURL_CA_BUNDLE=" + Field("ca")};
    const testing_support::EngineRun run =
        testing_support::RunEngine(Field("launcher"), flags + " --timeout 120", options);
    *output = run.output;
    return run.exitCode;
  }

  // The maker's release of the next version.
  bool PublishNext() const {
    int code = -1;
    const std::string log = RunCommand(
        "python3 " + ShellQuote(std::string(KTN_SOURCE_DIR) + "/tools/demo/make_demo.py") +
            " --out " + ShellQuote(dir_.Sub("demo")) + " --publish-next 2>&1",
        &code);
    if (code != 0) ADD_FAILURE() << log;
    return code == 0;
  }

  std::string AccessLog() const { return ReadFile(Field("nginx_prefix") + "/logs/access.log"); }

 private:
  bool Make() {
    int code = -1;
    const std::string port = manifest_.isObject() ? " --port " + Field("port") : "";
    const std::string log = RunCommand(
        "env HOME=" + ShellQuote(Home()) + " XDG_CONFIG_HOME=" + ShellQuote(Home("config")) +
            " XDG_DATA_HOME=" + ShellQuote(Home("data")) + " python3 " +
            ShellQuote(std::string(KTN_SOURCE_DIR) + "/tools/demo/make_demo.py") + " --out " +
            ShellQuote(dir_.Sub("demo")) + " --bin " + ShellQuote(KTN_BIN_DIR) + " --installed " +
            options_.installed + " --map-form " + options_.mapForm + " --patch-option " +
            std::to_string(options_.patchOption) + (options_.fresh ? " --fresh" : "") + port +
            " 2>&1",
        &code);
    if (code != 0) {
      ADD_FAILURE() << "make_demo.py failed:\n" << log;
      return false;
    }
    manifest_ = ReadJson(dir_.Sub("demo/demo.json"));
    return true;
  }

  DemoOptions options_;
  TempDir dir_;
  Json::Value manifest_;
  bool made_ = false;
  bool served_ = false;
};

constexpr char kRenamed[] = "ZORV_Data/Resources/unity_default_resources";
constexpr char kInstalledRenamed[] = "ZORV_Data/Resources/unity default resources";

TEST(DemoReleaseTest, ReleaseHoldsWhatItsMapsSayInBothForms) {
  for (const std::string form : {"list", "flat"}) {
    SCOPED_TRACE(form);
    DemoOptions options;
    options.installed = "old";
    options.mapForm = form;
    Demo demo(options);
    ASSERT_TRUE(demo.made());

    std::string version;
    const auto game = MapEntries(ReadJson(demo.Cdn("version_map.txt")), &version);
    EXPECT_EQ(version, demo.Field("new_version"));
    EXPECT_GE(game.size(), 5u);
    EXPECT_TRUE(game.count("ZORV.exe"));
    EXPECT_TRUE(game.count(kRenamed));
    ExpectFilesMatch(demo.Field("release") + "/cdn", game);

    // The installed old version matches its own map, under both names of the renamed file.
    std::string oldVersion;
    const auto old = MapEntries(ReadJson(demo.Field("game") + "/version_map.txt"), &oldVersion);
    EXPECT_EQ(oldVersion, demo.Field("old_version"));
    ExpectFilesMatch(demo.Field("game"), old);
    EXPECT_EQ(Md5Sum(demo.Field("game") + "/" + kInstalledRenamed), old.at(kRenamed).md5);

    // Every listed patch is a changed file of both versions, matches its entry, and turns the
    // earlier file into the later one under Debian's bspatch: on the content host from the
    // installed old version, on the next version's host from the newest one.
    std::string nextVersion;
    const auto next =
        MapEntries(ReadJson(demo.Field("release") + "/next/version_map.txt"), &nextVersion);
    EXPECT_EQ(nextVersion, demo.Field("next_version"));
    ExpectFilesMatch(demo.Field("release") + "/next", next);
    struct Host {
      std::string folder;
      std::string base;  // where the earlier version's files are
      std::string fromVersion;
      const std::map<std::string, Entry>* from;
      const std::map<std::string, Entry>* to;
      std::string toVersion;
    };
    const Host hosts[] = {
        {demo.Field("release") + "/cdn", demo.Field("game"), demo.Field("old_version"), &old, &game,
         demo.Field("new_version")},
        {demo.Field("release") + "/next", demo.Field("release") + "/cdn", demo.Field("new_version"),
         &game, &next, demo.Field("next_version")},
    };
    for (const Host& host : hosts) {
      SCOPED_TRACE(host.folder);
      const std::string patches = host.folder + "/patchs/" + host.fromVersion;
      std::string patchVersion;
      const auto patchList = MapEntries(ReadJson(patches + "/patch_list.txt"), &patchVersion);
      EXPECT_EQ(patchVersion, host.toVersion);
      EXPECT_FALSE(patchList.empty());
      for (const auto& [name, entry] : patchList) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(host.from->count(name) && host.to->count(name));
        EXPECT_NE(host.from->at(name).md5, host.to->at(name).md5);
        const std::string patch = patches + "/" + name + ".patch";
        EXPECT_EQ(Md5Sum(patch), entry.md5);
        EXPECT_EQ(FileSize(patch), entry.size);
        const std::string raw = demo.Scratch("raw.bsdiff"), rebuilt = demo.Scratch("rebuilt");
        int code = -1;
        RunCommand("python3 " +
                       ShellQuote(std::string(KTN_SOURCE_DIR) + "/tools/make-patch/make_patch.py") +
                       " --to-bsdiff " + ShellQuote(patch) + " " + ShellQuote(raw) +
                       " && bspatch " + ShellQuote(host.base + "/" + name) + " " +
                       ShellQuote(rebuilt) + " " + ShellQuote(raw),
                   &code);
        ASSERT_EQ(code, 0);
        EXPECT_EQ(Md5Sum(rebuilt), host.to->at(name).md5);
      }
      // The probe file that selects the ".patch" suffix is published.
      EXPECT_GT(FileSize(patches + "/ZORV.exe.patch"), 0);
    }
    const std::string patches = demo.Cdn("patchs/" + demo.Field("old_version"));
    EXPECT_TRUE(MapEntries(ReadJson(patches + "/patch_list.txt"), nullptr).count(kRenamed));

    // The content host's launcher map is the launcher folder's, and both match the files.
    EXPECT_EQ(ReadFile(demo.Cdn("launcher_version_map.txt")),
              ReadFile(demo.Field("launcher") + "/launcher_version_map.txt"));
    const auto launcher = MapEntries(ReadJson(demo.Cdn("launcher_version_map.txt")), nullptr);
    ASSERT_TRUE(launcher.count("launcher.exe"));
    ExpectFilesMatch(demo.Field("launcher"), launcher);
    ExpectFilesMatch(demo.Field("release") + "/cdn", launcher);
  }
}

TEST(DemoReleaseTest, ServedGateRepliesLeadToTheRelease) {
  DemoOptions options;
  options.patchOption = 1;
  Demo demo(options);
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.Serve());

  const Json::Value setting = ReadJson(demo.Field("launcher") + "/save/setting.json");
  ASSERT_EQ(setting["GateURLs"].size(), 1u);
  const std::string gate = setting["GateURLs"][0].asString();
  EXPECT_EQ(gate, demo.Field("gate"));
  EXPECT_EQ(gate.rfind("https://127.0.0.1:", 0), 0u);
  EXPECT_EQ(ReadJson(demo.Field("launcher") + "/save/EnvConfig.json")["gamePath"].asString(),
            demo.Field("game"));

  // The query strings the launcher sends do not change the replies.
  int status = 0;
  const Json::Value urls =
      ParseJson(demo.Get(gate + "get/urls?key=WIN10KOREA_10077_1_0&udid=x1&is_qa=true", &status));
  ASSERT_EQ(status, 200);
  ASSERT_EQ(urls["DlcAddr"].size(), 1u);
  const std::string cdn = urls["DlcAddr"][0].asString();
  EXPECT_EQ(cdn, demo.Field("cdn"));
  const Json::Value others = ParseJson(urls["Others"].asString());
  EXPECT_EQ(others["DlcAddr"][0].asString(), cdn);
  EXPECT_EQ(others["PatchOption"].asInt(), 1);
  // The pre-download gate offers the next version's host; once it is released, the main gate
  // names that host and nothing is offered any more.
  const auto offered = [&] {
    const Json::Value pre =
        ParseJson(demo.Get(gate + "pre_download?channel=KOREA&udid=x1", &status));
    EXPECT_EQ(status, 200);
    EXPECT_TRUE(pre["info"].isString());
    return ParseJson(pre["info"].asString())["KOREA_pc_addr"];
  };
  ASSERT_EQ(offered().size(), 1u);
  EXPECT_EQ(offered()[0].asString(), demo.Field("next"));
  int nextStatus = 0;
  EXPECT_EQ(demo.Get(demo.Field("next") + "version_map.txt", &nextStatus),
            ReadFile(demo.Field("release") + "/next/version_map.txt"));
  EXPECT_EQ(nextStatus, 200);

  EXPECT_EQ(demo.Get(cdn + "version_map.txt", &status), ReadFile(demo.Cdn("version_map.txt")));
  EXPECT_EQ(status, 200);
  demo.Get(cdn + "patchs/" + demo.Field("old_version") + "/patch_list.txt", &status);
  EXPECT_EQ(status, 200);
  demo.Get(cdn + "no_such_file", &status);
  EXPECT_EQ(status, 404);
  // The authority may vouch for loopback names only, and its key is gone.
  EXPECT_EQ(RunCommand("ls " + ShellQuote(demo.Field("release") + "/../ca")),
            "ca.pem\nhost.key\nhost.pem\n");
  EXPECT_NE(RunCommand("openssl x509 -noout -text -in " + ShellQuote(demo.Field("ca")))
                .find("Name Constraints: critical"),
            std::string::npos);
  // Only the demo's authority vouches for the host.
  int code = -1;
  RunCommand("curl -sS -o /dev/null --cacert /etc/ssl/certs/ca-certificates.crt " +
                 ShellQuote(cdn + "version_map.txt") + " 2>/dev/null",
             &code);
  EXPECT_NE(code, 0);

  ASSERT_TRUE(demo.PublishNext());
  EXPECT_EQ(ParseJson(demo.Get(gate + "get/urls", &status))["DlcAddr"][0].asString(),
            demo.Field("next"));
  EXPECT_TRUE(offered().isNull());
}

struct InstallCase {
  const char* name;
  DemoOptions options;
  bool patched;  // the changed files come as patches
};

TEST(DemoReleaseTest, HeadlessRunnerInstallsTheGame) {
  const InstallCase cases[] = {
      {"first install", {"none", "list", 2}, false},
      {"update with the streaming patcher", {"old", "list", 2}, true},
      {"update with the in-memory patcher, flat maps", {"old", "flat", 1}, true},
  };
  for (const InstallCase& c : cases) {
    SCOPED_TRACE(c.name);
    Demo demo(c.options);
    ASSERT_TRUE(demo.made());
    ASSERT_TRUE(demo.Serve());
    std::string output;
    ASSERT_EQ(demo.RunEngine(&output), 0) << output;

    const std::string game = demo.Field("game");
    const auto remote = MapEntries(ReadJson(demo.Cdn("version_map.txt")), nullptr);
    ExpectFilesMatch(game, remote);
    EXPECT_EQ(ReadFile(game + "/version_map.txt"), ReadFile(demo.Cdn("version_map.txt")));
    EXPECT_LT(FileSize(game + "/tmp_version_map.txt"), 0);
    EXPECT_EQ(Md5Sum(game + "/" + kInstalledRenamed), remote.at(kRenamed).md5);
    struct stat st;
    ASSERT_EQ(::stat((game + "/ZORV.exe").c_str(), &st), 0);
    EXPECT_NE(st.st_mode & S_IXUSR, 0u);

    // Patched files are never fetched whole; a first install fetches everything whole.
    const std::string log = demo.AccessLog();
    const std::string patches = "/cdn/patchs/" + demo.Field("old_version") + "/";
    const auto patchList = MapEntries(
        ReadJson(demo.Cdn("patchs/" + demo.Field("old_version") + "/patch_list.txt")), nullptr);
    for (const auto& [name, entry] : patchList) {
      const bool wholeFetched = log.find("GET /cdn/" + name + " ") != std::string::npos;
      const bool patchFetched = log.find("GET " + patches + name + ".patch ") != std::string::npos;
      EXPECT_EQ(wholeFetched, !c.patched) << name;
      EXPECT_EQ(patchFetched, c.patched) << name;
    }
    EXPECT_NE(log.find("GET /cdn/ZORV_Data/world2.pak "), std::string::npos);

    // A second check finds nothing to fetch.
    const size_t requestsBefore = demo.AccessLog().size();
    ASSERT_EQ(demo.RunEngine(&output), 0) << output;
    const std::string later = demo.AccessLog().substr(requestsBefore);
    EXPECT_EQ(later.find("GET /cdn/ZORV"), std::string::npos) << later;
    EXPECT_EQ(later.find(".patch "), std::string::npos) << later;
  }
}

// The next version is pre-downloaded beside the installed newest one; once it is released,
// the update takes the pre-downloaded files and fetches none of them again.
TEST(DemoReleaseTest, HeadlessRunnerPreDownloadsTheNextVersionForTheUpdate) {
  DemoOptions options;
  options.installed = "new";
  // The flat form names the version the pre-download compares.
  options.mapForm = "flat";
  Demo demo(options);
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.Serve());
  std::string output;
  ASSERT_EQ(demo.RunEngine(&output, "--predownload"), 0) << output;
  const std::string folder =
      demo.Field("launcher") + "/update/predownload/" + demo.Field("next_version");
  const std::string nextMap = demo.Field("release") + "/next/version_map.txt";
  EXPECT_EQ(ReadFile(folder + "/predownload_version_map.txt"), ReadFile(nextMap));

  // What the pre-download fetched: the changed file as its patch, the added one whole.
  const std::string fetched = demo.AccessLog();
  const std::string patchFolder = "patchs/" + demo.Field("new_version") + "/";
  const std::string patches = "/next/" + patchFolder;
  const auto patchList = MapEntries(
      ReadJson(demo.Field("release") + "/next/" + patchFolder + "patch_list.txt"), nullptr);
  ASSERT_FALSE(patchList.empty());
  std::vector<std::string> files = {"/next/ZORV_Data/world3.pak"};
  for (const auto& [name, entry] : patchList) files.push_back(patches + name + ".patch");
  for (const std::string& file : files) {
    EXPECT_NE(fetched.find("GET " + file + " "), std::string::npos) << file;
  }

  ASSERT_TRUE(demo.PublishNext());
  const size_t before = demo.AccessLog().size();
  ASSERT_EQ(demo.RunEngine(&output), 0) << output;
  const std::string game = demo.Field("game");
  ExpectFilesMatch(game, MapEntries(ReadJson(nextMap), nullptr));
  EXPECT_EQ(ReadFile(game + "/version_map.txt"), ReadFile(nextMap));
  const std::string later = demo.AccessLog().substr(before);
  EXPECT_NE(later.find("GET /next/version_map.txt "), std::string::npos) << later;
  for (const std::string& file : files) {
    EXPECT_EQ(later.find("GET " + file + " "), std::string::npos) << file << "\n" << later;
  }
}

// A fresh demo is a first run as a player's is: no saved state of the launcher, none of
// what it put on the desktop, and the game where a first run looks for it.
TEST(DemoReleaseTest, AFreshDemoStartsAsAFirstRun) {
  Demo demo({"old", "flat", 2});
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.Serve());
  std::string output;
  ASSERT_EQ(demo.RunEngine(&output), 0) << output;
  ASSERT_GT(FileSize(demo.Field("launcher") + "/save/EnvConfig.json"), 0);
  ASSERT_GT(FileSize(demo.Field("launcher") + "/save/Log.json"), 0);
  // What the launcher leaves on the desktop, and an autostart entry of another launcher.
  const std::string autostart = demo.Home("config/autostart/KTNLauncher.desktop");
  testing_support::WriteFile(demo.Home("data/fonts/ktn-launcher/LomaN.ttf"), "font");
  testing_support::WriteFile(demo.Home("config/ktn-launcher/registry.json"), "{}");
  testing_support::WriteFile(autostart, "[Desktop Entry]\nExec=/opt/other/launcher.exe\n");

  DemoOptions fresh{"old", "flat", 2, true};
  ASSERT_TRUE(demo.MakeAgain(fresh));
  const std::string launcher = demo.Field("launcher");
  for (const char* name : {"/save/EnvConfig.json", "/save/Log.json", "/update"}) {
    EXPECT_LT(FileSize(launcher + name), 0) << name;
  }
  EXPECT_LT(FileSize(demo.Home("data/fonts/ktn-launcher")), 0);
  EXPECT_LT(FileSize(demo.Home("config/ktn-launcher")), 0);
  EXPECT_GT(FileSize(autostart), 0) << "another launcher's entry stays";
  const std::string game = demo.Field("game");
  char* real = ::realpath(launcher.c_str(), nullptr);
  ASSERT_NE(real, nullptr);
  EXPECT_EQ(game, std::string(real) + "/Kestrune Game");
  ::free(real);
  std::string oldVersion;
  ExpectFilesMatch(game, MapEntries(ReadJson(game + "/version_map.txt"), &oldVersion));
  EXPECT_EQ(oldVersion, demo.Field("old_version"));

  // The demo's own autostart entry goes too.
  testing_support::WriteFile(autostart, "[Desktop Entry]\nExec=" + launcher + "/launcher.exe\n");
  ASSERT_TRUE(demo.MakeAgain(fresh));
  EXPECT_LT(FileSize(autostart), 0);
}

// The real launcher on a fresh demo: it finds the installed game where a first run looks for
// it, and its first close asks what closing is to do.
TEST(DemoReleaseTest, TheFirstCloseOfAFreshDemoAsksWhatClosingDoes) {
  testing_support::XvfbDisplay display("1600x900x24");
  ASSERT_TRUE(display.ok());
  testing_support::DemoOptions options;
  options.installed = "new";
  options.fresh = true;
  testing_support::DemoRelease demo(options);
  ASSERT_TRUE(demo.made());
  ASSERT_TRUE(demo.Serve());
  const std::string envConfig = demo.Field("launcher") + "/save/EnvConfig.json";
  ASSERT_LT(FileSize(envConfig), 0);
  testing_support::LauncherDriver launcher(demo);
  ASSERT_TRUE(launcher.Start());
  const platform::NativeWindow main = launcher.WaitForWindow("Launcher");
  ASSERT_NE(main, 0u) << launcher.Log();
  EXPECT_EQ(ReadJson(envConfig)["gamePath"].asString(), demo.Field("game"));
  // Once the checks are done, so that no confirmation comes first.
  launcher.MoveTo(2, 2);
  ASSERT_TRUE(testing_support::LauncherDriver::WaitFor(
      [&] {
        return launcher.MatchControl(main, testing_support::SkinView("main"), "btn_game",
                                     [](ui::Control& control) {
                                       auto& button = static_cast<ui::Label&>(control);
                                       button.SetText("");
                                       button.SetTextKey("STRING_START_GAME");
                                       button.SetEnabled(true);
                                     }) > 0.98;
      },
      60000))
      << launcher.Log();
  launcher.RequestClose(main);
  EXPECT_NE(launcher.WaitForWindow("OptionsBox"), 0u) << launcher.Log();
  EXPECT_TRUE(launcher.IsRunning());
}

}  // namespace
