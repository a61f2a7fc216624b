#include "sysinfo/uSystemFunctions.h"

#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/ProgramOutput.h"
#include "platform/SystemFacts.h"
#include "platform/XdgAutostart.h"

#include <net/if.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <set>
#include <thread>

namespace ka {

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

bool pathExists(const std::string& p) {
    struct stat st {};
    return ::stat(p.c_str(), &st) == 0;
}

// A whole decimal number with an optional sign, as the text-to-number conversion of the
// settings reads it; nullopt for anything else.
std::optional<long long> strictNumber(const std::string& s) {
    if (s.empty()) return std::nullopt;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return std::nullopt;
    long long v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return std::nullopt;
        v = v * 10 + (s[i] - '0');
        if (v > INT_MAX) v = INT_MAX + 1LL;  // keeps the low bits meaningless but bounded
    }
    return s[0] == '-' ? -v : v;
}

std::string withSlash(const std::string& s) { return s.empty() || s.back() != '/' ? s + '/' : s; }

}  // namespace

// ---------------------------------------------------------------- environment

TEnvVarResult GetEnvVarW(const std::string& name) {
    TEnvVarResult r;
    auto v = platform::environmentValue(name);
    if (!v) {
        r.errorCode = kErrorEnvVarNotFound;
        return r;
    }
    r.value = *v;
    return r;
}

std::string SysErrorMessage(std::int32_t code) {
    if (code == kErrorEnvVarNotFound) return "The environment variable is not set.";
    return format("System error %d.", code);
}

std::string GetEnvVarOrError(const std::string& name) {
    TEnvVarResult r = GetEnvVarW(name);
    if (r.errorCode != 0) return "ERROR: " + SysErrorMessage(r.errorCode);
    return r.value;
}

std::string GetEnvVarA(const std::string& name) { return platform::environmentValue(name).value_or(""); }

// ---------------------------------------------------------------- user and computer

std::string GetUserNameApi() { return platform::loginName().substr(0, 1024); }

std::string GetComputerNameApi() { return platform::shortHostName().substr(0, 255); }

// ---------------------------------------------------------------- network

std::string FormatMacAddress(const std::vector<std::uint8_t>& bytes) {
    if (bytes.size() < 6) return {};
    std::string s;
    for (int i = 0; i < 6; ++i) {
        if (i) s += '-';
        s += format("%.2x", static_cast<unsigned>(bytes[i]));
    }
    return s;
}

std::optional<TAdapter> ChoosePrimaryAdapter(const std::vector<TAdapter>& adapters) {
    std::optional<TAdapter> best;
    for (const auto& a : adapters) {
        if (a.type != 1 || a.address.size() != 6) continue;
        if (std::all_of(a.address.begin(), a.address.end(), [](std::uint8_t b) { return b == 0; })) continue;
        if (!best || (a.up && !best->up) || (a.up == best->up && a.ifindex < best->ifindex)) best = a;
    }
    return best;
}

std::string GetMacAddress() {
    std::vector<TAdapter> adapters;
    for (auto& l : platform::netLinks()) adapters.push_back({l.name, l.ifindex, l.type, l.address, l.up});
    auto a = ChoosePrimaryAdapter(adapters);
    return a ? FormatMacAddress(a->address) : std::string();
}

std::string FormatInterfaceList(const std::vector<TInterfaceEntry>& entries) {
    std::string s;
    for (const auto& e : entries) {
        if (e.flags & IFF_LOOPBACK) continue;
        if (!s.empty()) s += ',';
        s += platform::dottedAddress(e.address) + "/" + platform::dottedAddress(e.netmask);
    }
    return s;
}

std::string GetInterfaceAddresses() {
    std::vector<platform::Ipv4Interface> list;
    if (!platform::ipv4Interfaces(list)) return {};
    std::vector<TInterfaceEntry> entries;
    for (const auto& i : list) entries.push_back({i.flags, i.address, i.netmask});
    return FormatInterfaceList(entries);
}

std::string GetHostAddresses() {
    std::vector<std::string> list;
    if (!platform::hostIpv4Addresses(list)) return {};
    std::string s;
    for (const auto& a : list) {
        if (!s.empty()) s += "\r\n";
        s += a;
    }
    return s;
}

// ---------------------------------------------------------------- processor

namespace {
TCpuIdRegisters leaf(std::uint32_t n) {
    std::uint32_t r[4];
    if (!platform::cpuid(n, r)) throw ECpuInfoError("processor identification is not available");
    return {r[0], r[1], r[2], r[3]};
}
}  // namespace

