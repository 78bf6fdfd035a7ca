// The pre-download, served from memory: a gate host with fixed replies, and a host that
// serves the next version's map, patch list, files and patches.
#include "Launcher/engine/states/predownload_state.h"
#include "Launcher/engine/engine.h"

#include <gtest/gtest.h>
#include <json/json.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "Launcher/core/file_names.h"
#include "Launcher/core/json_helpers.h"
#include "Launcher/core/patch_suffix.h"
#include "support/version_map_files.h"
#include "update_state_harness.h"

using namespace ktn;

namespace {

using testing_support::Bytes;
using testing_support::EntryOf;
using testing_support::GameMap;
using testing_support::MapEntry;
using testing_support::Md5Of;
using testing_support::ReadFile;
using testing_support::RecordedMessage;
using testing_support::RunCommand;
using testing_support::WriteFile;

// Sets up an installed version 1_0_5 and a gate whose pre_download reply names kNext as the host
// of the next version. A test publishes version 1_0_6 with Offer or Release, runs the
// pre-download, then looks at the stored files, the requests made and the messages sent to the
// windows.
class PreDownloadStateTest : public testing_support::UpdateStateTest {
 protected:
  static constexpr const char* kGate = "https://gate.test/";
  static constexpr const char* kNext = "https://next.test/";
  void SetUp() override {
    UpdateStateTest::SetUp();
    OnMisc([&] { downloads_.SetGateHosts({kGate}); });
    context_.texts.targetGameVersion.Set("1_0_5");
    context_.flags.patchOption = 0;
    SetPatchSuffixSwitch(false);
    // Only the map is written here, not the files it lists; the tests compare the next version's
    // map with this one.
    WriteFile(Game("version_map.txt"), GameMap("1_0_5", {{"a.txt", kA}, {"same.txt", "same"}}));
    // The pre-download service names the next version's host.
    Json::Value info;
    info["KOREA_pc_addr"].append(kNext);
    Json::Value reply;
    // The info member is a string that holds JSON text, not a nested object, so it is serialized
    // once by itself and again as part of the reply.
    reply["info"] = JsonToNetworkText(info);
    transport_.Serve(std::string(kGate) + "pre_download", JsonToNetworkText(reply));
  }
  // Serves a file (or a document) of the next version's host.
  void Release(const std::string& name, const std::string& content) {
    transport_.Serve(kNext + name, content);
  }
  std::string Stored(const std::string& name) const {
    return dir_.Sub("update/predownload/1_0_6/" + name);
  }
  // The map and the served contents come from the same pairs, so the sizes and md5s in the map fit
  // what the host delivers.
  void Offer(const std::vector<std::pair<std::string, std::string>>& files) {
    Release("version_map.txt", GameMap("1_0_6", files));
    for (const auto& [name, content] : files) Release(name, content);
  }
  // Starts the pre-download and ticks until it has removed itself.
  bool RunToEnd(int timeoutMs = 30000) {
    OnMisc([&] { engine_.StartPreDownloadNow(); });
    return TickUntil([&] { return engine_.session().preDownloadState == nullptr; }, timeoutMs);
  }
  int Requests(const std::string& host, const std::string& path) const {
    return Asked(host + path);
  }
  // Packs both parameters into one number: wParam 2 with lParam 1 gives 21. This stays unambiguous
  // while lParam is below 10.
  std::vector<uint64_t> Pages() {
    std::vector<uint64_t> pages;
    for (const RecordedMessage& m : Messages(WM_LAUNCHER_PREDOWNLOAD_STATE)) {
      pages.push_back(m.wParam * 10 + m.lParam);
    }
    return pages;
  }

