// Facts about the machine and its system, read from the places Linux keeps them. Each
// reader keeps no state and gives an empty result when its source cannot be read.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

// A stable id of this installation for this program, shaped as a lower-case GUID
// (8-4-4-4-12). It is derived from /etc/machine-id (or D-Bus's copy) by a keyed hash with
// a fixed application key, so the confidential machine id itself never leaves the machine
// and other programs' ids cannot be matched with ours. "" when no machine id is readable.
std::string MachineGuid();
// The same derivation for a given machine id text (surrounding white space ignored); ""
// for an empty id.
std::string MachineGuidFromId(const std::string& machineId);
// The machine id text of the file at path (its first line), or "".
std::string ReadMachineIdFile(const std::string& path);

// PRETTY_NAME of os-release (/etc/os-release, else /usr/lib/os-release), or "".
std::string OsProductName();
// PRETTY_NAME of the os-release file at path, its shell quoting undone, or "".
std::string OsProductNameFromFile(const std::string& path);

// The kernel release's leading numbers: "6.1.0-18-amd64" gives 6, 1 and "0". Absent
// numbers are 0 (build ""). False when uname fails.
bool OsVersionNumbers(uint32_t& major, uint32_t& minor, std::string& build);
void ParseKernelRelease(const std::string& release, uint32_t& major, uint32_t& minor,
                        std::string& build);

// The first "model name" of /proc/cpuinfo, or "".
std::string ProcessorName();
std::string ProcessorNameFromFile(const std::string& path);

// The host name (gethostname), or "".
std::string ComputerName();

// CPUID leaf 0, sub-leaf 0. False (all four 0) where the processor has no CPUID.
bool CpuidLeaf0(uint32_t& eax, uint32_t& ebx, uint32_t& ecx, uint32_t& edx);

// The hardware addresses of the network adapters in the system's interface order; the
// loopback device and devices without a hardware address are left out. False when the
// interface list cannot be read.
bool NetworkAdapterAddresses(std::vector<std::vector<uint8_t>>& addresses);

// The country of the system's default locale as an upper-case ISO 3166 two-letter code, or
// "" when the locale names none. The system locale is LANG of /etc/locale.conf or
// /etc/default/locale, else the process's LC_ALL, LC_MESSAGES or LANG.
std::string SystemLocaleCountry();
// The region of a POSIX locale name: "de_CH.UTF-8" and "sr_RS@latin" give "CH" and "RS";
// "C", "en" or a region that is not two letters give "".
std::string CountryFromLocaleName(const std::string& name);

}  // namespace platform