std::string GetCpuVendor() {
    TCpuIdRegisters r = leaf(0);
    std::string s;
    for (std::uint32_t w : {r.ebx, r.edx, r.ecx})
        for (int i = 0; i < 4; ++i) s += static_cast<char>((w >> (8 * i)) & 0xff);
    return s;
}

TCpuIdRegisters GetCpuIdRegisters() { return leaf(1); }

TCpuVersion DecodeCpuVersion(std::uint32_t eax) {
    if (eax == 0) eax = leaf(1).eax;
    TCpuVersion v;
    v.stepping = eax & 0xf;
    v.model = (eax >> 4) & 0xf;
    v.family = (eax >> 8) & 0xf;
    v.type = (eax >> 12) & 0x3;
    v.extModel = (eax >> 16) & 0xf;
    v.extFamily = (eax >> 20) & 0xff;
    return v;
}

TCpuFeatures DecodeCpuFeatures(const TCpuIdRegisters& l1) {
    TCpuFeatures f;
    f.logicalProcessors = static_cast<std::uint8_t>((l1.ebx >> 16) & 0xff);
    if (f.logicalProcessors == 0) f.logicalProcessors = 1;
    f.features = l1.edx;
    return f;
}

TCpuFeatures GetCpuFeatures() { return DecodeCpuFeatures(leaf(1)); }

double GetCpuSpeed(int windowMs) {
    using clock = std::chrono::steady_clock;
    std::uint64_t t0 = 0, t1 = 0;
    if (!platform::readTimeStampCounter(t0)) throw ECpuInfoError("no time-stamp counter");
    // Let the thread start a fresh time slice, then count over the window. Dividing by the time
    // that really passed (not the time asked for) keeps a late wake-up from inflating the figure.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    auto w0 = clock::now();
    platform::readTimeStampCounter(t0);
    std::this_thread::sleep_for(std::chrono::milliseconds(windowMs));
    platform::readTimeStampCounter(t1);
    auto w1 = clock::now();
    double us = std::chrono::duration<double, std::micro>(w1 - w0).count();
    if (us <= 0) throw ECpuInfoError("no time passed");
    return static_cast<double>(t1 - t0) / us;
}

std::string FormatProcessorIdentifier(const std::string& machine, const TCpuIdRegisters& l1, const std::string& vendor) {
    TCpuVersion v = DecodeCpuVersion(l1.eax == 0 ? 1 : l1.eax);
    int family = v.family == 15 ? v.family + v.extFamily : v.family;
    int model = (v.family == 6 || v.family == 15) ? v.model + (v.extModel << 4) : v.model;
    std::string arch = machine == "x86_64" ? (vendor == "GenuineIntel" ? "Intel64" : "AMD64") : "x86";
    return format("%s Family %d Model %d Stepping %d, %s", arch, family, model, static_cast<int>(v.stepping), vendor);
}

std::string GetProcessorIdentifier() {
    if (auto v = platform::environmentValue("PROCESSOR_IDENTIFIER")) return *v;
    platform::KernelInfo k;
    std::uint32_t r[4];
    if (platform::kernelInfo(k) && platform::cpuid(1, r)) {
        try {
            return FormatProcessorIdentifier(k.machine, {r[0], r[1], r[2], r[3]}, GetCpuVendor());
        } catch (const std::exception&) {
        }
    }
    std::string model = platform::cpuInfoField("model name");
    return model.empty() ? platform::cpuInfoField("Processor") : model;
}

// ---------------------------------------------------------------- operating system

const char* const WindowsVersionNames[11] = {"Unknown", "Win95",   "Win98",  "Win98SE",        "WinME",           "WinNT",
                                             "Win2000", "XP/MCE", "Win2003", "Vista/Longhorn", "Blackcomb/Vienna"};

int WindowsVersionKind(std::int32_t platformId, std::int32_t major, std::int32_t minor, const std::string& sp) {
    if (platformId == kPlatformWin9x) {
        if (major == 4 && minor == 0) return 1;
        if (major == 4 && minor == 10) return sp.size() >= 2 && sp[1] == 'A' ? 3 : 2;
        if (major == 4 && minor == 90) return 4;
        return 0;
    }
    if (platformId == kPlatformNT) {
        if (major <= 4) return 5;
        if (major == 5 && minor == 0) return 6;
        if (major == 5 && minor == 1) return 7;
        if (major == 5 && minor == 2) return 8;
        if (major == 6) return 9;
        if (major == 7) return 10;
        return 0;
    }
    return 0;
}

