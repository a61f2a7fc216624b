#include "sysinfo/uKestruneSystem.h"

#include "platform/Text.h"
#include "platform/Format.h"
#include "platform/Paths.h"
#include "platform/SystemFacts.h"
#include "update/KaMD5.h"

#include <sys/stat.h>

#include <cmath>

namespace ka {

std::string SysInfoOverride;

namespace {

std::string trim(const std::string& s) {
    size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

std::string lowerAZ(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}


bool failed(const std::string& v) { return v.empty() || v.rfind("ERROR: ", 0) == 0; }

}  // namespace

TSysInfoFunctions TSysInfoFunctions::Defaults() {
    TSysInfoFunctions f;
    f.GetMacAddress = [] { return ::ka::GetMacAddress(); };
    f.GetCpuSpeed = [] { return ::ka::GetCpuSpeed(); };
    f.GetProcessorIdentifier = [] { return ::ka::GetProcessorIdentifier(); };
    f.GetCpuIdRegisters = [] { return ::ka::GetCpuIdRegisters(); };
    f.DecodeCpuVersion = [](std::uint32_t eax) { return ::ka::DecodeCpuVersion(eax); };
    f.GetCpuFeatures = [] { return ::ka::GetCpuFeatures(); };
    f.GetCpuVendor = [] { return ::ka::GetCpuVendor(); };
    f.GetBiosIdentification = [] { return platform::biosIdentification(); };
    f.GetWindowsVersion = [] { return ::ka::GetWindowsVersion(); };
    f.GetComputerNameApi = [] { return ::ka::GetComputerNameApi(); };
    f.GetProductName = [] { return ::ka::GetProductName(); };
    f.GetRegisteredOrganization = [] { return ::ka::GetRegisteredOrganization(); };
    f.GetEnvVarOrError = [](const std::string& n) { return ::ka::GetEnvVarOrError(n); };
    f.GetEnvVarA = [](const std::string& n) { return ::ka::GetEnvVarA(n); };
    f.GetUserNameApi = [] { return ::ka::GetUserNameApi(); };
    f.GetMemoryStatus = [] { return ::ka::GetMemoryStatus(); };
    f.GetStorageInfo = [](const std::string& d, bool v) { return ::ka::GetStorageInfo(d, v); };
    f.GetDriveOfPath = [](const std::string& p) { return ::ka::GetDriveOfPath(p); };
    f.ProgramPath = [] { return platform::programPath(); };
    f.GetInterfaceAddresses = [] { return ::ka::GetInterfaceAddresses(); };
    f.GetHostAddresses = [] { return ::ka::GetHostAddresses(); };
    f.GetUserDomain = [] { return ::ka::GetUserDomain(); };
    f.GetDynamicSiteName = [] { return ::ka::GetDynamicSiteName(); };
    f.GetUserDnsDomain = [] { return ::ka::GetUserDnsDomain(); };
    f.GetUserDnsDomainReg = [] { return ::ka::GetUserDnsDomainReg(); };
    f.GetSpecialFolder = [](int n) { return ::ka::GetSpecialFolder(n); };
    f.NetworkFormOfPath = [](const std::string& p) { return ::ka::NetworkFormOfPath(p); };
    return f;
}

std::string CleanValue(const std::string& value) {
    std::string out;
    for (size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            out += ';';
            ++i;
        } else {
            out += value[i];
        }
    }
    return out.empty() ? "k.a." : out;
}

TKestruneSysInfo::TKestruneSysInfo(TSysInfoFunctions functions) : fn_(std::move(functions)) {}

void TKestruneSysInfo::CollectSysInfo() {
    SysInfoErrors.clear();
    try {
        loadNet();
        loadCpu();
        loadWindows();
        loadUser();
        loadComputer();
        loadLogonServer();
        loadRam();
        loadHddAll();
    } catch (const std::exception& e) {
        throw ESysInfoError(std::string("Determine system environment failed: ") + e.what());
    } catch (...) {
        throw ESysInfoError("Determine system environment failed: unknown error");
    }
}

void TKestruneSysInfo::loadNet() {
    try {
        record_.Net[0].Mac = fn_.GetMacAddress();
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadNet failed: Determine MAC");
        record_.Net[0].Mac = "ERROR";
    }
}

void TKestruneSysInfo::loadCpu() {
    auto& cpu = record_.Cpu;
    try {
        cpu.Speed = fn_.GetCpuSpeed();
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadCpu failed: Determine speed.");
        cpu.Speed = -1;
    }
    try {
        cpu.Serial = fn_.GetProcessorIdentifier();
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadCpu failed: Determine serial.");
        cpu.Serial = "ERROR";
    }
    try {
        cpu.IdRegisters = fn_.GetCpuIdRegisters();
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadCpu failed: Determine CPUID.");
        cpu.IdRegisters = {};
    }
    try {
        // Decoded from the registers just stored; 0 would make it ask the processor itself.
        cpu.Version = fn_.DecodeCpuVersion(cpu.IdRegisters.eax);
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadCpu failed: Determine version.");
        cpu.Version = {};
    }
    try {
        TCpuFeatures f = fn_.GetCpuFeatures();
        cpu.LogicalProcessors = f.logicalProcessors;
        cpu.Features = f.features;
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadCpu failed: Determine features.");
    }
    try {
        cpu.Vendor = fn_.GetCpuVendor();
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadCpu failed: Determine vendor.");
        cpu.Vendor = "ERROR";
    }
}

void TKestruneSysInfo::loadBios() {
    try {
        record_.Bios.Id = fn_.GetBiosIdentification();
    } catch (const std::exception&) {
        record_.Bios.Id.clear();
    }
}

void TKestruneSysInfo::loadWindows() {
    auto& w = record_.Windows;
    w.VersionName = w.VersionText = w.ComputerName = w.Further = w.ProductName = w.RegisteredOrganization = "k.a.";
    w.PlatformId = -1;
    try {
        TWindowsVersion v = fn_.GetWindowsVersion();
        // A platform id of 0 is how the version query reports that it failed.
        if (v.platformId == 0) throw ESysInfoError("version query failed");
        w.VersionText = FormatVersionText(v);
        w.PlatformId = v.platformId;
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadWindows failed: Determine OS.");
    }
    try {
        w.ComputerName = fn_.GetComputerNameApi();
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadWindows failed: Computer Name.");
    }
    try {
        w.ProductName = fn_.GetProductName();
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadWindows failed: Product Name.");
    }
    try {
        w.RegisteredOrganization = fn_.GetRegisteredOrganization();
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadWindows failed: Organisation.");
    }
}

void TKestruneSysInfo::loadUser() {
    std::string name;
    try {
        name = fn_.GetEnvVarOrError("USERNAME");
    } catch (const std::exception& e) {
        name = std::string("ERROR: ") + e.what();
    }
    if (failed(name)) {
        SysInfoErrors.push_back("loadUser failed: Determine current user by environment.");
        try {
            name = fn_.GetUserNameApi();
        } catch (const std::exception&) {
            name.clear();
        }
        if (name.empty()) {
            SysInfoErrors.push_back("loadUser failed: Determine current user by API.");
            name = "ERROR";
        }
    }
    record_.User.Name = name;
}

void TKestruneSysInfo::loadComputer() {
    std::string name;
    try {
        name = fn_.GetEnvVarOrError("COMPUTERNAME");
    } catch (const std::exception& e) {
        name = std::string("ERROR: ") + e.what();
    }
    if (failed(name)) {
        SysInfoErrors.push_back("loadComputer failed: Determine pc name by environment.");
        try {
            name = fn_.GetComputerNameApi();
        } catch (const std::exception&) {
            name.clear();
        }
        if (name.empty()) {
            SysInfoErrors.push_back("loadComputer failed: Determine pc name by API.");
            name = "ERROR";
        }
    }
    record_.Computer.Name = name;
}

void TKestruneSysInfo::loadLogonServer() {
    std::string server;
    try {
        server = fn_.GetEnvVarOrError("LOGONSERVER");
    } catch (const std::exception& e) {
        server = std::string("ERROR: ") + e.what();
    }
    if (failed(server)) {
        SysInfoErrors.push_back("loadLogonServer failed: Determine logon server.");
        server = "ERROR";
    }
    record_.Computer.LogonServer = server;
}

void TKestruneSysInfo::loadRam() {
    try {
        // 32 bits wide: a 16-bit count would wrap on machines with 64 GB and more.
        record_.RamMB = static_cast<std::uint32_t>(fn_.GetMemoryStatus().totalPhys / 1048576 + 1);
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadRam failed: Determine RAM-Size.");
        record_.RamMB = 0;
    }
}

void TKestruneSysInfo::loadHdd(const std::string& drive) {
    auto& entry = record_.Hdd[drive];
    try {
        TStorageInfo info = fn_.GetStorageInfo(drive, true);
        entry.Serial = info.serialText;
        entry.DriveType = info.driveType;
    } catch (const std::exception&) {
        SysInfoErrors.push_back("loadHdd failed: Determine drive [" + drive + "].");
        entry.Serial = "ERROR";
        entry.DriveType = 0;
    }
}

void TKestruneSysInfo::loadHddAll() {
    record_.ProgramDrive.clear();
    try {
        record_.ProgramDrive = fn_.GetDriveOfPath(fn_.ProgramPath());
        loadHdd(record_.ProgramDrive);
    } catch (const std::exception& e) {
        SysInfoErrors.push_back(std::string("HddProgramm-Property cannot be determined! ") + e.what());
    }
    record_.SystemDrive.clear();
    try {
        // The system volume: the one named by SystemDrive when set, else the root file system.
        std::string sys = fn_.GetEnvVarA("SystemDrive");
        record_.SystemDrive = sys.empty() ? fn_.GetDriveOfPath("/") : fn_.GetDriveOfPath(sys);
        loadHdd(record_.SystemDrive);
    } catch (const std::exception& e) {
        SysInfoErrors.push_back(std::string("HddSystem-Property cannot be determined! ") + e.what());
    }
}

std::string TKestruneSysInfo::hddText(const std::string& drive) const {
    auto it = record_.Hdd.find(drive);
    TKestruneSysInfoHdd h = it == record_.Hdd.end() ? TKestruneSysInfoHdd{} : it->second;
    return format("%s/%d", trim(h.Serial), static_cast<int>(h.DriveType));
}

std::string TKestruneSysInfo::BuildSysInfoString() const {
    if (!SysInfoOverride.empty()) return SysInfoOverride;

    const auto& r = record_;
    using Row = std::pair<const char*, std::function<std::string()>>;
    const Row rows[] = {
        {"User.Name", [&] { return lowerAZ(Utf8ToAnsi(trim(r.User.Name))); }},
        {"Comp.Name", [&] { return lowerAZ(trim(r.Computer.Name)); }},
        {"Win.Version", [&] { return r.Windows.VersionText; }},
        {"Win.ProdName", [&] { return r.Windows.ProductName; }},
        {"Win.RegOrg", [&] { return r.Windows.RegisteredOrganization; }},
        {"Win.ID", [&] { return format("%d", r.Windows.PlatformId); }},
        {"Cpu.Serial", [&] { return r.Cpu.Serial; }},
        {"Cpu.Speed", [&] { return format("%d", static_cast<long long>(std::llround(r.Cpu.Speed))); }},
        {"Cpu.Id",
         [&] {
             const auto& i = r.Cpu.IdRegisters;
             return format("%d-%d-%d-%d", static_cast<std::int32_t>(i.eax), static_cast<std::int32_t>(i.ebx),
                           static_cast<std::int32_t>(i.ecx), static_cast<std::int32_t>(i.edx));
         }},
        {"Cpu.Cores", [&] { return format("%d", static_cast<int>(r.Cpu.LogicalProcessors)); }},
        {"Cpu.Features", [&] { return format("%d", static_cast<std::int32_t>(r.Cpu.IdRegisters.edx)); }},
        {"Cpu.Version",
         [&] {
             const auto& v = r.Cpu.Version;
             return format("%d.%d.%d.%d.%d.%d", int(v.stepping), int(v.model), int(v.family), int(v.type), int(v.extModel),
                           int(v.extFamily));
         }},
        {"Cpu.Vendor", [&] { return trim(r.Cpu.Vendor); }},
        {"Cpu.HasHTT", [&] { return std::string((r.Cpu.Features >> 28) & 1 ? "1" : "0"); }},
        {"Net.MAC", [&] { return r.Net[0].Mac; }},
        {"Net.IP",
         [&] {
             try {
                 return fn_.GetInterfaceAddresses();
             } catch (const std::exception&) {
                 try {
                     return fn_.GetHostAddresses();
                 } catch (const std::exception& e) {
                     return std::string("ERROR: ") + e.what();
                 }
             }
         }},
        {"Net.Dom",
         [&] {
             std::string d = fn_.GetUserDomain();
             return d.empty() ? fn_.GetDynamicSiteName() : d;
         }},
        {"Net.DnsDom",
         [&] {
             std::string d = fn_.GetUserDnsDomain();
             return d.empty() ? fn_.GetUserDnsDomainReg() : d;
         }},
        {"Net.Logon", [&] { return lowerAZ(trim(r.Computer.LogonServer)); }},
        {"Bios.ID", [&] { return trim(r.Bios.Id); }},
        {"Hdd.Prog", [&] { return hddText(r.ProgramDrive); }},
        {"Hdd.Sys", [&] { return hddText(r.SystemDrive); }},
        {"Hdd.Path", [&] { return fn_.NetworkFormOfPath(fn_.ProgramPath()); }},
        {"Hdd.TmpDir", [&] { return fn_.NetworkFormOfPath(fn_.GetSpecialFolder(sfTemp)); }},
        {"Hdd.UsrDir", [&] { return fn_.NetworkFormOfPath(fn_.GetSpecialFolder(sfPersonal)); }},
    };

    std::string lines;
    for (const auto& [key, compute] : rows) {
        std::string value;
        try {
            value = CleanValue(compute());
        } catch (const std::exception& e) {
            value = std::string("ERROR: ") + e.what();
        }
        lines += std::string(key) + "=" + value + "\r\n";
    }
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (lines[i] == '\r' && i + 1 < lines.size() && lines[i + 1] == '\n') {
            out += '|';
            ++i;
        } else {
            out += lines[i];
        }
    }
    return out;
}

std::string TKestruneSysInfo::GetFileHash(const std::string& fileName) {
    const std::string path = fileName.empty() ? platform::programPath() : fileName;
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return {};
    return MD5DigestToHex(MD5File(path));
}

}  // namespace ka
