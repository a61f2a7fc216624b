#include "platform/SystemFacts.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <langinfo.h>
#include <limits.h>
#include <locale.h>
#include <net/if.h>
#include <netdb.h>
#include <pwd.h>
#include <sys/statfs.h>
#include <sys/stat.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

#if defined(__x86_64__) || defined(__i386__)
#include <cpuid.h>
#include <x86intrin.h>
#endif

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

namespace ka::platform {

namespace {

std::string readFirstLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

std::string trimmed(std::string s) {
    auto notSpace = [](unsigned char c) { return !std::isspace(c); };
    s.erase(s.begin(), std::find_if(s.begin(), s.end(), notSpace));
    s.erase(std::find_if(s.rbegin(), s.rend(), notSpace).base(), s.end());
    return s;
}

// The mount table escapes blanks, tabs, newlines and backslashes as three octal digits.
std::string unescapeMountField(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '\\' && i + 3 < s.size() && std::isdigit((unsigned char)s[i + 1]) &&
            std::isdigit((unsigned char)s[i + 2]) && std::isdigit((unsigned char)s[i + 3])) {
            out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
            i += 3;
        } else {
            out += s[i];
        }
    }
    return out;
}

std::string envOr(const char* name, const std::string& fallback) {
    const char* v = std::getenv(name);
    // The XDG rules ignore relative paths.
    if (v && *v == '/') return v;
    return fallback;
}

}  // namespace

std::optional<std::string> environmentValue(const std::string& name) {
    const char* v = std::getenv(name.c_str());
    if (!v) return std::nullopt;
    return std::string(v);
}

std::string loginName() {
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* res = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) != 0 || !res || !res->pw_name) return {};
    return res->pw_name;
}

std::string shortHostName() {
    char buf[HOST_NAME_MAX + 1] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string s(buf);
    return s.substr(0, s.find('.'));
}

std::vector<NetLink> netLinks(const std::string& sysClassNet) {
    std::vector<NetLink> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(sysClassNet, ec)) {
        NetLink l;
        l.name = e.path().filename().string();
        const std::string dir = e.path().string() + "/";
        l.ifindex = std::atoi(readFirstLine(dir + "ifindex").c_str());
        l.type = std::atoi(readFirstLine(dir + "type").c_str());
        l.up = readFirstLine(dir + "operstate") == "up";
        std::string mac = readFirstLine(dir + "address");
        std::istringstream ms(mac);
        std::string part;
        while (std::getline(ms, part, ':')) {
            if (part.empty()) continue;
            l.address.push_back(static_cast<std::uint8_t>(std::strtoul(part.c_str(), nullptr, 16)));
        }
        out.push_back(std::move(l));
    }
    std::sort(out.begin(), out.end(), [](const NetLink& a, const NetLink& b) { return a.ifindex < b.ifindex; });
    return out;
}

bool ipv4Interfaces(std::vector<Ipv4Interface>& out) {
    out.clear();
    struct ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return false;
    for (auto* p = list; p; p = p->ifa_next) {
        if (!p->ifa_addr || p->ifa_addr->sa_family != AF_INET) continue;
        Ipv4Interface i;
        i.name = p->ifa_name ? p->ifa_name : "";
        i.flags = p->ifa_flags;
        i.address = reinterpret_cast<const sockaddr_in*>(p->ifa_addr)->sin_addr.s_addr;
        if (p->ifa_netmask) i.netmask = reinterpret_cast<const sockaddr_in*>(p->ifa_netmask)->sin_addr.s_addr;
        out.push_back(std::move(i));
    }
    ::freeifaddrs(list);
    return true;
}

std::string dottedAddress(std::uint32_t networkOrder) {
    char buf[INET_ADDRSTRLEN] = {};
    in_addr a{};
    a.s_addr = networkOrder;
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

bool hostIpv4Addresses(std::vector<std::string>& out) {
    out.clear();
    char name[257] = {};
    if (::gethostname(name, 256) != 0) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(name, nullptr, &hints, &res) != 0) return false;
    for (auto* p = res; p; p = p->ai_next) {
        std::string a = dottedAddress(reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr);
        if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
    }
    ::freeaddrinfo(res);
    return true;
}

bool cpuid(std::uint32_t leaf, std::uint32_t regs[4]) {
#if defined(__x86_64__) || defined(__i386__)
    unsigned a, b, c, d;
    if (!__get_cpuid(leaf, &a, &b, &c, &d)) return false;
    regs[0] = a;
    regs[1] = b;
    regs[2] = c;
    regs[3] = d;
    return true;
#else
    (void)leaf;
    (void)regs;
    return false;
#endif
}