TWindowsVersion ParseKernelRelease(const std::string& release) {
    TWindowsVersion v;
    std::int64_t nums[3] = {0, 0, 0};
    size_t i = 0;
    for (int n = 0; n < 3; ++n) {
        if (i >= release.size() || !std::isdigit(static_cast<unsigned char>(release[i]))) break;
        while (i < release.size() && std::isdigit(static_cast<unsigned char>(release[i]))) {
            nums[n] = std::min<std::int64_t>(nums[n] * 10 + (release[i] - '0'), INT_MAX);
            ++i;
        }
        if (n < 2 && i < release.size() && release[i] == '.') ++i;
        else break;
    }
    // What follows the numbers is the distribution's patch level: "-18-amd64" -> "18-amd64".
    while (i < release.size() && (release[i] == '-' || release[i] == '+' || release[i] == '.' || release[i] == '_')) ++i;
    v.major = static_cast<std::int32_t>(nums[0]);
    v.minor = static_cast<std::int32_t>(nums[1]);
    v.build = static_cast<std::int32_t>(nums[2] & 0xffff);
    v.servicePack = release.substr(std::min(i, release.size()));
    return v;
}

std::string FormatVersionText(const TWindowsVersion& v) {
    return format("%d.%d/%d (%s)", v.major, v.minor, v.build, v.servicePack);
}

TWindowsVersion GetWindowsVersion() {
    platform::KernelInfo k;
    if (!platform::kernelInfo(k)) return {};
    TWindowsVersion v = ParseKernelRelease(k.release);
    v.platformId = kPlatformUnix;
    v.kind = WindowsVersionKind(v.platformId, v.major, v.minor, v.servicePack);
    return v;
}

std::string GetProductName() {
    auto rel = platform::osRelease();
    if (auto it = rel.find("PRETTY_NAME"); it != rel.end() && !it->second.empty()) return it->second;
    if (auto it = rel.find("NAME"); it != rel.end()) return it->second;
    return {};
}

std::string GetRegisteredOrganization() { return {}; }

std::string GetSystemLanguageName() { return platform::systemLanguageName(); }

// ---------------------------------------------------------------- volumes

std::string FormatVolumeSerial(std::uint32_t serial) {
    return format("%.4x-%.4x", static_cast<unsigned>(serial >> 16), static_cast<unsigned>(serial & 0xffff));
}

std::uint8_t DriveTypeOf(const std::string& fsType, const std::string& source, bool removable) {
    static const std::set<std::string> remote = {"nfs",  "nfs4",      "cifs",      "smb3",       "smbfs",     "ncpfs", "afs",
                                                 "ceph", "glusterfs", "9p",        "fuse.sshfs", "davfs",     "fuse.davfs2",
                                                 "fuse.rclone", "fuse.glusterfs", "lustre", "gfs2", "ocfs2"};
    static const std::set<std::string> optical = {"iso9660", "udf"};
    static const std::set<std::string> ram = {"tmpfs", "ramfs"};
    static const std::set<std::string> pseudo = {"proc",     "sysfs",    "devtmpfs", "devpts",    "cgroup",  "cgroup2",
                                                 "securityfs", "debugfs", "tracefs", "pstore",   "bpf",     "mqueue",
                                                 "hugetlbfs", "configfs", "fusectl", "autofs",   "binfmt_misc", "efivarfs",
                                                 "nsfs", "rpc_pipefs"};
    if (remote.count(fsType)) return kDriveRemote;
    if (optical.count(fsType)) return kDriveCdRom;
    if (ram.count(fsType)) return kDriveRamDisk;
    if (pseudo.count(fsType)) return kDriveUnknown;
    if (removable) return kDriveRemovable;
    (void)source;
    return kDriveFixed;
}

namespace {
std::vector<TMountPoint> currentMounts() {
    std::vector<TMountPoint> out;
    for (auto& m : platform::mountTable()) out.push_back({m.source, m.mountPoint, m.fsType});
    return out;
}
std::optional<TMountPoint> mountOf(const std::string& path, const std::vector<TMountPoint>& mounts) {
    std::vector<platform::MountEntry> table;
    for (const auto& m : mounts) table.push_back({m.source, m.mountPoint, m.fsType});
    auto e = platform::mountOf(path, table);
    if (!e) return std::nullopt;
    return TMountPoint{e->source, e->mountPoint, e->fsType};
}
std::string absolute(const std::string& path) {
    char buf[PATH_MAX];
    if (::realpath(path.c_str(), buf)) return buf;
    return path;
}
}  // namespace

