#include "sysinfo/uSystemFunctions.h"

#include "platform/ProgramOutput.h"
#include "TestEnv.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <net/if.h>

#include <chrono>
#include <map>
#include <regex>
#include <set>

using namespace ka;
using ka::test::ScopedEnv;
using ka::test::TempDir;

namespace {
std::uint32_t ip(const char* dotted) { return ::inet_addr(dotted); }
}  // namespace

// ---------------------------------------------------------------- environment

TEST(SystemFunctions, EnvironmentVariables) {
    {
        ScopedEnv u("USERNAME", std::nullopt);
        EXPECT_EQ(GetEnvVarOrError("USERNAME").rfind("ERROR: ", 0), 0u) << "unset must give an error text, not empty";
        EXPECT_NE(GetEnvVarW("USERNAME").errorCode, 0);
        EXPECT_EQ(GetEnvVarA("USERNAME"), "");
    }
    {
        ScopedEnv u("USERNAME", "");
        EXPECT_EQ(GetEnvVarW("USERNAME").errorCode, 0);
        EXPECT_EQ(GetEnvVarOrError("USERNAME"), "");
    }
    {
        ScopedEnv u("USERNAME", "Jörg Meyer");
        EXPECT_EQ(GetEnvVarOrError("USERNAME"), "Jörg Meyer");
        EXPECT_EQ(GetEnvVarA("USERNAME"), "Jörg Meyer");
    }
}

// ---------------------------------------------------------------- network

TEST(SystemFunctions, MacAddressFormat) {
    EXPECT_EQ(FormatMacAddress({0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e}), "00-1A-2B-3C-4D-5E");
    EXPECT_EQ(FormatMacAddress({0xff, 0x0f, 0xf0, 0x01, 0x10, 0xab, 0xcd, 0xef}), "FF-0F-F0-01-10-AB");
    EXPECT_EQ(FormatMacAddress({1, 2, 3}), "");
}

TEST(SystemFunctions, PrimaryAdapterChoice) {
    const std::vector<std::uint8_t> mac1{0, 0x11, 0x22, 0x33, 0x44, 0x55}, mac2{2, 0xaa, 0xbb, 0xcc, 0xdd, 0xee},
        zero(6, 0);
    struct Case {
        const char* what;
        std::vector<TAdapter> adapters;
        const char* want;  // name, or "" for none
    };
    const Case cases[] = {
        {"loopback and zero addresses are no adapters",
         {{"lo", 1, 772, zero, true}, {"dummy0", 2, 1, zero, true}},
         ""},
        {"a running adapter wins over a lower index", {{"eth0", 2, 1, mac1, false}, {"eth1", 3, 1, mac2, true}}, "eth1"},
        {"among equals the lowest index", {{"eth1", 5, 1, mac2, true}, {"eth0", 4, 1, mac1, true}}, "eth0"},
        {"non-Ethernet links are skipped", {{"wg0", 2, 65534, mac1, true}, {"eth0", 9, 1, mac2, false}}, "eth0"},
    };
    for (const auto& c : cases) {
        auto a = ChoosePrimaryAdapter(c.adapters);
        EXPECT_EQ(a ? a->name : "", c.want) << c.what;
    }
}

TEST(SystemFunctions, InterfaceListSkipsLoopback) {
    std::vector<TInterfaceEntry> entries = {
        {IFF_UP | IFF_LOOPBACK, ip("127.0.0.1"), ip("255.0.0.0")},
        {IFF_UP, ip("192.168.1.20"), ip("255.255.255.0")},
        {IFF_UP, ip("10.0.0.5"), ip("255.0.0.0")},
    };
    EXPECT_EQ(FormatInterfaceList(entries), "192.168.1.20/255.255.255.0,10.0.0.5/255.0.0.0");
    EXPECT_EQ(FormatInterfaceList({entries[0]}), "");
}

