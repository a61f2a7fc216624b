// Facts about this machine as Linux reports them: user, host, network links and addresses,
// processor, kernel and distribution, memory, mounted volumes, time zone, XDG folders.
// Each call asks the system once and holds no state. The system functions of sysinfo/ turn
// these into the values and formats the rest of the program expects.
#pragma once

#include <cstdint>
#include <ctime>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace ka::platform {

// Environment variable; nullopt when it is not set (an empty value is a value).
std::optional<std::string> environmentValue(const std::string& name);

// Name of the effective user from the password database; empty on failure.
std::string loginName();

// The host name up to its first dot; empty on failure.
std::string shortHostName();

// One network link as /sys/class/net lists it.
struct NetLink {
    std::string name;
    int ifindex = 0;
    int type = 0;                  // ARPHRD_* (1 = Ethernet, 772 = loopback)
    std::vector<std::uint8_t> address;  // hardware address bytes
    bool up = false;               // operstate "up"
};
std::vector<NetLink> netLinks(const std::string& sysClassNet = "/sys/class/net");

// One IPv4 interface address; addresses and masks in network byte order.
struct Ipv4Interface {
    std::string name;
    unsigned flags = 0;  // IFF_*
    std::uint32_t address = 0;
    std::uint32_t netmask = 0;
};
// False when the list cannot be read at all.
bool ipv4Interfaces(std::vector<Ipv4Interface>& out);

// IPv4 addresses that the host's own name resolves to, each once, dotted.
bool hostIpv4Addresses(std::vector<std::string>& out);

// Dotted form of an address in network byte order.
std::string dottedAddress(std::uint32_t networkOrder);

// Processor identification: false when the instruction or the leaf is not available.
bool cpuid(std::uint32_t leaf, std::uint32_t regs[4]);
// Time-stamp counter; false when this processor has none we can read.
bool readTimeStampCounter(std::uint64_t& value);
// A field of the first processor in /proc/cpuinfo ("model name"); empty when absent.
std::string cpuInfoField(const std::string& field, const std::string& path = "/proc/cpuinfo");

// Firmware identification from /sys/class/dmi/id: vendor, version and date joined by blanks;
// empty when the machine does not publish them.
std::string biosIdentification();

// Kernel name, release and version as uname reports them.
struct KernelInfo {
    std::string sysname, release, version, machine;
};
bool kernelInfo(KernelInfo& out);

// Key/value pairs of an os-release file (quotes removed); empty when unreadable.
std::map<std::string, std::string> osRelease(const std::string& path = "/etc/os-release");

// Memory figures in bytes.
struct MemoryFigures {
    std::uint32_t loadPercent = 0;
    std::uint64_t totalPhys = 0, availPhys = 0;
    std::uint64_t totalSwap = 0, freeSwap = 0;
    std::uint64_t totalVirtual = 0, availVirtual = 0;
};
bool memoryFigures(MemoryFigures& out);

// One line of the mount table.
struct MountEntry {
    std::string source, mountPoint, fsType;
};
std::vector<MountEntry> mountTable(const std::string& path = "/proc/self/mounts");
// The entry whose mount point is the longest prefix of an absolute path; nullopt when none.
std::optional<MountEntry> mountOf(const std::string& absolutePath, const std::vector<MountEntry>& table);

struct VolumeFigures {
    std::uint64_t totalBytes = 0, freeBytes = 0;
    std::uint32_t serial = 0;  // file system id, low word
};
bool volumeFigures(const std::string& path, VolumeFigures& out);
// True when the block device behind a mount source (/dev/sdb1) is marked removable.
bool isRemovableDevice(const std::string& source);
// The label of a block device from /dev/disk/by-label; empty when it has none.
std::string deviceLabel(const std::string& source);

// Standard-time offset of the local zone in minutes, as UTC = local time + bias (CET: -60).
int timeZoneBiasMinutes();
// Whether the local zone observes daylight saving in the year of `at`, and whether it is in effect.
struct ZoneState {
    bool hasDaylight = false;
    bool daylightNow = false;
};
ZoneState timeZoneState(std::time_t at);

// XDG base folders without trailing '/': $XDG_*_HOME or the documented default under $HOME.
std::string homeFolder();
std::string xdgConfigHome();
std::string xdgDataHome();
std::string xdgCacheHome();
std::string xdgStateHome();
// A folder of user-dirs.dirs ("DESKTOP", "DOCUMENTS"), $HOME expanded; fallback when not listed.
std::string xdgUserDir(const std::string& key, const std::string& fallback);

// Display name of the system's language from the locale ("German (Germany)"), else the locale
// name itself ("C.UTF-8"); empty when no locale is set.
std::string systemLanguageName();

}  // namespace ka::platform