std::string GetDriveOfPath(const std::string& path) {
    auto m = mountOf(absolute(path), currentMounts());
    return m ? m->mountPoint : "/";
}

TStorageInfo GetStorageInfo(const std::string& path, bool withVolume) {
    TStorageInfo info;
    const std::string abs = absolute(path);
    auto m = mountOf(abs, currentMounts());
    info.drive = m ? m->mountPoint : std::string("/");
    if (!pathExists(abs) || !m) {
        info.driveType = kDriveNoRootDir;
        return info;
    }
    const bool removable = platform::isRemovableDevice(m->source);
    info.driveType = DriveTypeOf(m->fsType, m->source, removable);
    if (withVolume) {
        info.volumeName = platform::deviceLabel(m->source);
        info.fileSystem = m->fsType;
        platform::VolumeFigures f;
        if (platform::volumeFigures(m->mountPoint, f)) {
            info.serial = f.serial;
            info.serialText = FormatVolumeSerial(f.serial);
            // Removable media are not asked for their size, so they are not spun up.
            if (info.driveType != kDriveRemovable) {
                info.size = static_cast<std::int64_t>(f.totalBytes / 1048576);
                info.free = static_cast<std::int64_t>(f.freeBytes / 1048576);
            }
        }
    }
    if (info.volumeName.empty()) info.volumeName = "?";
    return info;
}

std::string NetworkFormOfPath(const std::string& path, const std::vector<TMountPoint>& mounts) {
    auto m = mountOf(path, mounts);
    if (!m || DriveTypeOf(m->fsType, m->source, false) != kDriveRemote) return path;
    std::string rest = m->mountPoint == "/" ? path : path.substr(m->mountPoint.size());
    std::string source = m->source;
    if (!source.empty() && source.back() == '/' && !rest.empty() && rest[0] == '/') source.pop_back();
    return source + rest;
}

std::string NetworkFormOfPath(const std::string& path) { return NetworkFormOfPath(path, currentMounts()); }

// ---------------------------------------------------------------- folders

std::string GetTempDir() { return platform::tempFolder(); }

std::string GetSpecialFolder(int folder) {
    const std::string home = platform::homeFolder();
    std::string p;
    switch (folder) {
        case sfDesktop: p = platform::xdgUserDir("DESKTOP", home + "/Desktop"); break;
        case sfTemp: p = GetTempDir(); break;
        case sfPrograms:
        case sfStartMenu: p = platform::xdgDataHome() + "/applications"; break;
        case sfStartup: p = platform::xdgConfigHome() + "/autostart"; break;
        case sfPersonal: p = platform::xdgUserDir("DOCUMENTS", home + "/Documents"); break;
        case sfAppData: p = platform::xdgConfigHome(); break;
        case sfCache: p = platform::xdgCacheHome(); break;
        case sfHistory: p = platform::xdgStateHome(); break;
        case sfLocalAppData: p = platform::xdgDataHome(); break;
        case sfProgramFiles: p = "/opt"; break;
        default: break;  // favourites, cookies and unknown numbers: no such folder
    }
    return withSlash(p);
}

// ---------------------------------------------------------------- time zone

std::int8_t TimeZoneBiasLowByte(int biasMinutes) {
    return static_cast<std::int8_t>(static_cast<std::uint8_t>(static_cast<unsigned>(biasMinutes) & 0xffu));
}

std::int8_t GetTimeZoneBias() { return TimeZoneBiasLowByte(platform::timeZoneBiasMinutes()); }

std::string GetTimeZoneState(std::time_t at) {
    auto z = platform::timeZoneState(at);
    if (!z.hasDaylight) return "unknown";
    return z.daylightNow ? "daylight" : "normal";
}

// ---------------------------------------------------------------- memory

TMemoryStatus GetMemoryStatus() {
    platform::MemoryFigures f;
    if (!platform::memoryFigures(f)) throw std::runtime_error("memory status is not available");
    TMemoryStatus m;
    m.memoryLoad = f.loadPercent;
    m.totalPhys = f.totalPhys;
    m.availPhys = f.availPhys;
    m.totalPageFile = f.totalPhys + f.totalSwap;
    m.availPageFile = f.availPhys + f.freeSwap;
    m.totalVirtual = f.totalVirtual;
    m.availVirtual = f.availVirtual;
    return m;
}

// ---------------------------------------------------------------- desktop and autostart