TEST(SystemFunctions, NetworkFactsOfThisMachineHaveTheirFormats) {
    const std::string mac = GetMacAddress();
    if (!mac.empty()) {
        EXPECT_TRUE(std::regex_match(mac, std::regex("([0-9A-F]{2}-){5}[0-9A-F]{2}"))) << mac;
    }
    const std::regex pair("\\d+\\.\\d+\\.\\d+\\.\\d+/\\d+\\.\\d+\\.\\d+\\.\\d+");
    const std::string list = GetInterfaceAddresses();
    size_t start = 0;
    while (!list.empty()) {
        size_t p = list.find(',', start);
        std::string item = list.substr(start, p - start);
        EXPECT_TRUE(std::regex_match(item, pair)) << item;
        EXPECT_NE(item.rfind("127.", 0), 0u) << "loopback listed: " << item;
        if (p == std::string::npos) break;
        start = p + 1;
    }
    // Several addresses are joined by CR LF, never by a bare line feed.
    const std::string hosts = GetHostAddresses();
    for (size_t p = hosts.find('\n'); p != std::string::npos; p = hosts.find('\n', p + 1)) {
        EXPECT_TRUE(p > 0 && hosts[p - 1] == '\r') << hosts;
    }
}

// ---------------------------------------------------------------- processor

TEST(SystemFunctions, CpuVersionAndFeatureDecoding) {
    TCpuVersion v = DecodeCpuVersion(0x0A20F12u);
    EXPECT_EQ(v.stepping, 2);
    EXPECT_EQ(v.model, 1);
    EXPECT_EQ(v.family, 15);
    EXPECT_EQ(v.type, 0);
    EXPECT_EQ(v.extModel, 2);
    EXPECT_EQ(v.extFamily, 0x0A);
    EXPECT_EQ(DecodeCpuVersion(0x3000u).type, 3);

    EXPECT_EQ(DecodeCpuFeatures({0, 0x00000800u, 0, 0}).logicalProcessors, 1) << "0 counts as one";
    TCpuFeatures f = DecodeCpuFeatures({0, 0x00100800u, 0, 0x10000001u});
    EXPECT_EQ(f.logicalProcessors, 16);
    EXPECT_EQ(f.features, 0x10000001u);
}

TEST(SystemFunctions, ProcessorIdentifierForm) {
    EXPECT_EQ(FormatProcessorIdentifier("x86_64", {0x000906EAu, 0, 0, 0}, "GenuineIntel"),
              "Intel64 Family 6 Model 158 Stepping 10, GenuineIntel");
    EXPECT_EQ(FormatProcessorIdentifier("x86_64", {0x00830F10u, 0, 0, 0}, "AuthenticAMD"),
              "AMD64 Family 23 Model 49 Stepping 0, AuthenticAMD");
    EXPECT_EQ(FormatProcessorIdentifier("i686", {0x00000633u, 0, 0, 0}, "GenuineIntel"),
              "x86 Family 6 Model 3 Stepping 3, GenuineIntel");
    ScopedEnv e("PROCESSOR_IDENTIFIER", "x86 Family 6 Model 23 Stepping 10, GenuineIntel");
    EXPECT_EQ(GetProcessorIdentifier(), "x86 Family 6 Model 23 Stepping 10, GenuineIntel");
}

#if defined(__x86_64__) || defined(__i386__)
TEST(SystemFunctions, ProcessorOfThisMachine) {
    EXPECT_EQ(GetCpuVendor().size(), 12u);
    TCpuIdRegisters r = GetCpuIdRegisters();
    EXPECT_NE(r.eax, 0u);
    TCpuVersion asked = DecodeCpuVersion(0), given = DecodeCpuVersion(r.eax);
    EXPECT_EQ(asked.family, given.family);
    EXPECT_EQ(asked.model, given.model);
    ScopedEnv e("PROCESSOR_IDENTIFIER", std::nullopt);
    EXPECT_NE(GetProcessorIdentifier().find(GetCpuVendor()), std::string::npos);
    double mhz = GetCpuSpeed(50);
    EXPECT_GT(mhz, 100.0);
    EXPECT_LT(mhz, 20000.0);
}
#endif

