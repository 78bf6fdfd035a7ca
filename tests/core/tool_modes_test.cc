/*
 * Runs the two map makers on a real temporary folder and checks the JSON they write against md5sum
 * and stat, so the expected hashes come from outside the tested code. The fixture fills the
 * folder, and each test then makes it the working folder, because the makers take a version text
 * and no path. A return of 0 means a map was written. Where a test plants an old map first, its
 * text has to survive a failed run.
 */
#include "Launcher/core/tool_modes.h"

#include <gtest/gtest.h>
#include <json/json.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <string>

#include "support/temp_dir.h"

using namespace ktn;

namespace {

using testing_support::ReadFile;
using testing_support::RunCommand;
using testing_support::ScopedWorkingFolder;
using testing_support::TempDir;
using testing_support::WriteFile;

// A parse failure is recorded with EXPECT rather than ASSERT, since a function that returns a
// value cannot use ASSERT. The caller then goes on with whatever was parsed.
Json::Value ParseFile(const std::string& path) {
  Json::Value root;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::string text = ReadFile(path);
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(text.data(), text.data() + text.size(), &root, &errors)) << errors;
  return root;
}

// What md5sum and stat say about a file below the folder (through any link, as md5sum reads).
void ExpectMatchesTools(const std::string& folder, const std::string& name,
                        const Json::Value& member) {
  // The single quotes carry blanks and non-ASCII names through the shell unchanged. A name that
  // itself holds a single quote would break the command.
  const std::string quoted = "'" + folder + "/" + name + "'";
  // md5sum prints 32 hex digits before the file name, so the first 32 characters are the digest.
  const std::string md5 = RunCommand("md5sum " + quoted).substr(0, 32);
  std::string size = RunCommand("stat -L -c %s " + quoted);
  // Cuts the newline that stat prints. With empty output the search gives npos, and npos + 1 is 0,
  // so the erase still has a valid start.
  size.erase(size.find_last_not_of('\n') + 1);
  // ASSERT leaves only this helper, not the calling test. It keeps the member lookups below from
  // running on a value that is no object.
  ASSERT_TRUE(member.isObject()) << name;
  EXPECT_EQ(member["md5"].asString(), md5) << name;
  ASSERT_TRUE(member["size"].isIntegral()) << name;
  EXPECT_EQ(std::to_string(member["size"].asInt64()), size) << name;
}

std::set<std::string> MemberNames(const Json::Value& list) {
  std::set<std::string> names;
  for (const std::string& name : list.getMemberNames()) names.insert(name);
  return names;
}

class ToolModesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 100000 letters plus the 3 of "end" make 100003 bytes, the number looked for in the map text
    // below.
    WriteFile(dir_.Sub("launcher.exe"), std::string(100000, 'L') + "end");
    WriteFile(dir_.Sub("LomaN.ttf"), "loma");
    // An empty file still has to be listed, with size 0 and the digest of no bytes.
    WriteFile(dir_.Sub("NotoSansHans-Regular.ttf"), "");
    WriteFile(dir_.Sub("unlisted.txt"), "not part of the map");
    WriteFile(dir_.Sub("cef/libcef.so"), "cef library");
    WriteFile(dir_.Sub("cef/locales/en-US.pak"), "english");
    WriteFile(dir_.Sub("cef/locales/with blank.pak"), "blank");
    // The length is given because the text starts with a zero byte, at which a plain C string
    // would end.
    WriteFile(dir_.Sub("cef/데이터/ünï.bin"), std::string("\0\1\2", 3));
  }

  TempDir dir_;
};

