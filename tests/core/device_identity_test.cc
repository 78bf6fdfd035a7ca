/*
 * Checks the parts a device identity is built from, from adapter bytes to the final text, along
 * with public address replies, UTC texts, the OS version and the machine GUID. Helpers that take
 * their input as arguments run on fixed values. Getters that read the real machine are compared
 * with a value rebuilt from the same platform facts, or by their shape alone, since their results
 * differ between machines.
 */
#include "Launcher/core/device_identity.h"

#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <regex>
#include <string>
#include <vector>

#include "Platform/system/machine_facts.h"

using namespace ktn;

namespace {

TEST(DeviceIdentityTest, AdapterChecksumAddsLittleEndianWords) {
  // Bytes pair up with the low byte first: 0x0201 + 0x0403 + 0x0605 = 0x0C09. An odd last byte
  // counts as a low byte, so three bytes give 0x0201 + 0x03 = 0x0204.
  struct Case {
    std::vector<uint8_t> address;
    uint16_t expected;
  };
  const Case cases[] = {
      {{0x01, 0x02, 0x03, 0x04, 0x05, 0x06}, 0x0C09},
      {{}, 0},
      {{0x7F}, 0x7F},
      {{0x01, 0x02, 0x03}, 0x0204},
      {{0xFF, 0xFF, 0x02, 0x00}, 0x0001},         // wraps without an end-around carry
      {{1, 0, 1, 0, 1, 0, 1, 0, 0xFF, 0xFF}, 4},  // bytes beyond the eighth are not used
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GetAdapterChecksum(c.address.data(), c.address.size()), c.expected)
        << c.address.size() << " bytes";
  }
}

TEST(DeviceIdentityTest, MachineIdUsesTheFirstTwoAdaptersSmallerFirst) {
  // The checksums are 5 and 3. The smaller one goes into the high 16 bits whichever adapter comes
  // first, giving 196613; a single adapter leaves the high half zero.
  const std::vector<uint8_t> five = {5, 0};
  const std::vector<uint8_t> three = {3};
  uint32_t id = 0;
  ASSERT_TRUE(MachineIdFromAdapters({five, three}, id));
  EXPECT_EQ(id, 3u * 65536u + 5u);
  ASSERT_TRUE(MachineIdFromAdapters({three, five, {9, 9}}, id));
  EXPECT_EQ(id, 3u * 65536u + 5u);
  ASSERT_TRUE(MachineIdFromAdapters({five}, id));
  EXPECT_EQ(id, 5u);
  // Without adapters the call fails and must not touch the output, which the preset 77 reveals.
  id = 77;
  EXPECT_FALSE(MachineIdFromAdapters({}, id));
  EXPECT_EQ(id, 77u);
}

TEST(DeviceIdentityTest, DeviceIdJoinsNameSumAndMachineId) {
  // The sum takes the 16-bit halves of all four registers: 1 + 2 + 3 + 4 = 10. With every bit set
  // it reaches 524280, so it must not be cut to 16 bits.
  EXPECT_EQ(CpuidSum(0x00010002, 0x00030004, 0, 0), 10u);
  EXPECT_EQ(CpuidSum(0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF), 8u * 0xFFFFu);
  // The parts are joined without a separator, and the machine id is left out when the flag is
  // false, so 123 does not appear.
  EXPECT_EQ(BuildDeviceId("vm", 10, false, 123), "vm10");
  EXPECT_EQ(BuildDeviceId("vm", 10, true, 196613), "vm10196613");
  EXPECT_EQ(BuildDeviceId("", 0, true, 4294967295u), "04294967295");

  // The real one is built from this machine's facts once and then kept.
  uint32_t eax, ebx, ecx, edx;
  platform::CpuidLeaf0(eax, ebx, ecx, edx);
  uint32_t machineId = 0;
  bool hasMachineId = GetMachineId(machineId);
  const std::string& id = GetDeviceId();
  EXPECT_EQ(id, BuildDeviceId(platform::ComputerName(), CpuidSum(eax, ebx, ecx, edx), hasMachineId,
                              machineId));
  // Equal addresses show that both calls return the same stored string, not merely equal text.
  EXPECT_EQ(&GetDeviceId(), &id);
  EXPECT_EQ(GetDeviceId(), id);
}