// ---------------------------------------------------------------- operating system

TEST(SystemFunctions, KernelReleaseBecomesVersionFields) {
    struct Case {
        const char* release;
        int major, minor, build;
        const char* sp;
    };
    const Case cases[] = {
        {"6.1.0-18-amd64", 6, 1, 0, "18-amd64"},
        {"6.18.44-fc-v2633", 6, 18, 44, "fc-v2633"},
        {"5.15.0", 5, 15, 0, ""},
        {"6.8", 6, 8, 0, ""},
        {"4.19.70000-x", 4, 19, 70000 & 0xffff, "x"},  // only the low 16 bits of the build
        {"", 0, 0, 0, ""},
    };
    for (const auto& c : cases) {
        TWindowsVersion v = ParseKernelRelease(c.release);
        EXPECT_EQ(v.major, c.major) << c.release;
        EXPECT_EQ(v.minor, c.minor) << c.release;
        EXPECT_EQ(v.build, c.build) << c.release;
        EXPECT_EQ(v.servicePack, c.sp) << c.release;
    }
    TWindowsVersion xp;
    xp.major = 5;
    xp.minor = 1;
    xp.build = 2600;
    xp.servicePack = "Service Pack 3";
    EXPECT_EQ(FormatVersionText(xp), "5.1/2600 (Service Pack 3)");

    TWindowsVersion here = GetWindowsVersion();
    EXPECT_EQ(here.platformId, kPlatformUnix);
    EXPECT_EQ(here.kind, 0);
    EXPECT_GT(here.major, 0);
    EXPECT_TRUE(std::regex_match(FormatVersionText(here), std::regex("\\d+\\.\\d+/\\d+ \\(.*\\)")));
}