  static constexpr char kA[] = "a of the installed version";
};

TEST_F(PreDownloadStateTest, FetchesTheNextVersionIntoItsFolderUnderTheMd5s) {
  context_.flags.preDownloadWanted = true;
  context_.flags.patchOption = 2;
  const std::string newA = std::string(kA) + " and the next";
  const std::string c = Bytes(80000, 1);
  // Four cases in one map: a.txt changed and available as a patch, same.txt unchanged, and two new
  // paths that share one content.
  Offer({{"a.txt", newA}, {"same.txt", "same"}, {"c.bin", c}, {"c-copy.bin", c}});
  // a.txt comes as a patch from the installed version.
  const std::string patch = Bytes(300, 2);
  Json::Value patchList(Json::objectValue);
  patchList["a.txt"] = MapEntry(patch);
  Release("patchs/1_0_5/patch_list.txt", JsonToNetworkText(patchList));
  // Answers the probe for the patch suffix; the probe's failure is tested at the end of this file.
  Release("patchs/1_0_5/ZORV.exe.patch", "p");
  Release("patchs/1_0_5/a.txt.patch", patch);

  ASSERT_TRUE(RunToEnd());
  // A patch is stored under the md5 of the patch itself, not of the file it produces, so the whole
  // new a.txt must be absent.
  EXPECT_EQ(ReadFile(Stored(Md5Of(patch))), patch);
  EXPECT_EQ(ReadFile(Stored(Md5Of(c))), c);
  EXPECT_FALSE(IsRegularFile(Stored(Md5Of(newA))));
  EXPECT_FALSE(IsRegularFile(Stored(Md5Of("same"))));
  // Two paths of one content: one file, fetched once.
  EXPECT_EQ(Requests(kNext, "c.bin") + Requests(kNext, "c-copy.bin"), 1);
  // The map is first saved under the tmp name and moved to this one at the end, so a finished run
  // leaves just the final name.
  EXPECT_TRUE(IsRegularFile(Stored("predownload_version_map.txt")));
  EXPECT_FALSE(IsRegularFile(Stored("tmp_predownload_version_map.txt")));
  // The pre_download reply already named a host, so the main gate is not needed.
  EXPECT_EQ(Requests(kGate, "get/urls"), 0);
  EXPECT_EQ(context_.texts.preDownloadVersion.Get(), "1_0_6");
  OnMisc([&] {
    EXPECT_EQ(engine_.session().preDownloadFolders, std::vector<std::string>{"1_0_6"});
    EXPECT_EQ(engine_.LoadPreDownloadMap(), 0);
  });
  // A finished run uses up the wish, which is why the tests that loop set the flag again before
  // each round.
  EXPECT_FALSE(context_.flags.preDownloadWanted);
  const std::vector<uint64_t> pages = Pages();
  EXPECT_EQ(pages, (std::vector<uint64_t>{20, 21, 30}));
  // Waiting for both messages comes first, as the indexes below need two entries.
  ASSERT_TRUE(port_.WaitForGameMessages(2));
  EXPECT_EQ(port_.GameMessages()[0].lParam, 3u);
  EXPECT_EQ(port_.GameMessages()[1].lParam, 4u);
}

// Here preDownloadWanted is not set: the run compares the maps, ends on page 10 instead of 30, and
// leaves neither a file nor a registered folder.
TEST_F(PreDownloadStateTest, ACheckOnlyOffersWhatWouldBeFetched) {
  Offer({{"a.txt", "changed"}, {"same.txt", "same"}});
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Pages(), (std::vector<uint64_t>{20, 10}));
  EXPECT_FALSE(IsRegularFile(Stored("tmp_predownload_version_map.txt")));
  EXPECT_EQ(Requests(kNext, "a.txt"), 0);
  OnMisc([&] { EXPECT_TRUE(engine_.session().preDownloadFolders.empty()); });
}

// Both md5s match the installed map, so page 21 is skipped, yet the map must still be saved for
// LoadPreDownloadMap to succeed.
TEST_F(PreDownloadStateTest, NothingToFetchIsFinishedAtOnce) {
  context_.flags.preDownloadWanted = true;
  Offer({{"a.txt", kA}, {"same.txt", "same"}});
  ASSERT_TRUE(RunToEnd());
  EXPECT_EQ(Pages(), (std::vector<uint64_t>{20, 30}));
  EXPECT_TRUE(IsRegularFile(Stored("predownload_version_map.txt")));
  OnMisc([&] { EXPECT_EQ(engine_.LoadPreDownloadMap(), 0); });
}

TEST_F(PreDownloadStateTest, TheMainGateNamesTheHostsWhenThePreDownloadServiceDoesNot) {
  transport_.Forget(std::string(kGate) + "pre_download");
  context_.flags.preDownloadWanted = true;
  Offer({{"a.txt", "changed"}, {"same.txt", "same"}});
  for (bool withHosts : {true, false}) {
    SCOPED_TRACE(withHosts);
    Json::Value others;
    if (withHosts) others["PreDlcAddr"].append(kNext);
    Json::Value reply;
    reply["DlcAddr"].append(kGate);
    reply["Others"] = JsonToNetworkText(others);
    transport_.Serve(std::string(kGate) + "get/urls", JsonToNetworkText(reply));
    // Without this the file fetched in the first round would still be there in the second, which
    // expects none.
    std::filesystem::remove_all(Stored(""));
    port_.Clear();
    ASSERT_TRUE(RunToEnd());
    EXPECT_EQ(IsRegularFile(Stored(Md5Of("changed"))), withHosts);
    // Without pre-download hosts the state ends without a box.
    EXPECT_TRUE(port_.MessageBoxes().empty());
    context_.flags.preDownloadWanted = true;
  }
}