TEST(DeviceIdentityTest, PublicAddressReplyMustBeAnAddressAlone) {
  struct Case {
    std::string body;
    bool ok;
    std::string address;
  };
  // White space around the address is dropped, but anything else beside it refuses the reply. The
  // 10 KB of blanks is refused although trimming would leave a valid address. The explicit length
  // 8 keeps the trailing NUL in the body, where a plain literal would end before it.
  const Case cases[] = {
      {"1.2.3.4\n", true, "1.2.3.4"},
      {" 2001:db8::1 ", true, "2001:db8::1"},
      {"\r\n\t203.0.113.9\v\f", true, "203.0.113.9"},
      {"::ffff:192.0.2.128", true, "::ffff:192.0.2.128"},
      {"<html><body>Your IP: 1.2.3.4</body></html>", false, ""},
      {std::string(10 * 1024, ' ') + "1.2.3.4", false, ""},
      {"1.2.3.4; rm -rf", false, ""},
      {"1.2.3.4\n5.6.7.8", false, ""},
      {"256.1.1.1", false, ""},
      {std::string("1.2.3.4\0", 8), false, ""},
      {"", false, ""},
      {" \n ", false, ""},
  };
  for (const Case& c : cases) {
    // Starts filled, so the comparison below proves that a refused reply clears the address.
    std::string address = "stale";
    EXPECT_EQ(ParsePublicAddressReply(c.body, address), c.ok) << c.body.substr(0, 40);
    EXPECT_EQ(address, c.address) << c.body.substr(0, 40);
  }
}

TEST(DeviceIdentityTest, FailedOrRefusedReplyFallsBackToTheLocalAddress) {
  const std::string local = GetLocalIpAddress();
  // A machine may have no local address; the fallback checks below then expect an empty string.
  if (!local.empty()) {
    std::string parsed;
    EXPECT_TRUE(ParsePublicAddressReply(local, parsed)) << local;
  }
  EXPECT_EQ(PublicAddressFromReply(0, " 198.51.100.4\n"), "198.51.100.4");
  // A nonzero first argument means the request failed, so even a well-formed address in the body
  // is ignored.
  EXPECT_EQ(PublicAddressFromReply(-2, "198.51.100.4"), local);
  EXPECT_EQ(PublicAddressFromReply(0, ""), local);
  EXPECT_EQ(PublicAddressFromReply(0, "<html>busy</html>"), local);
}

// A reply of white space only names no address: it stays unknown, so the next launcher
// check asks again instead of settling for the local one.
TEST(DeviceIdentityTest, WhiteSpaceOnlyReplyLeavesTheAddressUnknown) {
  EXPECT_EQ(PublicAddressFromReply(0, " \r\n\t\v\f "), "");
}

TEST(DeviceIdentityTest, UtcDateAndTimeTexts) {
  struct Case {
    std::time_t seconds;
    const char* date;
    const char* time;
  };
  // The middle case is the last second of a leap day in a century year: one second more is 1 March
  // 2000.
  const Case cases[] = {
      {0, "1970-01-01", "00:00:00"},
      {951868799, "2000-02-29", "23:59:59"},
      {1700000000, "2023-11-14", "22:13:20"},
  };
  for (const Case& c : cases) {
    std::string date, time;
    FormatUtcDateTime(c.seconds, date, time);
    EXPECT_EQ(date, c.date);
    EXPECT_EQ(time, c.time);
  }
  std::string date, time;
  EXPECT_TRUE(GetUtcDateTime(date, time));
  EXPECT_TRUE(std::regex_match(date, std::regex(R"(\d{4}-\d{2}-\d{2})"))) << date;
  EXPECT_TRUE(std::regex_match(time, std::regex(R"(\d{2}:\d{2}:\d{2})"))) << time;
}

TEST(DeviceIdentityTest, OsVersionComesFromTheKernelRelease) {
  struct utsname names;
  ASSERT_EQ(uname(&names), 0);
  uint32_t major, minor;
  std::string build;
  platform::ParseKernelRelease(names.release, major, minor, build);
  EXPECT_EQ(GetOsVersion(), std::to_string(major) + "." + std::to_string(minor) + "." + build);
  // The build part may be empty, but the dot before it remains.
  EXPECT_TRUE(std::regex_match(GetOsVersion(), std::regex(R"(\d+\.\d+\.\d*)"))) << GetOsVersion();
}

TEST(DeviceIdentityTest, MachineGuidHidesTheMachineId) {
  const std::string raw = platform::ReadMachineIdFile("/etc/machine-id");
  if (raw.empty()) GTEST_SKIP() << "no /etc/machine-id on this machine";
  const std::string guid = GetMachineGuid();
  // The fixed 4 and the 8, 9, a or b that opens the fourth group are the version and variant marks
  // of a random-style UUID.
  EXPECT_TRUE(std::regex_match(
      guid, std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}")))
      << guid;
  // The dashes are removed first, so a run of the raw id cannot go unnoticed by being split across
  // two groups.
  std::string digits;
  for (char c : guid) {
    if (c != '-') digits += c;
  }
  EXPECT_EQ(digits.find(raw.substr(0, 8)), std::string::npos);
  EXPECT_NE(digits, raw);
  EXPECT_EQ(GetMachineGuid(), guid);
}

}  // namespace