TEST(SystemFunctions, VersionKindTable) {
    struct Case {
        int platform, major, minor;
        const char* sp;
        int kind;
    };
    const Case cases[] = {
        {1, 4, 0, "", 1},  {1, 4, 10, " A", 3}, {1, 4, 10, "", 2}, {1, 4, 90, "", 4}, {1, 3, 0, "", 0},
        {2, 4, 0, "", 5},  {2, 3, 51, "", 5},   {2, 5, 0, "", 6},  {2, 5, 1, "", 7},  {2, 5, 2, "", 8},
        {2, 6, 3, "", 9},  {2, 7, 0, "", 10},   {2, 10, 0, "", 0}, {4, 6, 1, "", 0},  {0, 5, 1, "", 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(WindowsVersionKind(c.platform, c.major, c.minor, c.sp), c.kind) << c.platform << " " << c.major << "." << c.minor;
    EXPECT_STREQ(WindowsVersionNames[7], "XP/MCE");
    EXPECT_STREQ(WindowsVersionNames[10], "Blackcomb/Vienna");
}

// ---------------------------------------------------------------- volumes

TEST(SystemFunctions, VolumeSerialFormat) {
    EXPECT_EQ(FormatVolumeSerial(0x1A2B3C4Du), "1A2B-3C4D");
    EXPECT_EQ(FormatVolumeSerial(0x0000000Fu), "0000-000F");
    EXPECT_EQ(FormatVolumeSerial(0xFFFFFFFFu), "FFFF-FFFF");
}

TEST(SystemFunctions, DriveTypes) {
    struct Case {
        const char* fs;
        bool removable;
        std::uint8_t type;
    };
    const Case cases[] = {{"ext4", false, kDriveFixed}, {"ext4", true, kDriveRemovable}, {"vfat", true, kDriveRemovable},
                          {"nfs4", false, kDriveRemote}, {"cifs", false, kDriveRemote},  {"fuse.sshfs", false, kDriveRemote},
                          {"iso9660", false, kDriveCdRom}, {"tmpfs", false, kDriveRamDisk}, {"proc", false, kDriveUnknown}};
    for (const auto& c : cases) EXPECT_EQ(DriveTypeOf(c.fs, "/dev/x", c.removable), c.type) << c.fs;
}

TEST(SystemFunctions, StorageInfoOfAFolder) {
    TempDir dir;
    TStorageInfo s = GetStorageInfo(dir.path(), true);
    EXPECT_FALSE(s.drive.empty());
    EXPECT_TRUE(std::regex_match(s.serialText, std::regex("[0-9A-F]{4}-[0-9A-F]{4}"))) << s.serialText;
    EXPECT_TRUE(s.driveType == kDriveFixed || s.driveType == kDriveRamDisk || s.driveType == kDriveRemote) << int(s.driveType);
    EXPECT_GT(s.size, 0);
    EXPECT_LE(s.free, s.size);
    EXPECT_FALSE(s.volumeName.empty());
    EXPECT_FALSE(s.fileSystem.empty());

    TStorageInfo typeOnly = GetStorageInfo(dir.path(), false);
    EXPECT_EQ(typeOnly.driveType, s.driveType);
    EXPECT_EQ(typeOnly.volumeName, "?");
    EXPECT_EQ(typeOnly.size, 0);
    EXPECT_EQ(typeOnly.serialText, "");

    EXPECT_EQ(GetStorageInfo(dir.path() + "/missing/folder", true).driveType, kDriveNoRootDir);
}

TEST(SystemFunctions, NetworkFormOfPaths) {
    const std::vector<TMountPoint> mounts = {
        {"/dev/vda1", "/", "ext4"},
        {"//files/team", "/mnt/team", "cifs"},
        {"nas:/export/home", "/home/shared", "nfs4"},
        {"/dev/sdb1", "/mnt/teamx", "ext4"},
    };
    struct Case {
        const char* path;
        const char* want;
    };
    const Case cases[] = {
        {"/opt/ka/ferlane", "/opt/ka/ferlane"},
        {"/mnt/team/ka/ferlane", "//files/team/ka/ferlane"},
        {"/mnt/team", "//files/team"},
        {"/home/shared/docs/", "nas:/export/home/docs/"},
        {"/mnt/teamx/ferlane", "/mnt/teamx/ferlane"},  // a longer name is not inside /mnt/team
    };
    for (const auto& c : cases) EXPECT_EQ(NetworkFormOfPath(c.path, mounts), c.want) << c.path;
}

// ---------------------------------------------------------------- folders

TEST(SystemFunctions, SpecialFoldersFollowTheXdgFolders) {
    TempDir home, tmp;
    ScopedEnv h("HOME", home.path());
    ScopedEnv c("XDG_CONFIG_HOME", home.path() + "/cfg");
    ScopedEnv d("XDG_DATA_HOME", std::nullopt);
    ScopedEnv ca("XDG_CACHE_HOME", std::nullopt);
    ScopedEnv st("XDG_STATE_HOME", std::nullopt);
    ScopedEnv t("TMPDIR", tmp.path());
    home.write("cfg/user-dirs.dirs", "# written by xdg-user-dirs-update\nXDG_DESKTOP_DIR=\"$HOME/Arbeitsfläche\"\n"
                                     "XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\n");
    const std::string H = home.path();
    const std::map<int, std::string> want = {
        {0, H + "/Arbeitsfläche/"}, {1, tmp.path() + "/"},        {2, H + "/.local/share/applications/"},
        {3, H + "/cfg/autostart/"},  {4, H + "/.local/share/applications/"}, {5, H + "/Dokumente/"},
        {6, H + "/cfg/"},            {7, "/"},                     {8, H + "/.cache/"},
        {9, "/"},                    {10, H + "/.local/state/"},   {11, H + "/.local/share/"},
        {12, "/opt/"},               {13, "/"},
    };
    for (const auto& [n, path] : want) EXPECT_EQ(GetSpecialFolder(n), path) << "folder " << n;
    EXPECT_EQ(GetTempDir(), tmp.path() + "/");
}

TEST(SystemFunctions, DocumentsFolderWithoutUserDirsFile) {
    TempDir home;
    ScopedEnv h("HOME", home.path());
    ScopedEnv c("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(GetSpecialFolder(sfPersonal), home.path() + "/Documents/");
    EXPECT_EQ(GetSpecialFolder(sfDesktop), home.path() + "/Desktop/");
}

// ---------------------------------------------------------------- time zone

class TimeZoneTest : public ::testing::Test {
protected:
    void TearDown() override { ::tzset(); }
};

TEST_F(TimeZoneTest, BiasIsTheSignedLowByte) {
    EXPECT_EQ(TimeZoneBiasLowByte(-60), -60);
    EXPECT_EQ(TimeZoneBiasLowByte(-180), 76);
    EXPECT_EQ(TimeZoneBiasLowByte(180), -76);
    EXPECT_EQ(TimeZoneBiasLowByte(0), 0);
    EXPECT_EQ(TimeZoneBiasLowByte(-600), -88);
}

TEST_F(TimeZoneTest, BiasAndStateOfTheLocalZone) {
    const std::time_t winter = 1705320000;  // 2024-01-15 12:00 UTC
    const std::time_t summer = 1721044800;  // 2024-07-15 12:00 UTC
    struct Case {
        const char* tz;
        int bias;
        const char* winterState;
        const char* summerState;
    };
    const Case cases[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", -60, "normal", "daylight"},
        {"UTC0", 0, "unknown", "unknown"},
        {"<-03>3", -76, "unknown", "unknown"},  // bias 180
        {"AEST-10AEDT,M10.1.0,M4.1.0/3", -88, "daylight", "normal"},  // bias -600, southern summer in January
    };
    for (const auto& c : cases) {
        ScopedEnv tz("TZ", c.tz);
        EXPECT_EQ(GetTimeZoneBias(), c.bias) << c.tz;
        EXPECT_EQ(GetTimeZoneState(winter), c.winterState) << c.tz;
        EXPECT_EQ(GetTimeZoneState(summer), c.summerState) << c.tz;
    }
}

// ---------------------------------------------------------------- memory

TEST(SystemFunctions, MemoryStatusIsConsistent) {
    TMemoryStatus m = GetMemoryStatus();
    EXPECT_GT(m.totalPhys, 0u);
    EXPECT_LE(m.availPhys, m.totalPhys);
    EXPECT_LE(m.memoryLoad, 100u);
    EXPECT_GE(m.totalPageFile, m.totalPhys);
    EXPECT_LE(m.availVirtual, m.totalVirtual);
}

// ---------------------------------------------------------------- helper programs

TEST(SystemFunctions, ProgramsRunWithoutAShell) {
    std::string out;
    EXPECT_EQ(platform::runProgramOutput({"printf", "%s|", "a;b", "$(id)", "*"}, 5000, out), 0);
    EXPECT_EQ(out, "a;b|$(id)|*|");
    EXPECT_EQ(platform::runProgramOutput({"false"}, 5000, out), 1);
    EXPECT_EQ(platform::runProgramOutput({"ka-no-such-program-here"}, 5000, out), -1);
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(platform::runProgramOutput({"sleep", "10"}, 200, out), -1);
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5)) << "the time-out must end the wait";
}

// ---------------------------------------------------------------- autostart

TEST(SystemFunctions, AutostartEntry) {
    TempDir cfg;
    ScopedEnv c("XDG_CONFIG_HOME", cfg.path());
    const std::string cmd = "\"/opt/KA Login/ferlane\" /autostart";
    EXPECT_FALSE(CheckAutostart("KA Login", cmd, false));
    ASSERT_TRUE(SetAutostart("KA Login", cmd, true));
    EXPECT_TRUE(std::filesystem::exists(cfg.path() + "/autostart/KA Login.desktop"));
    EXPECT_TRUE(CheckAutostart("KA Login", cmd, true));
    EXPECT_TRUE(CheckAutostart("KA Login", "other", false));
    EXPECT_FALSE(CheckAutostart("KA Login", "\"/opt/KA Login/FERLANE\" /autostart", true)) << "compare is case-sensitive";

    // A line break in the command cannot add lines to the entry.
    const std::string odd = "/opt/ka/ferlane\nHidden=true\\";
    ASSERT_TRUE(SetAutostart("KA Login", odd, true));
    EXPECT_TRUE(CheckAutostart("KA Login", odd, true));
    std::ifstream in(cfg.path() + "/autostart/KA Login.desktop");
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text.find("\nHidden=true"), std::string::npos) << text;

    EXPECT_TRUE(SetAutostart("KA Login", cmd, false));
    EXPECT_FALSE(CheckAutostart("KA Login", cmd, false));
    EXPECT_TRUE(SetAutostart("KA Login", cmd, false)) << "removing an absent entry is no error";

    for (const char* bad : {"", "../evil", "a/b", ".."}) EXPECT_FALSE(SetAutostart(bad, cmd, true)) << bad;
    EXPECT_FALSE(std::filesystem::exists(cfg.path() + "/evil.desktop"));
}