// The version names the folder and each md5 names a file in it, so both become parts of a path. A
// version "../x" would turn update/predownload/../x into update/x, and the md5 "../../../x" would
// lead from the version's folder up to the test's own root.
TEST_F(PreDownloadStateTest, HostileMapsAreRefusedBeforeAnythingIsWritten) {
  context_.flags.preDownloadWanted = true;
  struct Case {
    const char* name;
    std::string map;
  };
  const Case cases[] = {
      {"bad version",
       R"({"version":{"md5":"../x"},"a.txt":{"md5":"0123456789abcdef0123456789abcdef","size":1}})"},
      {"bad md5 name", R"({"version":{"md5":"1_0_6"},"a.txt":{"md5":"../../../x","size":1}})"},
      {"upper-case md5",
       R"({"version":{"md5":"1_0_6"},"a.txt":{"md5":"0123456789ABCDEF0123456789ABCDEF","size":1}})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Release("version_map.txt", c.map);
    // Set before the start, so that the answer is ready when the box comes up.
    port_.SetMessageBoxAnswer(1);
    port_.Clear();
    OnMisc([&] { engine_.StartPreDownloadNow(); });
    TickUntil([&] { return CurrentPreDownloadStep() == PreDownloadStep::Stopped; });
    ASSERT_TRUE(port_.WaitForMessageBoxes(1));
    EXPECT_TRUE(port_.MessageBoxes()[0].hasDetail);
    // The box's answer stops the pre-download.
    EXPECT_TRUE(TickUntil([&] { return engine_.session().preDownloadState == nullptr; }, 5000));
    // Lists what was written after SetUp saved the installed map; no path in it may contain "/x".
    const std::string listing =
        RunCommand("find '" + dir_.path() + "' -newer '" + Game("version_map.txt") + "' -type f");
    EXPECT_EQ(listing.find("/x"), std::string::npos) << listing;
    EXPECT_FALSE(IsDirectory(dir_.Sub("update/x")));
    EXPECT_FALSE(IsRegularFile(Stored("tmp_predownload_version_map.txt")));
    context_.flags.preDownloadWanted = true;
  }
}

TEST_F(PreDownloadStateTest, AMapThatCannotBeSavedIsAFailureNotAFinishedPreDownload) {
  // The map as received cannot be written, or not moved to its final name.
  for (const char* blocked : {kTmpPreDownloadMapName, kPreDownloadMapName}) {
    for (bool filesToFetch : {true, false}) {
      SCOPED_TRACE(std::string(blocked) + (filesToFetch ? ", files to fetch" : ", nothing"));
      // Also removes the blocking folder of the previous round, so that one name at a time is
      // blocked.
      std::filesystem::remove_all(Stored(""));
      // A non-empty folder at the map's name can be neither opened as a file for writing nor
      // replaced by moving a file onto it.
      CreateDirectories(Stored(std::string(blocked) + "/x"));
      Offer({{"a.txt", filesToFetch ? "changed" : kA}, {"same.txt", "same"}});
      context_.flags.preDownloadWanted = true;
      port_.SetMessageBoxAnswer(1);
      port_.Clear();
      OnMisc([&] { engine_.StartPreDownloadNow(); });
      TickUntil([&] { return CurrentPreDownloadStep() == PreDownloadStep::Stopped; });
      ASSERT_TRUE(port_.WaitForMessageBoxes(1));
      EXPECT_TRUE(TickUntil([&] { return engine_.session().preDownloadState == nullptr; }, 5000));
      const std::vector<uint64_t> pages = Pages();
      // Page 30 and game message 4 are what a finished run sends, so neither may appear; the last
      // page must be 0.
      EXPECT_EQ(std::count(pages.begin(), pages.end(), 30u), 0);
      EXPECT_EQ(pages.back(), 0u);
      for (const RecordedMessage& m : port_.GameMessages()) EXPECT_NE(m.lParam, 4u);
      OnMisc([&] {
        EXPECT_TRUE(engine_.session().preDownloadFolders.empty());
        EXPECT_NE(engine_.LoadPreDownloadMap(), 0);
      });
    }
  }
}

TEST_F(PreDownloadStateTest, AFailedProbeEndsTheStepInsteadOfRepeating) {
  context_.flags.preDownloadWanted = true;
  Offer({{"a.txt", "changed"}, {"same.txt", "same"}});
  // The probe of the patch suffix fails on every try.
  transport_.Serve(std::string(kNext) + "patchs/1_0_5/ZORV.exe.patch", "", 500);
  // Leaves the box unanswered. An answer would remove the state, and the ticking below would then
  // prove nothing about the Stopped step.
  port_.SetMessageBoxAnswer(std::nullopt);
  OnMisc([&] { engine_.StartPreDownloadNow(); });
  TickUntil([&] { return CurrentPreDownloadStep() == PreDownloadStep::Stopped; });
  // Ticking on does not ask again.
  TickUntil([] { return false; }, 500);
  // Three are the tries of a single probe; a step that ran again would raise the count.
  EXPECT_EQ(Requests(kNext, "patchs/1_0_5/ZORV.exe.patch"), 3);
  ASSERT_TRUE(port_.WaitForMessageBoxes(1));
  EXPECT_FALSE(context_.flags.preDownloadWanted);
}

}  // namespace
