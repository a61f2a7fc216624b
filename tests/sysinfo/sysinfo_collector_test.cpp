#include "sysinfo/uKestruneSystem.h"

#include "platform/Paths.h"
#include "TestEnv.h"

#include <gtest/gtest.h>

#include <map>
#include <regex>

using namespace ka;

namespace {

const char* const kKeys[25] = {"User.Name",   "Comp.Name",  "Win.Version", "Win.ProdName", "Win.RegOrg",
                               "Win.ID",      "Cpu.Serial", "Cpu.Speed",   "Cpu.Id",       "Cpu.Cores",
                               "Cpu.Features", "Cpu.Version", "Cpu.Vendor", "Cpu.HasHTT",  "Net.MAC",
                               "Net.IP",      "Net.Dom",    "Net.DnsDom",  "Net.Logon",    "Bios.ID",
                               "Hdd.Prog",    "Hdd.Sys",    "Hdd.Path",    "Hdd.TmpDir",   "Hdd.UsrDir"};

struct Boom : std::runtime_error {
    Boom() : std::runtime_error("boom") {}
};

// A machine with every fact known, played by functions with fixed answers.
struct FakeMachine {
    std::map<std::string, std::string> env = {
        {"USERNAME", " J\xC3\xB6rg "}, {"COMPUTERNAME", "PC01.Example"}, {"LOGONSERVER", "\\\\DC01"}, {"SystemDrive", ""}};

    TSysInfoFunctions functions() {
        TSysInfoFunctions f;
        f.GetMacAddress = [] { return std::string("00-1A-2B-3C-4D-5E"); };
        f.GetCpuSpeed = [] { return 2095.6; };
        f.GetProcessorIdentifier = [] { return std::string("x86 Family 6 Model 23 Stepping 10, GenuineIntel"); };
        f.GetCpuIdRegisters = [] { return TCpuIdRegisters{0x00010676u, 0x00020800u, 0x0008E3BDu, 0xBFEBFBFFu}; };
        f.DecodeCpuVersion = [](std::uint32_t eax) { return DecodeCpuVersion(eax == 0 ? 0x00010676u : eax); };
        f.GetCpuFeatures = [] { return DecodeCpuFeatures({0x00010676u, 0x00020800u, 0x0008E3BDu, 0xBFEBFBFFu}); };
        f.GetCpuVendor = [] { return std::string("GenuineIntel  "); };
        f.GetBiosIdentification = [] { return std::string("Firmware 1.0"); };
        f.GetWindowsVersion = [] {
            TWindowsVersion v = ParseKernelRelease("6.1.0-18-amd64");
            v.platformId = kPlatformUnix;
            return v;
        };
        f.GetComputerNameApi = [] { return std::string("PC01"); };
        f.GetProductName = [] { return std::string("Debian GNU/Linux 12 (bookworm)"); };
        f.GetRegisteredOrganization = [] { return std::string(); };
        f.GetEnvVarOrError = [this](const std::string& n) {
            auto it = env.find(n);
            return it == env.end() ? std::string("ERROR: not set") : it->second;
        };
        f.GetEnvVarA = [this](const std::string& n) {
            auto it = env.find(n);
            return it == env.end() ? std::string() : it->second;
        };
        f.GetUserNameApi = [] { return std::string("jm"); };
        f.GetMemoryStatus = [] {
            TMemoryStatus m;
            m.totalPhys = 8ull << 30;
            return m;
        };
        f.GetStorageInfo = [](const std::string& d, bool) {
            TStorageInfo s;
            s.drive = d;
            s.serialText = d == "/home" ? "0000-0001" : "1A2B-3C4D";
            s.driveType = d == "/home" ? kDriveRemote : kDriveFixed;
            return s;
        };
        f.GetDriveOfPath = [](const std::string& p) { return std::string(p.rfind("/home", 0) == 0 ? "/home" : "/"); };
        f.ProgramPath = [] { return std::string("/home/jm/ka/ferlane"); };
        f.GetInterfaceAddresses = [] { return std::string("192.168.1.20/255.255.255.0"); };
        f.GetHostAddresses = [] { return std::string("192.168.1.20\r\n10.0.0.5"); };
        f.GetUserDomain = [] { return std::string(); };
        f.GetDynamicSiteName = [] { return std::string(); };
        f.GetUserDnsDomain = [] { return std::string("CORP.LAN"); };
        f.GetUserDnsDomainReg = [] { return std::string(); };
        f.GetSpecialFolder = [](int n) { return std::string(n == sfTemp ? "/tmp/" : "/home/jm/Documents/"); };
        f.NetworkFormOfPath = [](const std::string& p) {
            return p.rfind("/home/", 0) == 0 ? "//nas" + p : p;
        };
        return f;
    }
};

const std::string kFullDescription =
    "User.Name=j\xF6rg|Comp.Name=pc01.example|Win.Version=6.1/0 (18-amd64)|Win.ProdName=Debian GNU/Linux 12 (bookworm)|"
    "Win.RegOrg=k.a.|Win.ID=4|Cpu.Serial=x86 Family 6 Model 23 Stepping 10, GenuineIntel|Cpu.Speed=2096|"
    "Cpu.Id=67190-133120-582589--1075053569|Cpu.Cores=2|Cpu.Features=-1075053569|Cpu.Version=6.7.6.0.1.0|"
    "Cpu.Vendor=GenuineIntel|Cpu.HasHTT=1|Net.MAC=00-1A-2B-3C-4D-5E|Net.IP=192.168.1.20/255.255.255.0|Net.Dom=k.a.|"
    "Net.DnsDom=CORP.LAN|Net.Logon=\\\\dc01|Bios.ID=k.a.|Hdd.Prog=0000-0001/4|Hdd.Sys=1A2B-3C4D/3|"
    "Hdd.Path=//nas/home/jm/ka/ferlane|Hdd.TmpDir=/tmp/|Hdd.UsrDir=//nas/home/jm/Documents/|";

std::vector<std::string> keysOf(const std::string& description) {
    std::vector<std::string> keys;
    static const std::regex key("(?:^|\\|)([A-Z][a-z]+\\.[A-Za-z]+)=");
    for (auto it = std::sregex_iterator(description.begin(), description.end(), key); it != std::sregex_iterator(); ++it)
        keys.push_back((*it)[1]);
    return keys;
}

}  // namespace