// ---------------------------------------------------------------- browser proxy

TEST(SystemFunctions, ProxyServerValues) {
    struct Case {
        const char* value;
        const char* server;
        std::uint16_t port;
    };
    const Case cases[] = {
        {"ftp=gate:21;http=cache:8080", "cache", 8080},
        {"cache:3128", "cache", 3128},
        {"http=cache:8080;https=sec:443", "cache", 8080},
        {"cache", "", 0},
        {"3128", "", 3128},
        {"http=cache:abc", "cache", 0},
        {"http=cache:70000", "cache", 70000 & 0xffff},
        {"", "", 0},
    };
    for (const auto& c : cases) {
        TProxyValues v;
        v.proxyServer = c.value;
        TProxySettings s = ParseProxySettings(v);
        EXPECT_EQ(s.server, c.server) << c.value;
        EXPECT_EQ(s.port, c.port) << c.value;
    }
}

TEST(SystemFunctions, ProxyEnableSwitch) {
    struct Case {
        std::optional<std::int64_t> asInt;
        std::optional<std::string> asBinary;
        bool enabled;
    };
    const Case cases[] = {
        {1, std::nullopt, true},
        {0, std::nullopt, false},
        {std::nullopt, std::string("\x01\x00\x00\x00", 4), true},
        {std::nullopt, std::string("\x00\x00\x00\x00", 4), false},
        {std::nullopt, std::string(), false},
        {std::nullopt, std::nullopt, false},
    };
    for (const auto& c : cases) {
        TProxyValues v;
        v.enableInt = c.asInt;
        v.enableBinary = c.asBinary;
        v.proxyOverride = "localhost;*.corp";
        TProxySettings s = ParseProxySettings(v);
        EXPECT_EQ(s.enabled, c.enabled);
        EXPECT_EQ(s.override, "localhost;*.corp");
    }
    TProxyValues closed;
    closed.keyOpened = false;
    try {
        ParseProxySettings(closed);
        ADD_FAILURE() << "no error raised";
    } catch (const EProxySettingsError& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Determining proxy settings failed: \r\nCannot open registry key \"", 0), 0u) << e.what();
    }
}