bool RefreshDesktop() {
    std::string out;
    return platform::runProgramOutput({"xdg-desktop-menu", "forceupdate"}, 10000, out) == 0;
}

bool SetAutostart(const std::string& name, const std::string& command, bool enable) {
    if (!platform::removeAutostartEntry(name)) return false;
    return !enable || platform::writeAutostartEntry(name, command);
}

bool CheckAutostart(const std::string& name, const std::string& command, bool compare) {
    auto cmd = platform::readAutostartCommand(name);
    if (!cmd) return false;
    return !compare || *cmd == command;
}

// ---------------------------------------------------------------- domain facts

std::string GetUserDomain() { return GetEnvVarW("USERDOMAIN").value; }
std::string GetUserDnsDomain() { return GetEnvVarW("USERDNSDOMAIN").value; }
std::string GetUserDnsDomainReg() { return {}; }
std::string GetDynamicSiteName() { return {}; }

// ---------------------------------------------------------------- browser proxy

namespace {

const char* const kProxySourceName = "desktop proxy settings";

std::vector<std::string> split(const std::string& s, char sep) {
    std::vector<std::string> out;
    size_t start = 0;
    for (;;) {
        size_t p = s.find(sep, start);
        out.push_back(s.substr(start, p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    return out;
}

// "http://user:secret@host:3128/" -> "host:3128". Credentials are dropped on purpose: they
// must not travel into settings or traces.
std::string hostPortOfUrl(std::string url, const std::string& defaultPort) {
    url = trim(url);
    if (auto p = url.find("://"); p != std::string::npos) url = url.substr(p + 3);
    if (auto p = url.find('/'); p != std::string::npos) url = url.substr(0, p);
    if (auto p = url.rfind('@'); p != std::string::npos) url = url.substr(p + 1);
    if (!url.empty() && url.find(':') == std::string::npos && !defaultPort.empty()) url += ":" + defaultPort;
    return url;
}

// gsettings prints strings quoted: 'value'.
std::string unquoteGVariant(std::string s) {
    s = trim(s);
    if (s.size() >= 2 && (s.front() == '\'' || s.front() == '"') && s.back() == s.front()) s = s.substr(1, s.size() - 2);
    return s;
}

}  // namespace

TProxySettings ParseProxySettings(const TProxyValues& values) {
    try {
        if (!values.keyOpened) throw EProxySettingsError(std::string("Cannot open registry key \"") + kProxySourceName + "\"");
        bool enabled = false;
        if (values.enableInt) enabled = *values.enableInt != 0;
        else if (values.enableBinary) enabled = !values.enableBinary->empty() && (*values.enableBinary)[0] != 0;

        std::string text = values.proxyServer;
        auto parts = split(text, ';');
        for (size_t i = 0; i < parts.size() && i < 100; ++i) {
            if (parts[i].find("http=") != std::string::npos) {
                text = parts[i].size() > 5 ? parts[i].substr(5) : std::string();
                break;
            }
        }
        if (auto p = text.find("http="); p != std::string::npos) text = text.substr(p + 5);

        TProxySettings r;
        auto colon = text.find(':');
        auto toPort = [](const std::string& s) {
            auto n = strictNumber(s);
            return static_cast<std::uint16_t>(n ? static_cast<unsigned long long>(*n) & 0xffff : 0);
        };
        if (colon != std::string::npos) {
            r.server = text.substr(0, colon);
            r.port = toPort(text.substr(colon + 1));
        } else {
            r.port = toPort(text);
        }
        r.enabled = enabled;
        r.override = values.proxyOverride;
        return r;
    } catch (const std::exception& e) {
        throw EProxySettingsError(std::string("Determining proxy settings failed: \r\n") + e.what());
    }
}

std::optional<TProxyValues> ProxyFromEnvironment(const TEnvReader& env) {
    std::optional<std::string> http = env("http_proxy");
    if (!http || http->empty()) http = env("HTTP_PROXY");
    if (!http || trim(*http).empty()) return std::nullopt;
    TProxyValues v;
    v.enableInt = 1;
    // Without a port the proxy is reached on 1080, as curl and most tools assume.
    v.proxyServer = "http=" + hostPortOfUrl(*http, "1080");
    std::optional<std::string> noProxy = env("no_proxy");
    if (!noProxy || noProxy->empty()) noProxy = env("NO_PROXY");
    if (noProxy) {
        for (auto& part : split(*noProxy, ',')) {
            part = trim(part);
            if (part.empty()) continue;
            if (!v.proxyOverride.empty()) v.proxyOverride += ';';
            v.proxyOverride += part;
        }
    }
    return v;
}

std::optional<TProxyValues> ProxyFromGnome(const TCommandRunner& run) {
    auto get = [&](const char* schema, const char* key, std::string& out) {
        std::string text;
        if (run({"gsettings", "get", schema, key}, text) != 0) return false;
        out = trim(text);
        return true;
    };
    std::string mode, host, port, ignore;
    if (!get("org.gnome.system.proxy", "mode", mode)) return std::nullopt;
    get("org.gnome.system.proxy.http", "host", host);
    get("org.gnome.system.proxy.http", "port", port);
    get("org.gnome.system.proxy", "ignore-hosts", ignore);
    mode = unquoteGVariant(mode);
    host = unquoteGVariant(host);
    if (host.empty()) return std::nullopt;
    TProxyValues v;
    v.enableInt = mode == "manual" ? 1 : 0;
    // "uint32 8080" when the type is printed along.
    if (auto sp = port.rfind(' '); sp != std::string::npos) port = port.substr(sp + 1);
    v.proxyServer = "http=" + host + ":" + port;
    // ['localhost', '127.0.0.0/8'] or @as []
    if (auto b = ignore.find('['); b != std::string::npos) {
        auto e = ignore.rfind(']');
        for (auto& item : split(ignore.substr(b + 1, e == std::string::npos ? std::string::npos : e - b - 1), ',')) {
            item = unquoteGVariant(item);
            if (item.empty()) continue;
            if (!v.proxyOverride.empty()) v.proxyOverride += ';';
            v.proxyOverride += item;
        }
    }
    return v;
}

std::optional<TProxyValues> ProxyFromKde(const std::string& path) {
    std::ifstream in(path);
    if (!in) return std::nullopt;
    std::string line, section, type, http, noProxy;
    while (std::getline(in, line)) {
        line = trim(line);
        if (line.empty() || line[0] == '#') continue;
        if (line[0] == '[') {
            section = line;
            continue;
        }
        if (section != "[Proxy Settings]") continue;
        auto eq = line.find('=');
        if (eq == std::string::npos) continue;
        std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
        if (key == "ProxyType") type = value;
        else if (key == "httpProxy") http = value;
        else if (key == "NoProxyFor") noProxy = value;
    }
    // KDE writes "http://host 8080" (blank before the port) or "http://host:8080".
    std::string hp = hostPortOfUrl(http, "");
    if (auto sp = hp.find(' '); sp != std::string::npos) hp = trim(hp.substr(0, sp)) + ":" + trim(hp.substr(sp + 1));
    if (hp.empty()) return std::nullopt;
    TProxyValues v;
    v.enableInt = type == "1" ? 1 : 0;
    v.proxyServer = "http=" + hp;
    for (auto& part : split(noProxy, ',')) {
        part = trim(part);
        if (part.empty()) continue;
        if (!v.proxyOverride.empty()) v.proxyOverride += ';';
        v.proxyOverride += part;
    }
    return v;
}

TProxySettings GetIEProxySettings() {
    auto env = [](const std::string& n) { return platform::environmentValue(n); };
    std::optional<TProxyValues> v = ProxyFromEnvironment(env);
    if (!v) {
        auto gnome = [] {
            return ProxyFromGnome([](const std::vector<std::string>& argv, std::string& out) {
                return platform::runProgramOutput(argv, 3000, out);
            });
        };
        auto kde = [] { return ProxyFromKde(platform::xdgConfigHome() + "/kioslaverc"); };
        std::string desktop = platform::environmentValue("XDG_CURRENT_DESKTOP").value_or("");
        bool kdeFirst = desktop.find("KDE") != std::string::npos;
        v = kdeFirst ? kde() : gnome();
        if (!v) v = kdeFirst ? gnome() : kde();
    }
    return ParseProxySettings(v.value_or(TProxyValues{}));
}

// ---------------------------------------------------------------- registry write test

bool CanWriteRegistryKey(TRegistryKeyAccess& reg, const std::string& root, const std::string& path) {
    const bool existed = reg.KeyExists(root, path);
    if (!reg.OpenOrCreateKey(root, path)) return false;
    bool ok = false;
    if (reg.KeyExists(root, path)) ok = reg.WriteString(root, path, "TEST", "TEST") && reg.DeleteValue(root, path, "TEST");
    // Leave no trace: a key made for the test goes again, also when the write failed.
    if (!existed) reg.DeleteKey(root, path);
    return ok;
}

}  // namespace ka
