/*
 * Gathers facts about the computer, the system and its default locale from text files and system
 * calls. The functions that take a path or a text do the parsing, and those without one supply the
 * usual Linux paths to them. File text goes through FileLines and Trim, and assignments also
 * through ReadAssignment and UnquoteValue. Nothing is cached, so each call reads its source again
 * and no order of calls is needed.
 */
#include "Platform/system/machine_facts.h"

#include <glib.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netpacket/packet.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#endif

#include "Platform/base/fd_io.h"
#include "Platform/system/atomic_file.h"

namespace platform {

namespace {

// Fixed per application, like the application ids of systemd's app-specific machine ids:
// it is not a secret, only what makes our GUID differ from every other program's.
constexpr char kApplicationKey[] = "4f1c9a2e7b6d4e03a85d21c6f0b3e917";

// A text of blanks alone gives "". Carriage returns count as blanks, so lines with CRLF ends come
// out the same as plain ones.
std::string Trim(const std::string& text) {
  const char* blanks = " \t\r\n\v\f";
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  size_t last = text.find_last_not_of(blanks);
  return text.substr(first, last - first + 1);
}

// The value of a shell-style assignment as os-release and locale files write it:
// double quotes with backslash escapes, single quotes taken literally, or a bare word.
std::string UnquoteValue(const std::string& raw) {
  std::string value = Trim(raw);
  if (value.empty()) return value;
  if (value[0] == '\'') {
    // A missing closing quote takes the rest of the text. With 'a b' the closing quote is at 4, so
    // three characters from index 1 are kept; what follows the quote is dropped.
    size_t end = value.find('\'', 1);
    return value.substr(1, end == std::string::npos ? std::string::npos : end - 1);
  }
  if (value[0] != '"') return value;
  std::string out;
  for (size_t i = 1; i < value.size(); ++i) {
    char c = value[i];
    if (c == '"') break;
    // The escaped character is stepped over here, so an escaped quote does not end the value:
    // "a\"b" gives a"b. A backslash at the very end has nothing to escape and is kept.
    if (c == '\\' && i + 1 < value.size()) c = value[++i];
    out += c;
  }
  return out;
}

// The lines of a regular file; nothing when it cannot be read.
std::istringstream FileLines(const std::string& path) {
  std::string text;
  ReadRegularFile(path, text);
  return std::istringstream(text);
}

// The value of the first "name=" line of a file, unquoted; false when there is none.
bool ReadAssignment(const std::string& path, const std::string& name, std::string& value) {
  std::istringstream in = FileLines(path);
  std::string line;
  // The equals sign belongs to the prefix, so LANG does not match a LANGUAGE= line. Commented-out
  // lines fail the comparison as well, since it starts at the first non-blank character.
  const std::string prefix = name + "=";
  while (std::getline(in, line)) {
    std::string trimmed = Trim(line);
    if (trimmed.compare(0, prefix.size(), prefix) == 0) {
      value = UnquoteValue(trimmed.substr(prefix.size()));
      return true;
    }
  }
  return false;
}

}  // namespace

std::string ReadMachineIdFile(const std::string& path) {
  std::istringstream in = FileLines(path);
  std::string line;
  if (!std::getline(in, line)) return "";
  return Trim(line);
}

std::string MachineGuidFromId(const std::string& machineId) {
  std::string id = Trim(machineId);
  if (id.empty()) return "";
  // The key length leaves out the terminating NUL. Changing the key or its length changes the GUID
  // of every machine.
  gchar* hex = g_compute_hmac_for_data(
      G_CHECKSUM_SHA256, reinterpret_cast<const guchar*>(id.data()), id.size(),
      reinterpret_cast<const guchar*>(kApplicationKey), sizeof(kApplicationKey) - 1);
  if (!hex) return "";
  // SHA-256 gives 64 hex digits; the first 32 are the 128 bits a GUID holds. The copy is made
  // before the GLib buffer is freed.
  std::string digest(hex, 32);
  g_free(hex);
  // Marked as a random (version 4, RFC 4122 variant) GUID, as a GUID reader expects.
  digest[12] = '4';
  // Keeps the digit's low two bits and sets the upper two to binary 10: 'e' is 14, 14 & 3 is 2,
  // which gives 'a'.
  digest[16] = "89ab"[g_ascii_xdigit_value(digest[16]) & 3];
  return digest.substr(0, 8) + "-" + digest.substr(8, 4) + "-" + digest.substr(12, 4) + "-" +
         digest.substr(16, 4) + "-" + digest.substr(20, 12);
}

std::string MachineGuid() {
  for (const char* path : {"/etc/machine-id", "/var/lib/dbus/machine-id"}) {
    std::string id = ReadMachineIdFile(path);
    // A blank first line counts as no id, so the next path is tried.
    if (!id.empty()) return MachineGuidFromId(id);
  }
  return "";
}

std::string OsProductNameFromFile(const std::string& path) {
  std::string value;
  return ReadAssignment(path, "PRETTY_NAME", value) ? value : "";
}

std::string OsProductName() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    // Opening is only a probe: the first file that opens decides, even if it has no PRETTY_NAME,
    // and the second is then not consulted.
    const int fd = OpenRegularFileForReading(path);
    if (fd < 0) continue;
    ::close(fd);
    return OsProductNameFromFile(path);
  }
  return "";
}