TEST(SystemFunctions, ProxyFromEnvironment) {
    std::map<std::string, std::string> env;
    auto reader = [&](const std::string& n) -> std::optional<std::string> {
        auto it = env.find(n);
        return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    EXPECT_FALSE(ProxyFromEnvironment(reader));

    env = {{"http_proxy", "http://user:secret@proxy.lan:3128/"}, {"no_proxy", "localhost, .corp.lan,,"}};
    auto v = ProxyFromEnvironment(reader);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->proxyServer, "http=proxy.lan:3128");
    EXPECT_EQ(v->proxyServer.find("secret"), std::string::npos);
    EXPECT_EQ(v->proxyOverride, "localhost;.corp.lan");
    TProxySettings s = ParseProxySettings(*v);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.server, "proxy.lan");
    EXPECT_EQ(s.port, 3128);

    env = {{"HTTP_PROXY", "gate.lan"}};
    v = ProxyFromEnvironment(reader);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->proxyServer, "http=gate.lan:1080");
}

TEST(SystemFunctions, ProxyFromGnomeSettings) {
    std::map<std::string, std::string> keys = {
        {"org.gnome.system.proxy mode", "'manual'\n"},
        {"org.gnome.system.proxy.http host", "'cache.lan'\n"},
        {"org.gnome.system.proxy.http port", "8080\n"},
        {"org.gnome.system.proxy ignore-hosts", "['localhost', '127.0.0.0/8', '::1']\n"},
    };
    std::vector<std::vector<std::string>> calls;
    auto runner = [&](const std::vector<std::string>& argv, std::string& out) {
        calls.push_back(argv);
        if (argv.size() != 4 || argv[0] != "gsettings" || argv[1] != "get") return 1;
        auto it = keys.find(argv[2] + " " + argv[3]);
        if (it == keys.end()) return 1;
        out = it->second;
        return 0;
    };
    auto v = ProxyFromGnome(runner);
    ASSERT_TRUE(v);
    TProxySettings s = ParseProxySettings(*v);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.server, "cache.lan");
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.override, "localhost;127.0.0.0/8;::1");
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls[0], (std::vector<std::string>{"gsettings", "get", "org.gnome.system.proxy", "mode"}));

    keys["org.gnome.system.proxy mode"] = "'none'\n";
    keys["org.gnome.system.proxy ignore-hosts"] = "@as []\n";
    v = ProxyFromGnome(runner);
    ASSERT_TRUE(v);
    s = ParseProxySettings(*v);
    EXPECT_FALSE(s.enabled) << "a stored but switched-off proxy";
    EXPECT_EQ(s.server, "cache.lan");
    EXPECT_EQ(s.override, "");

    keys["org.gnome.system.proxy.http host"] = "''\n";
    EXPECT_FALSE(ProxyFromGnome(runner));
    EXPECT_FALSE(ProxyFromGnome([](const std::vector<std::string>&, std::string&) { return -1; })) << "no gsettings";
}