bool readTimeStampCounter(std::uint64_t& value) {
#if defined(__x86_64__) || defined(__i386__)
    std::uint32_t r[4];
    if (!cpuid(1, r) || !(r[3] & (1u << 4))) return false;
    value = __rdtsc();
    return true;
#else
    (void)value;
    return false;
#endif
}

std::string cpuInfoField(const std::string& field, const std::string& path) {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        if (trimmed(line.substr(0, colon)) == field) return trimmed(line.substr(colon + 1));
    }
    return {};
}

std::string biosIdentification() {
    std::string out;
    for (const char* f : {"bios_vendor", "bios_version", "bios_date"}) {
        std::string v = trimmed(readFirstLine(std::string("/sys/class/dmi/id/") + f));
        if (v.empty()) continue;
        if (!out.empty()) out += ' ';
        out += v;
    }
    return out;
}

bool kernelInfo(KernelInfo& out) {
    struct utsname u {};
    if (::uname(&u) != 0) return false;
    out.sysname = u.sysname;
    out.release = u.release;
    out.version = u.version;
    out.machine = u.machine;
    return true;
}

std::map<std::string, std::string> osRelease(const std::string& path) {
    std::map<std::string, std::string> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        auto eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        std::string v = line.substr(eq + 1);
        if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) {
            v = v.substr(1, v.size() - 2);
            std::string u;
            for (size_t i = 0; i < v.size(); ++i) {
                if (v[i] == '\\' && i + 1 < v.size()) ++i;
                u += v[i];
            }
            v = u;
        }
        out[line.substr(0, eq)] = v;
    }
    return out;
}

bool memoryFigures(MemoryFigures& out) {
    struct sysinfo si {};
    if (::sysinfo(&si) != 0) return false;
    const std::uint64_t unit = si.mem_unit ? si.mem_unit : 1;
    out.totalPhys = si.totalram * unit;
    out.availPhys = si.freeram * unit;
    out.totalSwap = si.totalswap * unit;
    out.freeSwap = si.freeswap * unit;
    // MemAvailable counts reclaimable caches too, which is what "available" means to a user.
    std::ifstream in("/proc/meminfo");
    std::string key;
    std::uint64_t kb = 0;
    std::string unitText;
    while (in >> key >> kb) {
        std::getline(in, unitText);
        if (key == "MemAvailable:") out.availPhys = kb * 1024;
    }
    out.loadPercent = out.totalPhys ? static_cast<std::uint32_t>(100 - (out.availPhys * 100) / out.totalPhys) : 0;
    // Address space of this process: the user half of the virtual address range.
    out.totalVirtual = sizeof(void*) == 8 ? (std::uint64_t(1) << 47) : (std::uint64_t(3) << 30);
    std::uint64_t used = 0;
    std::ifstream st("/proc/self/status");
    std::string line;
    while (std::getline(st, line))
        if (line.rfind("VmSize:", 0) == 0) used = std::strtoull(line.c_str() + 7, nullptr, 10) * 1024;
    out.availVirtual = used < out.totalVirtual ? out.totalVirtual - used : 0;
    return true;
}

std::vector<MountEntry> mountTable(const std::string& path) {
    std::vector<MountEntry> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        MountEntry e;
        if (!(ls >> e.source >> e.mountPoint >> e.fsType)) continue;
        e.source = unescapeMountField(e.source);
        e.mountPoint = unescapeMountField(e.mountPoint);
        out.push_back(std::move(e));
    }
    return out;
}

std::optional<MountEntry> mountOf(const std::string& path, const std::vector<MountEntry>& table) {
    std::optional<MountEntry> best;
    for (const auto& e : table) {
        const std::string& m = e.mountPoint;
        bool inside = m == "/" || path == m || (path.size() > m.size() && path.compare(0, m.size(), m) == 0 && path[m.size()] == '/');
        if (!inside || path.empty() || path[0] != '/') continue;
        // The later of two equal mount points hides the earlier one.
        if (!best || m.size() >= best->mountPoint.size()) best = e;
    }
    return best;
}

bool volumeFigures(const std::string& path, VolumeFigures& out) {
    struct statfs s {};
    if (::statfs(path.c_str(), &s) != 0) return false;
    out.totalBytes = std::uint64_t(s.f_blocks) * std::uint64_t(s.f_frsize ? s.f_frsize : s.f_bsize);
    out.freeBytes = std::uint64_t(s.f_bavail) * std::uint64_t(s.f_frsize ? s.f_frsize : s.f_bsize);
    int words[2];
    static_assert(sizeof words == sizeof s.f_fsid);
    std::memcpy(words, &s.f_fsid, sizeof words);
    out.serial = static_cast<std::uint32_t>(words[0]);
    if (out.serial == 0) {
        // Some file systems report no id; the device number is stable while mounted.
        struct stat st {};
        if (::stat(path.c_str(), &st) == 0) out.serial = static_cast<std::uint32_t>(st.st_dev);
    }
    return true;
}