TEST_F(ToolModesTest, MakeVersionMapHashesFixedFilesAndCefTree) {
  ScopedWorkingFolder cwd(dir_.path());
  ASSERT_EQ(MakeVersionMap("2.3.4"), 0);
  const std::string text = ReadFile(dir_.Sub("launcher_version_map.txt"));
  const Json::Value root = ParseFile(dir_.Sub("launcher_version_map.txt"));
  EXPECT_EQ(root["version"].asString(), "2.3.4");
  const Json::Value& list = root["list"];
  const std::set<std::string> expected = {"launcher.exe",
                                          "LomaN.ttf",
                                          "NotoSansHans-Regular.ttf",
                                          "cef/libcef.so",
                                          "cef/locales/en-US.pak",
                                          "cef/locales/with blank.pak",
                                          "cef/데이터/ünï.bin"};
  // Comparing whole sets also shows that unlisted.txt was left out, although it lies in the same
  // folder.
  EXPECT_EQ(MemberNames(list), expected);
  for (const std::string& name : expected) ExpectMatchesTools(dir_.path(), name, list[name]);

  // The file form: tab indentation, non-ASCII names as \u escapes, sizes as integers.
  EXPECT_NE(text.find("\n\t\"list\""), std::string::npos) << text;
  // U+B370 is the first character of the Korean folder name, so finding its escape shows that the
  // name was written as ASCII.
  EXPECT_NE(text.find("cef/\\ub370"), std::string::npos) << text;
  EXPECT_EQ(text.find("데이터"), std::string::npos);
  EXPECT_NE(text.find("\"size\" : 100003"), std::string::npos) << text;

  // The map now lies in the folder being mapped. A second run must neither list it nor change the
  // order or form of the text.
  ASSERT_EQ(MakeVersionMap("2.3.4"), 0);
  EXPECT_EQ(ReadFile(dir_.Sub("launcher_version_map.txt")), text);
}

TEST_F(ToolModesTest, EmptyVersionAndNoCefFolder) {
  RunCommand("rm -rf '" + dir_.Sub("cef") + "'");
  ScopedWorkingFolder cwd(dir_.path());
  ASSERT_EQ(MakeVersionMap(""), 0);
  const Json::Value root = ParseFile(dir_.Sub("launcher_version_map.txt"));
  // An empty version text is replaced by 1.0.0.
  EXPECT_EQ(root["version"].asString(), "1.0.0");
  EXPECT_EQ(MemberNames(root["list"]),
            (std::set<std::string>{"launcher.exe", "LomaN.ttf", "NotoSansHans-Regular.ttf"}));
}

TEST_F(ToolModesTest, UnreadableFileFailsAndKeepsTheOldMap) {
  ScopedWorkingFolder cwd(dir_.path());
  WriteFile(dir_.Sub("launcher_version_map.txt"), "old map");
  // Root reads through any permission, so make reads fail by the kind of file instead.
  ASSERT_EQ(mkdir(dir_.Sub("resources.zip").c_str(), 0755), 0);
  // The fixture has no resources.zip and other runs succeed, so a missing one is accepted. One
  // that exists but is a folder fails the run.
  EXPECT_NE(MakeVersionMap("2.3.4"), 0);
  EXPECT_EQ(ReadFile(dir_.Sub("launcher_version_map.txt")), "old map");

  ASSERT_EQ(rmdir(dir_.Sub("resources.zip").c_str()), 0);
  // Opening a pipe that has no writer normally blocks, so a maker that simply read each entry
  // would hang here instead of failing.
  ASSERT_EQ(mkfifo(dir_.Sub("cef/locales/pipe.pak").c_str(), 0644), 0);
  EXPECT_NE(MakeVersionMap("2.3.4"), 0);
  EXPECT_EQ(ReadFile(dir_.Sub("launcher_version_map.txt")), "old map");

  ASSERT_EQ(unlink(dir_.Sub("cef/locales/pipe.pak").c_str()), 0);
  // With both obstacles gone the same call succeeds, which ties the two failures to them.
  EXPECT_EQ(MakeVersionMap("2.3.4"), 0);
}

TEST_F(ToolModesTest, LinksArePublishedAsTheFolderShowsThem) {
  WriteFile(dir_.Sub("build/launcher"), "the real launcher");
  WriteFile(dir_.Sub("shared/big.pak"), "shared pak");
  WriteFile(dir_.Sub("shared/deep/inner.bin"), "inner");
  // A relative link target is resolved from the folder that holds the link: from cef/locales,
  // ../../shared is the shared folder at the top.
  RunCommand("cd '" + dir_.path() + "' && rm launcher.exe && ln -s build/launcher launcher.exe" +
             " && ln -s ../../shared/big.pak cef/locales/linked.pak && ln -s ../shared cef/linked");
  ScopedWorkingFolder cwd(dir_.path());
  ASSERT_EQ(MakeVersionMap("2.3.4"), 0);
  // The list is copied out, since the parsed root is a temporary that ends with this statement.
  const Json::Value list = ParseFile(dir_.Sub("launcher_version_map.txt"))["list"];
  for (const char* name : {"launcher.exe", "cef/locales/linked.pak", "cef/linked/big.pak",
                           "cef/linked/deep/inner.bin"}) {
    ExpectMatchesTools(dir_.path(), name, list[name]);
  }
  // "the real launcher" has 17 bytes. The link's own size would be 14, the length of
  // "build/launcher".
  EXPECT_EQ(list["launcher.exe"]["size"].asInt64(), 17);
}