void ParseKernelRelease(const std::string& release, uint32_t& major, uint32_t& minor,
                        std::string& build) {
  major = 0;
  minor = 0;
  build.clear();
  // Each number is the digits up to the next dot; anything else ends the numbered part.
  size_t pos = 0;
  for (int part = 0; part < 3; ++part) {
    size_t end = pos;
    while (end < release.size() && release[end] >= '0' && release[end] <= '9') ++end;
    if (end == pos) return;
    std::string digits = release.substr(pos, end - pos);
    // The third number stays text, so leading zeros and long digit runs are kept as written.
    if (part == 2) {
      build = digits;
      return;
    }
    uint32_t& number = part == 0 ? major : minor;
    // strtoull saturates on overflow and the minimum then caps the result, so an oversized number
    // becomes UINT32_MAX instead of wrapping.
    number = static_cast<uint32_t>(
        std::min<unsigned long long>(std::strtoull(digits.c_str(), nullptr, 10), UINT32_MAX));
    if (end >= release.size() || release[end] != '.') return;
    pos = end + 1;
  }
}

bool OsVersionNumbers(uint32_t& major, uint32_t& minor, std::string& build) {
  struct utsname names;
  if (::uname(&names) != 0) {
    major = minor = 0;
    build.clear();
    return false;
  }
  ParseKernelRelease(names.release, major, minor, build);
  return true;
}

std::string ProcessorNameFromFile(const std::string& path) {
  std::istringstream in = FileLines(path);
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // The tabs that pad the key before the colon are trimmed away. Only the first colon splits the
    // line, so later ones stay in the name.
    if (Trim(line.substr(0, colon)) == "model name") return Trim(line.substr(colon + 1));
  }
  return "";
}

std::string ProcessorName() {
  return ProcessorNameFromFile("/proc/cpuinfo");
}

std::string ComputerName() {
  // The zero fill and the byte held back keep the name terminated even if gethostname cuts it
  // short.
  char name[1024] = {};
  if (::gethostname(name, sizeof(name) - 1) != 0) return "";
  return name;
}

bool CpuidLeaf0(uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx) {
  eax = ebx = ecx = edx = 0;
#if defined(__x86_64__) || defined(__i386__)
  unsigned int a = 0, b = 0, c = 0, d = 0;
  // Must come before the CPUID instruction itself, which an old 32-bit processor may not have.
  if (__get_cpuid_max(0, nullptr) == 0) return false;
  __cpuid_count(0, 0, a, b, c, d);
  eax = a;
  ebx = b;
  ecx = c;
  edx = d;
  return true;
#else
  return false;
#endif
}

bool NetworkAdapterAddresses(std::vector<std::vector<uint8_t>>& addresses) {
  addresses.clear();
  struct ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return false;
  for (struct ifaddrs* entry = list; entry; entry = entry->ifa_next) {
    // Packet-family entries carry the hardware address; an adapter's IP addresses come as separate
    // entries and are skipped. An entry may also have no address at all.
    if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_PACKET) continue;
    if (entry->ifa_flags & IFF_LOOPBACK) continue;
    const auto* link = reinterpret_cast<const struct sockaddr_ll*>(entry->ifa_addr);
    // Some link types, such as InfiniBand, report more bytes than sll_addr declares, so the length
    // is capped at the array's size.
    size_t length = std::min<size_t>(link->sll_halen, sizeof(link->sll_addr));
    std::vector<uint8_t> address(link->sll_addr, link->sll_addr + length);
    // all_of is true for an empty range, so this drops zero-length addresses together with
    // all-zero ones.
    if (std::all_of(address.begin(), address.end(), [](uint8_t b) { return b == 0; })) continue;
    addresses.push_back(std::move(address));
  }
  ::freeifaddrs(list);
  return true;
}

std::string CountryFromLocaleName(const std::string& name) {
  size_t underscore = name.find('_');
  if (underscore == std::string::npos) return "";
  size_t end = name.find_first_of(".@", underscore + 1);
  std::string region = name.substr(
      underscore + 1, end == std::string::npos ? std::string::npos : end - underscore - 1);
  // Numeric regions such as "419" end here. The GLib ASCII functions ignore the process's own
  // locale, so the result does not vary with it.
  if (region.size() != 2 || !g_ascii_isalpha(region[0]) || !g_ascii_isalpha(region[1])) {
    return "";
  }
  region[0] = g_ascii_toupper(region[0]);
  region[1] = g_ascii_toupper(region[1]);
  return region;
}

std::string SystemLocaleCountry() {
  for (const char* path : {"/etc/locale.conf", "/etc/default/locale"}) {
    std::string value;
    // The first non-empty LANG decides, even if it names no country: "C.UTF-8" gives "" without a
    // look at the environment.
    if (ReadAssignment(path, "LANG", value) && !value.empty()) {
      return CountryFromLocaleName(value);
    }
  }
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(variable);
    if (value && value[0]) return CountryFromLocaleName(value);
  }
  return "";
}

}  // namespace platform
