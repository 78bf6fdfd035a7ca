// Which machine is asking and what it runs: the device id of the gate requests and the
// telemetry, the public-address reply, the clock texts and the machine values of the
// telemetry bodies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <ctime>
#include <string>
#include <vector>

namespace ktn {

// The computer name, the CPUID sum and, when the adapters could be read, the adapter-based
// machine id, joined without separators. Built once per process (thread-safe) and kept.
const std::string& GetDeviceId();
std::string BuildDeviceId(const std::string& computerName, uint32_t cpuidSum, bool hasMachineId,
                          uint32_t machineId);
// The sum of the upper and lower 16-bit halves of the four CPUID leaf-0 registers.
uint32_t CpuidSum(uint32_t eax, uint32_t ebx, uint32_t ecx, uint32_t edx);

// The 16-bit sum of the little-endian words of a hardware address (at most 8 bytes are
// used); an odd last byte is added as it is.
uint16_t GetAdapterChecksum(const uint8_t* address, size_t length);
// From the first one or two adapters: the smaller checksum times 65536 plus the larger,
// or the only checksum. False for an empty list.
bool MachineIdFromAdapters(const std::vector<std::vector<uint8_t>>& adapters, uint32_t& id);
// MachineIdFromAdapters of the system's adapter list.
bool GetMachineId(uint32_t& id);

// The first IPv4 address of the host name in dotted form, or "".
std::string GetLocalIpAddress();
// The reply of the public-address service as an address: white space removed wherever it
// stands; only a short text that is a valid IPv4 or IPv6 address is taken.
bool ParsePublicAddressReply(const std::string& body, std::string& address);
// The address to keep after the public-address request: the reply's address when the
// request succeeded and the reply is one, else GetLocalIpAddress().
std::string PublicAddressFromReply(int code, const std::string& body);

// "%4d-%02d-%02d" and "%02d:%02d:%02d" of a time in UTC.
void FormatUtcDateTime(std::time_t seconds, std::string& date, std::string& time);
// FormatUtcDateTime of the system clock; always true.
bool GetUtcDateTime(std::string& date, std::string& time);

// The machine values of the telemetry bodies; "" when unreadable.
std::string GetMachineGuid();
std::string GetProductName();
// Major, minor and build of the running system joined by dots.
std::string GetOsVersion();
std::string GetCpuName();

}  // namespace ktn
