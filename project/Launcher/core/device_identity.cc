/*
 * Derives the identifiers and facts that describe this machine: a device id, IP addresses, UTC
 * date and time, and system names. The device id joins the computer name, a sum over CPUID
 * registers and, when adapters can be read, a number made from their checksums. The public address
 * is taken from a reply body passed in by the caller, with the local address as fallback. Most
 * steps are split into a pure function that computes and a wrapper that fetches the platform
 * values.
 */
#include "Launcher/core/device_identity.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>

#include "Platform/system/machine_facts.h"

namespace ktn {

namespace {

// An address text is at most 45 characters (IPv6 with an embedded IPv4 part); a reply
// beyond this, even with white space, is not an echo of our address.
constexpr size_t kMaxReplyBytes = 256;
constexpr size_t kMaxAddressChars = 45;

bool IsWhiteSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

// Adds the upper and lower 16 bits of each register, so 0x00010002 contributes 1 + 2 = 3. Eight
// halves of at most 65535 cannot overflow the sum.
uint32_t CpuidSum(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx) {
  uint32_t sum = 0;
  for (uint32_t value : {eax, ebx, ecx, edx}) sum += (value >> 16) + (value & 0xFFFF);
  return sum;
}

// The parts are joined without separators: "PC", 1234 and 99 give "PC123499". Changing the format
// changes the id of every machine.
std::string BuildDeviceId(const std::string& computerName, uint32_t cpuidSum, bool hasMachineId,
                          uint32_t machineId) {
  std::string id = computerName + std::to_string(cpuidSum);
  if (hasMachineId) id += std::to_string(machineId);
  return id;
}

const std::string& GetDeviceId() {
  // Computed once, on the first call, and C++ makes that initialisation thread-safe; an adapter
  // change shows only after a restart.
  static const std::string id = [] {
    uint32_t eax, ebx, ecx, edx;
    platform::CpuidLeaf0(eax, ebx, ecx, edx);
    uint32_t machineId = 0;
    bool hasMachineId = GetMachineId(machineId);
    return BuildDeviceId(platform::ComputerName(), CpuidSum(eax, ebx, ecx, edx), hasMachineId,
                         machineId);
  }();
  return id;
}

// Adds the bytes as little-endian 16-bit words, at most eight bytes, and keeps the low 16 bits.
// The bytes 1, 2, 3 give 513 + 3 = 516, the odd last byte counting alone.
uint16_t GetAdapterChecksum(const uint8_t* address, size_t length) {
  length = std::min<size_t>(length, 8);
  uint32_t sum = 0;
  size_t i = 0;
  for (; i + 1 < length; i += 2) sum += address[i] + 256u * address[i + 1];
  if (i < length) sum += address[i];
  return static_cast<uint16_t>(sum & 0xFFFF);
}

bool MachineIdFromAdapters(const std::vector<std::vector<uint8_t>>& adapters, uint32_t& id) {
  if (adapters.empty()) return false;
  uint32_t a = GetAdapterChecksum(adapters[0].data(), adapters[0].size());
  if (adapters.size() == 1) {
    id = a;
    return true;
  }
  uint32_t b = GetAdapterChecksum(adapters[1].data(), adapters[1].size());
  // The smaller checksum goes in the upper half, so swapping the two adapters gives the same id: 5
  // and 3 give 3 * 65536 + 5 = 196613 either way. Adapters after the second are not used.
  id = std::min(a, b) * 65536u + std::max(a, b);
  return true;
}

bool GetMachineId(uint32_t& id) {
  std::vector<std::vector<uint8_t>> adapters;
  if (!platform::NetworkAdapterAddresses(adapters)) return false;
  return MachineIdFromAdapters(adapters, id);
}

std::string GetLocalIpAddress() {
  char host[128] = {};
  // One byte less than the buffer is offered, so the zeroed last byte always ends the name.
  if (::gethostname(host, sizeof(host) - 1) != 0 || host[0] == '\0') return "";
  struct addrinfo hints = {};
  // Restricting the lookup to IPv4 is what makes the sockaddr_in cast below valid. Only the first
  // result is used.
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  struct addrinfo* result = nullptr;
  if (::getaddrinfo(host, nullptr, &hints, &result) != 0 || !result) return "";
  std::string text;
  char buffer[INET_ADDRSTRLEN] = {};
  const auto* address = reinterpret_cast<const struct sockaddr_in*>(result->ai_addr);
  if (::inet_ntop(AF_INET, &address->sin_addr, buffer, sizeof(buffer))) text = buffer;
  ::freeaddrinfo(result);
  return text;
}

bool ParsePublicAddressReply(const std::string& body, std::string& address) {
  address.clear();
  if (body.size() > kMaxReplyBytes) return false;
  std::string text;
  for (char c : body) {
    if (!IsWhiteSpace(c)) text += c;
  }
  if (text.empty() || text.size() > kMaxAddressChars) return false;
  // inet_pton stops at a zero byte, which would let what follows it through unseen.
  if (text.find('\0') != std::string::npos) return false;
  // Sized for IPv6, so it holds the result of either attempt.
  unsigned char bytes[sizeof(struct in6_addr)];
  if (::inet_pton(AF_INET, text.c_str(), bytes) != 1 &&
      ::inet_pton(AF_INET6, text.c_str(), bytes) != 1) {
    return false;
  }
  address = text;
  return true;
}

// Has three outcomes: a valid address is returned as it is, a reply of white space only gives
// empty text, and a negative code, an empty body or other text gives the local address.
std::string PublicAddressFromReply(int code, const std::string& body) {
  std::string address;
  if (code >= 0 && ParsePublicAddressReply(body, address)) return address;
  // White space only is no answer yet: the address stays unknown and the next launcher
  // check asks again.
  if (code >= 0 && !body.empty() && std::all_of(body.begin(), body.end(), IsWhiteSpace)) {
    return "";
  }
  return GetLocalIpAddress();
}

void FormatUtcDateTime(std::time_t seconds, std::string& date, std::string& time) {
  struct tm utc = {};
  gmtime_r(&seconds, &utc);
  char buffer[64];
  // tm_year counts from 1900 and tm_mon from 0, so second 0 gives "1970-01-01" and "00:00:00".
  std::snprintf(buffer, sizeof(buffer), "%4d-%02d-%02d", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday);
  date = buffer;
  std::snprintf(buffer, sizeof(buffer), "%02d:%02d:%02d", utc.tm_hour, utc.tm_min, utc.tm_sec);
  time = buffer;
}

bool GetUtcDateTime(std::string& date, std::string& time) {
  // Both texts come from one clock reading, so they cannot fall on different sides of midnight.
  FormatUtcDateTime(std::time(nullptr), date, time);
  return true;
}

std::string GetMachineGuid() {
  return platform::MachineGuid();
}

std::string GetProductName() {
  return platform::OsProductName();
}

std::string GetOsVersion() {
  uint32_t major = 0, minor = 0;
  std::string build;
  platform::OsVersionNumbers(major, minor, build);
  return std::to_string(major) + "." + std::to_string(minor) + "." + build;
}

std::string GetCpuName() {
  return platform::ProcessorName();
}

}  // namespace ktn