TEST(SysInfoCollector, CleanValue) {
    EXPECT_EQ(CleanValue(""), "k.a.");
    EXPECT_EQ(CleanValue("a\r\nb\r\n"), "a;b;");
    EXPECT_EQ(CleanValue("a\nb\rc"), "a\nb\rc") << "only CR LF pairs are replaced";
    EXPECT_EQ(CleanValue("x|y=z"), "x|y=z");
}

TEST(SysInfoCollector, FullDescriptionOfAKnownMachine) {
    FakeMachine m;
    TKestruneSysInfo info(m.functions());
    info.CollectSysInfo();
    EXPECT_TRUE(info.SysInfoErrors.empty()) << info.SysInfoErrors.front();
    EXPECT_EQ(info.BuildSysInfoString(), kFullDescription);
    EXPECT_EQ(info.Record().RamMB, 8193u);
    EXPECT_EQ(info.Record().Bios.Id, "") << "the firmware is not part of the collection";
}

TEST(SysInfoCollector, EachMissingFactHasItsPlaceholderAndItsErrorText) {
    struct Case {
        const char* what;
        std::function<void(FakeMachine&, TSysInfoFunctions&)> change;
        std::vector<std::string> pairs;   // Key=Value expected in the description
        std::vector<std::string> errors;  // SysInfoErrors, in order
    };
    const Case cases[] = {
        {"MAC query raises", [](FakeMachine&, TSysInfoFunctions& f) { f.GetMacAddress = []() -> std::string { throw Boom(); }; },
         {"Net.MAC=ERROR"}, {"loadNet failed: Determine MAC"}},
        {"no adapter", [](FakeMachine&, TSysInfoFunctions& f) { f.GetMacAddress = [] { return std::string(); }; },
         {"Net.MAC=k.a."}, {}},
        {"speed", [](FakeMachine&, TSysInfoFunctions& f) { f.GetCpuSpeed = []() -> double { throw Boom(); }; },
         {"Cpu.Speed=-1"}, {"loadCpu failed: Determine speed."}},
        {"serial", [](FakeMachine&, TSysInfoFunctions& f) { f.GetProcessorIdentifier = []() -> std::string { throw Boom(); }; },
         {"Cpu.Serial=ERROR"}, {"loadCpu failed: Determine serial."}},
        {"no identifier", [](FakeMachine&, TSysInfoFunctions& f) { f.GetProcessorIdentifier = [] { return std::string(); }; },
         {"Cpu.Serial=k.a."}, {}},
        {"registers",
         [](FakeMachine&, TSysInfoFunctions& f) { f.GetCpuIdRegisters = []() -> TCpuIdRegisters { throw Boom(); }; },
         {"Cpu.Id=0-0-0-0", "Cpu.Features=0"}, {"loadCpu failed: Determine CPUID."}},
        {"version", [](FakeMachine&, TSysInfoFunctions& f) { f.DecodeCpuVersion = [](std::uint32_t) -> TCpuVersion { throw Boom(); }; },
         {"Cpu.Version=0.0.0.0.0.0"}, {"loadCpu failed: Determine version."}},
        {"features", [](FakeMachine&, TSysInfoFunctions& f) { f.GetCpuFeatures = []() -> TCpuFeatures { throw Boom(); }; },
         {"Cpu.Cores=0", "Cpu.HasHTT=0"}, {"loadCpu failed: Determine features."}},
        {"vendor", [](FakeMachine&, TSysInfoFunctions& f) { f.GetCpuVendor = []() -> std::string { throw Boom(); }; },
         {"Cpu.Vendor=ERROR"}, {"loadCpu failed: Determine vendor."}},
        {"version query failed",
         [](FakeMachine&, TSysInfoFunctions& f) { f.GetWindowsVersion = [] { return TWindowsVersion{}; }; },
         {"Win.Version=k.a.", "Win.ID=-1"}, {"loadWindows failed: Determine OS."}},
        {"computer name API", [](FakeMachine&, TSysInfoFunctions& f) { f.GetComputerNameApi = []() -> std::string { throw Boom(); }; },
         {"Comp.Name=pc01.example"}, {"loadWindows failed: Computer Name."}},
        {"product", [](FakeMachine&, TSysInfoFunctions& f) { f.GetProductName = []() -> std::string { throw Boom(); }; },
         {"Win.ProdName=k.a."}, {"loadWindows failed: Product Name."}},
        {"organisation",
         [](FakeMachine&, TSysInfoFunctions& f) { f.GetRegisteredOrganization = []() -> std::string { throw Boom(); }; },
         {"Win.RegOrg=k.a."}, {"loadWindows failed: Organisation."}},
        {"user from the API", [](FakeMachine& m, TSysInfoFunctions&) { m.env.erase("USERNAME"); },
         {"User.Name=jm"}, {"loadUser failed: Determine current user by environment."}},
        {"no user at all",
         [](FakeMachine& m, TSysInfoFunctions& f) {
             m.env["USERNAME"] = "";
             f.GetUserNameApi = [] { return std::string(); };
         },
         {"User.Name=error"},
         {"loadUser failed: Determine current user by environment.", "loadUser failed: Determine current user by API."}},
        {"computer from the API", [](FakeMachine& m, TSysInfoFunctions&) { m.env.erase("COMPUTERNAME"); },
         {"Comp.Name=pc01"}, {"loadComputer failed: Determine pc name by environment."}},
        {"no computer name at all",
         [](FakeMachine& m, TSysInfoFunctions& f) {
             m.env.erase("COMPUTERNAME");
             f.GetComputerNameApi = [] { return std::string(); };
         },
         {"Comp.Name=error"},
         {"loadComputer failed: Determine pc name by environment.", "loadComputer failed: Determine pc name by API."}},
        {"no logon server", [](FakeMachine& m, TSysInfoFunctions&) { m.env.erase("LOGONSERVER"); },
         {"Net.Logon=error"}, {"loadLogonServer failed: Determine logon server."}},
        {"memory", [](FakeMachine&, TSysInfoFunctions& f) { f.GetMemoryStatus = []() -> TMemoryStatus { throw Boom(); }; },
         {}, {"loadRam failed: Determine RAM-Size."}},
        {"program volume",
         [](FakeMachine&, TSysInfoFunctions& f) {
             f.GetStorageInfo = [](const std::string& d, bool) -> TStorageInfo {
                 if (d == "/home") throw Boom();
                 TStorageInfo s;
                 s.serialText = "1A2B-3C4D";
                 s.driveType = 3;
                 return s;
             };
         },
         {"Hdd.Prog=ERROR/0", "Hdd.Sys=1A2B-3C4D/3"}, {"loadHdd failed: Determine drive [/home]."}},
        {"volumes not found",
         [](FakeMachine&, TSysInfoFunctions& f) { f.GetDriveOfPath = [](const std::string&) -> std::string { throw Boom(); }; },
         {"Hdd.Prog=/0", "Hdd.Sys=/0"},
         {"HddProgramm-Property cannot be determined! boom", "HddSystem-Property cannot be determined! boom"}},
        {"system volume named by SystemDrive", [](FakeMachine& m, TSysInfoFunctions&) { m.env["SystemDrive"] = "/home/x"; },
         {"Hdd.Sys=0000-0001/4"}, {}},
        {"interface list raises",
         [](FakeMachine&, TSysInfoFunctions& f) { f.GetInterfaceAddresses = []() -> std::string { throw Boom(); }; },
         {"Net.IP=192.168.1.20;10.0.0.5"}, {}},
        {"no addresses at all",
         [](FakeMachine&, TSysInfoFunctions& f) {
             f.GetInterfaceAddresses = []() -> std::string { throw Boom(); };
             f.GetHostAddresses = []() -> std::string { throw std::runtime_error("no network"); };
         },
         {"Net.IP=ERROR: no network"}, {}},
        {"site name stands in for the domain",
         [](FakeMachine&, TSysInfoFunctions& f) { f.GetDynamicSiteName = [] { return std::string("Site1"); }; },
         {"Net.Dom=Site1"}, {}},
        {"domain", [](FakeMachine&, TSysInfoFunctions& f) { f.GetUserDomain = [] { return std::string("CORP"); }; },
         {"Net.Dom=CORP"}, {}},
        {"DNS domain from the second source",
         [](FakeMachine&, TSysInfoFunctions& f) {
             f.GetUserDnsDomain = [] { return std::string(); };
             f.GetUserDnsDomainReg = [] { return std::string("reg.lan"); };
         },
         {"Net.DnsDom=reg.lan"}, {}},
        {"a row that raises",
         [](FakeMachine&, TSysInfoFunctions& f) {
             f.NetworkFormOfPath = [](const std::string&) -> std::string { throw std::runtime_error("no\r\nmounts"); };
         },
         {"Hdd.Path=ERROR: no", "Hdd.TmpDir=ERROR: no"}, {}},
        {"separators inside values stay",
         [](FakeMachine&, TSysInfoFunctions& f) { f.GetProductName = [] { return std::string("A|B=C"); }; },
         {"Win.ProdName=A|B=C"}, {}},
    };
    for (const auto& c : cases) {
        FakeMachine m;
        TSysInfoFunctions f = m.functions();
        c.change(m, f);
        TKestruneSysInfo info(f);
        info.CollectSysInfo();
        const std::string d = info.BuildSysInfoString();
        for (const auto& pair : c.pairs) EXPECT_NE(("|" + d).find("|" + pair + "|"), std::string::npos) << c.what << ": " << pair << "\n" << d;
        EXPECT_EQ(info.SysInfoErrors, c.errors) << c.what;
        EXPECT_EQ(d.back(), '|') << c.what;
    }
}