TEST(SystemFunctions, ProxyFromKdeSettings) {
    TempDir dir;
    EXPECT_FALSE(ProxyFromKde(dir.path() + "/kioslaverc"));
    std::string path = dir.write("kioslaverc", "[Other]\nhttpProxy=http://wrong:1\n\n[Proxy Settings]\nProxyType=1\n"
                                               "httpProxy=http://kproxy.lan 8080\nNoProxyFor=localhost,.lan\n");
    auto v = ProxyFromKde(path);
    ASSERT_TRUE(v);
    TProxySettings s = ParseProxySettings(*v);
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.server, "kproxy.lan");
    EXPECT_EQ(s.port, 8080);
    EXPECT_EQ(s.override, "localhost;.lan");

    path = dir.write("kioslaverc", "[Proxy Settings]\nProxyType=0\nhttpProxy=kproxy.lan:3128\n");
    s = ParseProxySettings(*ProxyFromKde(path));
    EXPECT_FALSE(s.enabled);
    EXPECT_EQ(s.port, 3128);
}

TEST(SystemFunctions, BrowserProxyPrefersTheEnvironment) {
    TempDir cfg;
    ScopedEnv c("XDG_CONFIG_HOME", cfg.path());
    ScopedEnv lower("http_proxy", "http://envproxy.lan:8118");
    ScopedEnv upper("HTTP_PROXY", std::nullopt);
    ScopedEnv np("no_proxy", "localhost");
    cfg.write("kioslaverc", "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde.lan:1\n");
    TProxySettings s = GetIEProxySettings();
    EXPECT_TRUE(s.enabled);
    EXPECT_EQ(s.server, "envproxy.lan");
    EXPECT_EQ(s.port, 8118);
    EXPECT_EQ(s.override, "localhost");
}

