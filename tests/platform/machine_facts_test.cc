/*
 * Checks the functions that describe the machine: identifier, system name, kernel release,
 * processor, country and network adapters. Most tests feed fixed text, directly or through files
 * in a temporary folder, so their results do not depend on the host. The adapter test is the
 * exception: it compares the function's answer with what sysfs reports on the running machine.
 */
#include "Platform/system/machine_facts.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace {

using testing_support::TempDir;
using testing_support::WriteFile;

// The fixed 4 and the [89ab] digit are the version and variant marks of a random-style UUID, so
// the hash has to be adjusted to carry them.
const std::regex kGuidShape("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(MachineFactsTest, GuidIsAStableKeyedHashOfTheMachineId) {
  const std::string id = "3d1219c7c4c5404aaa1f6d2a48adfda4";
  const std::string guid = platform::MachineGuidFromId(id);
  EXPECT_TRUE(std::regex_match(guid, kGuidShape)) << guid;
  // A trailing newline, as a file read would leave, must not change the result.
  EXPECT_EQ(platform::MachineGuidFromId(id + "\n"), guid);
  EXPECT_EQ(platform::MachineGuidFromId(id), guid);
  // Differs from the first id in its last digit only.
  EXPECT_NE(platform::MachineGuidFromId("3d1219c7c4c5404aaa1f6d2a48adfda5"), guid);
  std::string digits = guid;
  digits.erase(std::remove(digits.begin(), digits.end(), '-'), digits.end());
  // Looks for pieces of the raw id in the result, dashes removed so they cannot hide a match. With
  // 32 digits, i takes 0, 6, 12, 18 and 24; the last two digits do not fill a piece.
  for (size_t i = 0; i + 6 <= id.size(); i += 6) {
    EXPECT_EQ(digits.find(id.substr(i, 6)), std::string::npos) << id.substr(i, 6);
  }
  // An id that is empty or only whitespace gives no GUID, instead of a hash that every machine
  // without an id would share.
  EXPECT_EQ(platform::MachineGuidFromId(""), "");
  EXPECT_EQ(platform::MachineGuidFromId(" \n"), "");

  TempDir dir;
  WriteFile(dir.Sub("machine-id"), id + "\nsecond line\n");
  EXPECT_EQ(platform::ReadMachineIdFile(dir.Sub("machine-id")), id);
  EXPECT_EQ(platform::ReadMachineIdFile(dir.Sub("missing")), "");
}

TEST(MachineFactsTest, ProductNameUndoesShellQuoting) {
  struct Case {
    const char* content;
    const char* expected;
  };
  // Covers double, single and no quotes, backslash escapes inside double quotes, and a commented
  // line that must not count as the key.
  const Case cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Fedora Linux 39'\n", "Fedora Linux 39"},
      {"PRETTY_NAME=Arch\n", "Arch"},
      {"PRETTY_NAME=\"Say \\\"hi\\\" \\\\ now\"\n", "Say \"hi\" \\ now"},
      {"# PRETTY_NAME=\"commented\"\nNAME=x\n", ""},
  };
  TempDir dir;
  for (const Case& c : cases) {
    WriteFile(dir.Sub("os-release"), c.content);
    EXPECT_EQ(platform::OsProductNameFromFile(dir.Sub("os-release")), c.expected) << c.content;
  }
  EXPECT_EQ(platform::OsProductNameFromFile(dir.Sub("missing")), "");
}

TEST(MachineFactsTest, KernelReleaseGivesItsLeadingNumbers) {
  struct Case {
    const char* release;
    uint32_t major, minor;
    const char* build;
  };
  const Case cases[] = {
      {"6.1.0-18-amd64", 6, 1, "0"},
      {"5.15.133.1-microsoft-standard-WSL2", 5, 15, "133"},
      {"6.18.44-fc-v4990", 6, 18, "44"},
      {"6.8", 6, 8, ""},
      {"6-rc1", 6, 0, ""},
      {"", 0, 0, ""},
      {"99999999999.1.2", 4294967295u, 1, "2"},
  };
  for (const Case& c : cases) {
    // Starting values that no case expects, so an output the parser leaves untouched shows up as a
    // failure.
    uint32_t major = 7, minor = 7;
    std::string build = "x";
    platform::ParseKernelRelease(c.release, major, minor, build);
    EXPECT_EQ(major, c.major) << c.release;
    EXPECT_EQ(minor, c.minor) << c.release;
    EXPECT_EQ(build, c.build) << c.release;
  }
}

TEST(MachineFactsTest, ProcessorNameIsTheFirstModelName) {
  TempDir dir;
  // The plain "model" line comes first and must not be taken for "model name". The trailing spaces
  // are trimmed, and the second processor's name is ignored.
  WriteFile(dir.Sub("cpuinfo"),
            "processor\t: 0\nvendor_id\t: AuthenticAMD\nmodel\t\t: 1\n"
            "model name\t: AMD EPYC 7B13 64-Core Processor  \n\nprocessor\t: 1\n"
            "model name\t: Other\n");
  EXPECT_EQ(platform::ProcessorNameFromFile(dir.Sub("cpuinfo")), "AMD EPYC 7B13 64-Core Processor");
  WriteFile(dir.Sub("arm"), "processor\t: 0\nBogoMIPS\t: 48.00\nCPU part\t: 0xd0c\n");
  EXPECT_EQ(platform::ProcessorNameFromFile(dir.Sub("arm")), "");
}

TEST(MachineFactsTest, CountryIsTheLocaleRegion) {
  struct Case {
    const char* name;
    const char* expected;
  };
  // The region is returned in upper case, and only if it is made of letters: es_419 has a numeric
  // region and gives nothing.
  const Case cases[] = {
      {"de_CH.UTF-8", "CH"},
      {"sr_RS@latin", "RS"},
      {"ko_KR", "KR"},
      {"en_us.utf8", "US"},
      {"C", ""},
      {"C.UTF-8", ""},
      {"en", ""},
      {"es_419.UTF-8", ""},
      {"", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::CountryFromLocaleName(c.name), c.expected) << c.name;
  }
}

TEST(MachineFactsTest, AdaptersAreTheSystemsNonLoopbackDevices) {
  std::vector<std::vector<uint8_t>> addresses;
  ASSERT_TRUE(platform::NetworkAdapterAddresses(addresses));
  // The same devices as sysfs lists: those with a hardware address that is not all zero,
  // the loopback device (flag 0x8) left out.
  std::multiset<std::string> expected;
  // A multiset, since several devices can share one hardware address and each must be counted.
  for (const auto& entry : std::filesystem::directory_iterator("/sys/class/net")) {
    const std::string folder = entry.path().string();
    std::string address = testing_support::ReadFile(folder + "/address");
    // If nothing but newlines was read, find_last_not_of gives npos, and npos + 1 wraps to 0,
    // which erases the whole string.
    address.erase(address.find_last_not_of("\n") + 1);
    const long flags =
        std::strtol(testing_support::ReadFile(folder + "/flags").c_str(), nullptr, 16);
    if (address.empty() || (flags & 0x8)) continue;
    if (address.find_first_not_of("0:") == std::string::npos) continue;
    expected.insert(address);
  }
  std::multiset<std::string> found;
  for (const auto& address : addresses) {
    std::string text;
    for (size_t i = 0; i < address.size(); ++i) {
      // Room for a colon, two hex digits and the terminating null.
      char part[4];
      std::snprintf(part, sizeof(part), i ? ":%02x" : "%02x", address[i]);
      text += part;
    }
    found.insert(text);
  }
  EXPECT_EQ(found, expected);
}

}  // namespace