TEST(SysInfoCollector, ErrorsKeepCollectionOrder) {
    FakeMachine m;
    m.env.erase("LOGONSERVER");
    m.env.erase("USERNAME");
    TSysInfoFunctions f = m.functions();
    f.GetMacAddress = []() -> std::string { throw Boom(); };
    f.GetCpuVendor = []() -> std::string { throw Boom(); };
    f.GetMemoryStatus = []() -> TMemoryStatus { throw Boom(); };
    TKestruneSysInfo info(f);
    info.CollectSysInfo();
    EXPECT_EQ(info.SysInfoErrors, (std::vector<std::string>{"loadNet failed: Determine MAC", "loadCpu failed: Determine vendor.",
                                                            "loadUser failed: Determine current user by environment.",
                                                            "loadLogonServer failed: Determine logon server.",
                                                            "loadRam failed: Determine RAM-Size."}));
    // A second collection starts from a clean list.
    info.CollectSysInfo();
    EXPECT_EQ(info.SysInfoErrors.size(), 5u);
}

TEST(SysInfoCollector, AnErrorEscapingALoaderAbortsTheCollection) {
    class Broken : public TKestruneSysInfo {
    public:
        using TKestruneSysInfo::TKestruneSysInfo;

    protected:
        void loadRam() override { throw std::runtime_error("out of order"); }
    };
    FakeMachine m;
    Broken info(m.functions());
    try {
        info.CollectSysInfo();
        ADD_FAILURE() << "no error raised";
    } catch (const ESysInfoError& e) {
        EXPECT_STREQ(e.what(), "Determine system environment failed: out of order");
    }
}