TEST_F(ToolModesTest, ALinkThatLeadsNowhereEndsTheRunNamingIt) {
  // "self" points at itself and cannot be resolved, so it counts as dangling. "up" does resolve,
  // to cef, but that folder contains the link again, so it counts as a loop.
  const struct {
    const char* link;
    const char* target;
    const char* message;
  } cases[] = {
      {"resources.zip", "gone.zip", "make_version: dangling symbolic link ./resources.zip"},
      {"cef/locales/gone.pak", "missing.pak",
       "make_version: dangling symbolic link ./cef/locales/gone.pak"},
      {"cef/locales/self", "self", "make_version: dangling symbolic link ./cef/locales/self"},
      {"cef/locales/up", "..", "make_version: symbolic link loop at ./cef/locales/up"},
  };
  ScopedWorkingFolder cwd(dir_.path());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.link);
    WriteFile(dir_.Sub("launcher_version_map.txt"), "old map");
    ASSERT_EQ(symlink(c.target, dir_.Sub(c.link).c_str()), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(MakeVersionMap("2.3.4"), 1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), std::string(c.message) + "\n");
    EXPECT_EQ(ReadFile(dir_.Sub("launcher_version_map.txt")), "old map");
    // Each link is removed before the next case, so that the message can only name the link under
    // test.
    ASSERT_EQ(unlink(dir_.Sub(c.link).c_str()), 0);
  }
}

TEST_F(ToolModesTest, UnwritableMapFails) {
  ScopedWorkingFolder cwd(dir_.path());
  // A folder at the map's own path cannot be opened or replaced as a file.
  ASSERT_EQ(mkdir(dir_.Sub("launcher_version_map.txt").c_str(), 0755), 0);
  EXPECT_NE(MakeVersionMap("2.3.4"), 0);
}

TEST_F(ToolModesTest, NameThatEveryLauncherRefusesFails) {
  ScopedWorkingFolder cwd(dir_.path());
  // A Latin-1 name is no UTF-8: written into the map it would become another name.
  for (const char* name : {"cef/bad\\name.pak", "cef/caf\xe9.pak"}) {
    SCOPED_TRACE(name);
    WriteFile(dir_.Sub("launcher_version_map.txt"), "old map");
    WriteFile(dir_.Sub(name), "x");
    EXPECT_NE(MakeVersionMap("2.3.4"), 0);
    EXPECT_EQ(ReadFile(dir_.Sub("launcher_version_map.txt")), "old map");
    ASSERT_EQ(unlink(dir_.Sub(name).c_str()), 0);
  }
}

TEST_F(ToolModesTest, MakeDependenceVersionMap) {
  ScopedWorkingFolder cwd(dir_.path());
  // The fixture has no dependence folder. That is no error: the list is written as an empty
  // object.
  ASSERT_EQ(MakeDependenceVersionMap("5.6.7"), 0);
  Json::Value root = ParseFile(dir_.Sub("dependence_version_map.txt"));
  EXPECT_EQ(root["version"].asString(), "5.6.7");
  ASSERT_TRUE(root["list"].isObject());
  EXPECT_TRUE(root["list"].empty());

  WriteFile(dir_.Sub("dependence/vc/runtime.dll"), "runtime");
  WriteFile(dir_.Sub("dependence/top.txt"), "top");
  ASSERT_EQ(MakeDependenceVersionMap(""), 0);
  root = ParseFile(dir_.Sub("dependence_version_map.txt"));
  EXPECT_EQ(root["version"].asString(), "1.0.0");
  // Names keep the leading "dependence/", so they are relative to the working folder and can be
  // handed to the tools as they are.
  EXPECT_EQ(MemberNames(root["list"]),
            (std::set<std::string>{"dependence/top.txt", "dependence/vc/runtime.dll"}));
  for (const std::string& name : root["list"].getMemberNames()) {
    ExpectMatchesTools(dir_.path(), name, root["list"][name]);
  }
}

}  // namespace