bool isRemovableDevice(const std::string& source) {
    if (source.rfind("/dev/", 0) != 0) return false;
    std::error_code ec;
    std::filesystem::path dev = std::filesystem::canonical(source, ec);
    if (ec) return false;
    std::string name = dev.filename().string();
    // A partition's own folder has no "removable"; its disk (the parent folder) has.
    std::filesystem::path sys = std::filesystem::canonical("/sys/class/block/" + name, ec);
    if (ec) return false;
    for (auto p = sys; !p.empty() && p != p.root_path(); p = p.parent_path()) {
        std::string flag = readFirstLine(p.string() + "/removable");
        if (!flag.empty()) return flag == "1";
    }
    return false;
}

std::string deviceLabel(const std::string& source) {
    std::error_code ec;
    auto dev = std::filesystem::canonical(source, ec);
    if (ec) return {};
    for (const auto& e : std::filesystem::directory_iterator("/dev/disk/by-label", ec)) {
        std::error_code ec2;
        if (std::filesystem::canonical(e.path(), ec2) == dev && !ec2) return unescapeMountField(e.path().filename().string());
    }
    return {};
}

int timeZoneBiasMinutes() {
    ::tzset();
    // `timezone` holds seconds west of UTC in standard time, which is the bias in seconds.
    return static_cast<int>(::timezone / 60);
}

ZoneState timeZoneState(std::time_t at) {
    ::tzset();
    ZoneState z;
    struct tm now {};
    if (!::localtime_r(&at, &now)) return z;
    z.daylightNow = now.tm_isdst > 0;
    // Look at the middle of both halves of the year: one of them lies in summer time if the
    // zone has any, on either hemisphere.
    for (int month : {0, 6}) {
        struct tm probe {};
        probe.tm_year = now.tm_year;
        probe.tm_mon = month;
        probe.tm_mday = 15;
        probe.tm_hour = 12;
        probe.tm_isdst = -1;
        std::time_t t = ::mktime(&probe);
        struct tm back {};
        if (t != static_cast<std::time_t>(-1) && ::localtime_r(&t, &back) && back.tm_isdst > 0) z.hasDaylight = true;
    }
    if (z.daylightNow) z.hasDaylight = true;
    return z;
}

std::string homeFolder() {
    const char* h = std::getenv("HOME");
    if (h && *h) return h;
    long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(size > 0 ? static_cast<size_t>(size) : 16384);
    struct passwd pw {};
    struct passwd* res = nullptr;
    if (::getpwuid_r(::geteuid(), &pw, buf.data(), buf.size(), &res) == 0 && res && res->pw_dir) return res->pw_dir;
    return {};
}

std::string xdgConfigHome() { return envOr("XDG_CONFIG_HOME", homeFolder() + "/.config"); }
std::string xdgDataHome() { return envOr("XDG_DATA_HOME", homeFolder() + "/.local/share"); }
std::string xdgCacheHome() { return envOr("XDG_CACHE_HOME", homeFolder() + "/.cache"); }
std::string xdgStateHome() { return envOr("XDG_STATE_HOME", homeFolder() + "/.local/state"); }

std::string xdgUserDir(const std::string& key, const std::string& fallback) {
    std::ifstream in(xdgConfigHome() + "/user-dirs.dirs");
    std::string line;
    const std::string want = "XDG_" + key + "_DIR=";
    while (std::getline(in, line)) {
        line = trimmed(line);
        if (line.rfind(want, 0) != 0) continue;
        std::string v = line.substr(want.size());
        if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
        if (v.rfind("$HOME", 0) == 0) v = homeFolder() + v.substr(5);
        if (!v.empty() && v[0] == '/') return v;
    }
    return fallback;
}

std::string systemLanguageName() {
    std::string name;
    for (const char* var : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    if (name.empty()) return {};
    locale_t loc = ::newlocale(LC_ALL_MASK, name.c_str(), static_cast<locale_t>(nullptr));
    std::string out;
    if (loc) {
        std::string lang = ::nl_langinfo_l(_NL_IDENTIFICATION_LANGUAGE, loc);
        std::string terr = ::nl_langinfo_l(_NL_IDENTIFICATION_TERRITORY, loc);
        ::freelocale(loc);
        if (!lang.empty() && name != "C" && name != "POSIX" && name.rfind("C.", 0) != 0) {
            out = lang;
            if (!terr.empty()) out += " (" + terr + ")";
        }
    }
    if (out.empty()) out = name;
    return out.substr(0, 100);
}

}  // namespace ka::platform