// ---------------------------------------------------------------- registry write test

namespace {
class FakeRegistry : public TRegistryKeyAccess {
public:
    std::map<std::string, std::map<std::string, std::string>> keys;
    bool failOpen = false, failWrite = false;

    bool KeyExists(const std::string& r, const std::string& p) override { return keys.count(r + "\\" + p) > 0; }
    bool OpenOrCreateKey(const std::string& r, const std::string& p) override {
        if (failOpen) return false;
        keys[r + "\\" + p];
        return true;
    }
    bool WriteString(const std::string& r, const std::string& p, const std::string& n, const std::string& v) override {
        if (failWrite) return false;
        keys[r + "\\" + p][n] = v;
        return true;
    }
    bool DeleteValue(const std::string& r, const std::string& p, const std::string& n) override {
        return keys[r + "\\" + p].erase(n) == 1;
    }
    bool DeleteKey(const std::string& r, const std::string& p) override { return keys.erase(r + "\\" + p) == 1; }
};
}  // namespace

TEST(SystemFunctions, RegistryWriteTest) {
    const std::string root = "HKLM", path = "Software\\Velmora\\Zandrel";
    {
        FakeRegistry reg;
        reg.keys[root + "\\" + path] = {{"URL", "x"}};
        EXPECT_TRUE(CanWriteRegistryKey(reg, root, path));
        EXPECT_EQ(reg.keys[root + "\\" + path], (std::map<std::string, std::string>{{"URL", "x"}}));
    }
    {
        FakeRegistry reg;
        EXPECT_TRUE(CanWriteRegistryKey(reg, root, path));
        EXPECT_TRUE(reg.keys.empty()) << "a key made for the test must go again";
    }
    {
        FakeRegistry reg;
        reg.failWrite = true;
        EXPECT_FALSE(CanWriteRegistryKey(reg, root, path));
        EXPECT_TRUE(reg.keys.empty());
    }
    {
        FakeRegistry reg;
        reg.failOpen = true;
        EXPECT_FALSE(CanWriteRegistryKey(reg, root, path));
    }
}

// ---------------------------------------------------------------- the rest of this machine

TEST(SystemFunctions, NamesOfThisMachine) {
    EXPECT_FALSE(GetUserNameApi().empty());
    const std::string host = GetComputerNameApi();
    EXPECT_FALSE(host.empty());
    EXPECT_EQ(host.find('.'), std::string::npos);
    EXPECT_FALSE(GetProductName().empty());
    EXPECT_EQ(GetRegisteredOrganization(), "");
    EXPECT_EQ(GetDynamicSiteName(), "");
    EXPECT_EQ(GetUserDnsDomainReg(), "");
    ScopedEnv lang("LC_ALL", "C");
    EXPECT_EQ(GetSystemLanguageName(), "C");
}

TEST(SystemFunctions, RefreshDesktopAsksTheMenuTool) {
    TempDir bin;
    ScopedEnv path("PATH", bin.path());
    EXPECT_FALSE(RefreshDesktop()) << "no tool, no refresh";
    const std::string log = bin.path() + "/args";
    bin.write("xdg-desktop-menu", "#!/bin/sh\necho \"$@\" > '" + log + "'\n");
    std::filesystem::permissions(bin.path() + "/xdg-desktop-menu", std::filesystem::perms::owner_all);
    EXPECT_TRUE(RefreshDesktop());
    std::ifstream in(log);
    std::string args;
    std::getline(in, args);
    EXPECT_EQ(args, "forceupdate");
}