TEST(SysInfoCollector, OverrideReplacesTheWholeDescription) {
    FakeMachine m;
    TKestruneSysInfo info(m.functions());
    info.CollectSysInfo();
    SysInfoOverride = "9876543210123456789";
    const std::string d = info.BuildSysInfoString();
    SysInfoOverride.clear();
    EXPECT_EQ(d, "9876543210123456789");
    EXPECT_EQ(info.BuildSysInfoString(), kFullDescription);
}

TEST(SysInfoCollector, DescriptionOfThisMachine) {
    TKestruneSysInfo info;
    info.CollectSysInfo();
    const std::string d = info.BuildSysInfoString();
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.back(), '|');
    EXPECT_EQ(keysOf(d), std::vector<std::string>(std::begin(kKeys), std::end(kKeys))) << d;

    std::map<std::string, std::string> values;
    for (size_t i = 0; i < 25; ++i) {
        size_t start = d.find(std::string(kKeys[i]) + "=");
        size_t end = i + 1 < 25 ? d.find(std::string("|") + kKeys[i + 1] + "=", start) : d.size() - 1;
        values[kKeys[i]] = d.substr(start + std::string(kKeys[i]).size() + 1, end - start - std::string(kKeys[i]).size() - 1);
    }
    // Facts that Linux has must not come out as errors or unknown.
    for (const char* key : {"User.Name", "Comp.Name", "Win.Version", "Win.ProdName", "Win.ID", "Cpu.Serial", "Cpu.Speed",
                            "Hdd.Prog", "Hdd.Sys", "Hdd.Path", "Hdd.TmpDir", "Hdd.UsrDir"}) {
        EXPECT_EQ(values[key].find("ERROR"), std::string::npos) << key << "=" << values[key];
        EXPECT_NE(values[key], "k.a.") << key;
    }
    EXPECT_EQ(values["Win.ID"], "4");
    EXPECT_TRUE(std::regex_match(values["Win.Version"], std::regex("\\d+\\.\\d+/\\d+ \\(.*\\)"))) << values["Win.Version"];
    EXPECT_TRUE(std::regex_match(values["Hdd.Prog"], std::regex("[0-9A-F]{4}-[0-9A-F]{4}/\\d"))) << values["Hdd.Prog"];
    EXPECT_TRUE(std::regex_match(values["Cpu.Version"], std::regex("(\\d+\\.){5}\\d+"))) << values["Cpu.Version"];
    EXPECT_TRUE(std::regex_match(values["Cpu.Id"], std::regex("-?\\d+--?\\d+--?\\d+--?\\d+"))) << values["Cpu.Id"];
    EXPECT_EQ(values["Hdd.Path"], platform::programPath());
    EXPECT_EQ(values["Bios.ID"], "k.a.");
    EXPECT_GT(std::stoi(values["Cpu.Speed"]), 0);
    for (const auto& [key, value] : values) EXPECT_FALSE(value.empty()) << key;
}

TEST(SysInfoCollector, FileHash) {
    ka::test::TempDir dir;
    EXPECT_EQ(TKestruneSysInfo::GetFileHash(dir.write("empty", "")), "D41D8CD98F00B204E9800998ECF8427E");
    EXPECT_EQ(TKestruneSysInfo::GetFileHash(dir.write("abc", "abc")), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(TKestruneSysInfo::GetFileHash(dir.path() + "/missing"), "");
    const std::string own = TKestruneSysInfo::GetFileHash("");
    EXPECT_TRUE(std::regex_match(own, std::regex("[0-9A-F]{32}"))) << own;
    EXPECT_EQ(own, TKestruneSysInfo::GetFileHash(platform::programPath()));
}
