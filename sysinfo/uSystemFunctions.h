// The program's single layer over the operating system's queries: environment, folders,
// operating-system version, volumes, network, processor, memory, time zone, browser proxy,
// autostart entry and the registry write test. Plain free functions without state; most of
// them never fail loudly but return an empty value, a marker text or false.
//
// On Linux the Windows notions map as follows: the "drive" of a path is the mounted volume that
// holds it (its mount point stands where a drive letter stood); the volume serial is the file
// system id; the platform id of this system is kPlatformUnix; the registered organisation and
// the domain facts of a Windows logon do not exist and come back empty.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace ka {

// ---------------------------------------------------------------- environment

struct TEnvVarResult {
    std::int32_t errorCode = 0;  // 0 when set
    std::string value;
};
// Error code when a variable is not set (the value then is empty).
constexpr std::int32_t kErrorEnvVarNotFound = 203;

TEnvVarResult GetEnvVarW(const std::string& name);
// The value, or "ERROR: " + the message for the error code when the variable cannot be read.
std::string GetEnvVarOrError(const std::string& name);
// The value; empty when unset.
std::string GetEnvVarA(const std::string& name);
// Message text for an error code of these functions.
std::string SysErrorMessage(std::int32_t code);

// ---------------------------------------------------------------- user and computer

std::string GetUserNameApi();      // logged-on user, at most 1024 characters; empty on failure
std::string GetComputerNameApi();  // host name up to its first dot, at most 255; empty on failure

// ---------------------------------------------------------------- network

// The hardware address of the primary network adapter, e.g. 00-1A-2B-3C-4D-5E; empty on failure.
std::string GetMacAddress();
// The IPv4 interfaces except loopback as address/netmask pairs joined by ",",
// e.g. 192.168.1.20/255.255.255.0,10.0.0.5/255.0.0.0; empty on failure.
std::string GetInterfaceAddresses();
// The addresses the host's own name resolves to, joined by CR LF; empty on failure.
std::string GetHostAddresses();

// Formatting pieces, exposed for their own tests.
std::string FormatMacAddress(const std::vector<std::uint8_t>& bytes);  // "" unless 6+ bytes
struct TInterfaceEntry {
    unsigned flags = 0;          // IFF_* of the interface; IFF_LOOPBACK entries are skipped
    std::uint32_t address = 0;   // network byte order
    std::uint32_t netmask = 0;
};
std::string FormatInterfaceList(const std::vector<TInterfaceEntry>& entries);
struct TAdapter {
    std::string name;
    int ifindex = 0;
    int type = 0;  // 1 = Ethernet
    std::vector<std::uint8_t> address;
    bool up = false;
};
// The adapter whose address stands for the machine: Ethernet, non-zero address, running ones
// first, then the lowest interface index. nullopt when there is none.
std::optional<TAdapter> ChoosePrimaryAdapter(const std::vector<TAdapter>& adapters);

// ---------------------------------------------------------------- processor

struct TCpuIdRegisters {
    std::uint32_t eax = 0, ebx = 0, ecx = 0, edx = 0;
};
struct TCpuVersion {
    std::uint8_t stepping = 0, model = 0, family = 0, type = 0, extModel = 0, extFamily = 0;
};
struct TCpuFeatures {
    std::uint8_t logicalProcessors = 1;
    std::uint32_t features = 0;  // bit n set = feature n (28 = hyper-threading)
};

class ECpuInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

std::string GetCpuVendor();             // 12 characters; raises ECpuInfoError without cpuid
TCpuIdRegisters GetCpuIdRegisters();    // leaf 1; raises ECpuInfoError without cpuid
TCpuVersion DecodeCpuVersion(std::uint32_t eax);  // 0 = ask the processor
TCpuFeatures GetCpuFeatures();          // raises ECpuInfoError without cpuid
TCpuFeatures DecodeCpuFeatures(const TCpuIdRegisters& leaf1);
// Processor speed in MHz from the time-stamp counter over windowMs of wall time.
// Raises ECpuInfoError when there is no readable counter.
double GetCpuSpeed(int windowMs = 500);
// The processor identifier: $PROCESSOR_IDENTIFIER when set, else the same form built from the
// identification registers ("AMD64 Family 23 Model 49 Stepping 0, AuthenticAMD"), else the
// model name of /proc/cpuinfo; empty when nothing is known.
std::string GetProcessorIdentifier();
std::string FormatProcessorIdentifier(const std::string& machine, const TCpuIdRegisters& leaf1, const std::string& vendor);

// ---------------------------------------------------------------- operating system

constexpr std::int32_t kPlatformWin9x = 1;
constexpr std::int32_t kPlatformNT = 2;
constexpr std::int32_t kPlatformUnix = 4;

struct TWindowsVersion {
    int kind = 0;                 // index into WindowsVersionNames
    std::int32_t platformId = 0;  // 0 when the query failed
    std::int32_t major = 0, minor = 0, build = 0;
    std::string servicePack;
};
extern const char* const WindowsVersionNames[11];

// On Linux: the kernel release "6.1.0-18-amd64" gives major 6, minor 1, build 0 and the
// service-pack text "18-amd64"; platform id kPlatformUnix, kind 0.
TWindowsVersion GetWindowsVersion();
// The kind for a platform id and version (the Windows table; 0 for anything else).
int WindowsVersionKind(std::int32_t platformId, std::int32_t major, std::int32_t minor, const std::string& servicePack);
// Splits a kernel release into the version fields.
TWindowsVersion ParseKernelRelease(const std::string& release);
// "%d.%d/%d (%s)"
std::string FormatVersionText(const TWindowsVersion& v);

// The distribution's name (PRETTY_NAME of os-release); empty when unknown.
std::string GetProductName();
// No registered organisation on this platform: empty.
std::string GetRegisteredOrganization();
// The display name of the system's default language, at most 100 characters.
std::string GetSystemLanguageName();

// ---------------------------------------------------------------- volumes

constexpr std::uint8_t kDriveUnknown = 0, kDriveNoRootDir = 1, kDriveRemovable = 2, kDriveFixed = 3,
                       kDriveRemote = 4, kDriveCdRom = 5, kDriveRamDisk = 6;

struct TStorageInfo {
    std::string drive;             // the mount point of the volume asked for
    std::string volumeName = "?";  // label; "?" when empty or not asked
    std::int64_t size = 0;         // MB
    std::int64_t free = 0;         // MB
    std::uint8_t driveType = 0;
    std::string serialText;        // "1A2B-3C4D"
    std::uint32_t serial = 0;
    std::string fileSystem;
};

// The volume holding path (a file or a folder); with volume details: label, serial, file
// system, and size and free space unless the volume is removable.
TStorageInfo GetStorageInfo(const std::string& path, bool withVolume);
// The mount point of the volume that holds path; "/" when no mount matches.
std::string GetDriveOfPath(const std::string& path);
std::string FormatVolumeSerial(std::uint32_t serial);  // 8 upper-case hex digits, "-" after 4
std::uint8_t DriveTypeOf(const std::string& fsType, const std::string& source, bool removable);
// The path in network form (//server/share/rest, server:/export/rest) when it lies on a network
// file system of the mount table; else unchanged.
std::string NetworkFormOfPath(const std::string& path);
struct TMountPoint {
    std::string source, mountPoint, fsType;
};
std::string NetworkFormOfPath(const std::string& path, const std::vector<TMountPoint>& mounts);

// ---------------------------------------------------------------- folders

enum TSpecialFolder {
    sfDesktop = 0, sfTemp = 1, sfPrograms = 2, sfStartup = 3, sfStartMenu = 4, sfPersonal = 5,
    sfAppData = 6, sfFavorites = 7, sfCache = 8, sfCookies = 9, sfHistory = 10, sfLocalAppData = 11,
    sfProgramFiles = 12
};
// The temporary folder with trailing '/', at most 260 characters.
std::string GetTempDir();
// The folder with a trailing '/'; a folder this platform does not have yields "/".
//  0 desktop (XDG_DESKTOP_DIR), 1 temporary folder, 2 and 4 application menu
//  ($XDG_DATA_HOME/applications), 3 autostart ($XDG_CONFIG_HOME/autostart), 5 documents
//  (XDG_DOCUMENTS_DIR), 6 $XDG_CONFIG_HOME, 8 $XDG_CACHE_HOME, 10 $XDG_STATE_HOME,
//  11 $XDG_DATA_HOME, 12 /opt; 7 (favourites) and 9 (cookies) do not exist here.
std::string GetSpecialFolder(int folder);

// ---------------------------------------------------------------- time zone

// Low byte of the bias (minutes, UTC = local time + bias) read as a signed 8-bit number.
std::int8_t GetTimeZoneBias();
std::int8_t TimeZoneBiasLowByte(int biasMinutes);
// "unknown" (no daylight saving in this zone), "normal" or "daylight".
std::string GetTimeZoneState(std::time_t at = std::time(nullptr));

// ---------------------------------------------------------------- memory

struct TMemoryStatus {
    std::uint32_t memoryLoad = 0;  // percent
    std::uint64_t totalPhys = 0, availPhys = 0;
    std::uint64_t totalPageFile = 0, availPageFile = 0;
    std::uint64_t totalVirtual = 0, availVirtual = 0;
};
// Raises std::runtime_error when the figures cannot be read.
TMemoryStatus GetMemoryStatus();

// ---------------------------------------------------------------- desktop and autostart

// Asks the desktop to re-read its menus and links (xdg-desktop-menu forceupdate).
// False when the tool is missing or fails.
bool RefreshDesktop();
// Removes the autostart entry of that name, then writes it with the command when enable is
// true. False when the name cannot be a file name or a write fails.
bool SetAutostart(const std::string& name, const std::string& command, bool enable);
// Without compare: whether the entry exists; with compare: whether its command equals command.
bool CheckAutostart(const std::string& name, const std::string& command, bool compare);

// ---------------------------------------------------------------- domain facts

std::string GetUserDomain();        // $USERDOMAIN (empty when unset)
std::string GetUserDnsDomain();     // $USERDNSDOMAIN (empty when unset)
std::string GetUserDnsDomainReg();  // no logon registry here: empty
std::string GetDynamicSiteName();   // no Netlogon service here: empty

// ---------------------------------------------------------------- browser proxy

struct TProxySettings {
    bool enabled = false;
    std::string server;
    std::uint16_t port = 0;
    std::string override;
};

class EProxySettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The three values the browser keeps for its proxy, in the form of the Windows
// "Internet Settings" key: a switch, a server list ("ftp=gate:21;http=cache:8080" or one
// "host:port" for all) and a bypass list.
struct TProxyValues {
    bool keyOpened = true;                    // false: nothing could be read at all
    std::optional<std::int64_t> enableInt;    // the switch stored as a number
    std::optional<std::string> enableBinary;  // or as binary data (first byte counts)
    std::string proxyServer;
    std::string proxyOverride;
};
// Turns the values into settings; raises EProxySettingsError with the texts of the interface.
TProxySettings ParseProxySettings(const TProxyValues& values);

// Where the desktop keeps its proxy, each read into TProxyValues (nullopt when that source has
// no proxy configured).
using TEnvReader = std::function<std::optional<std::string>(const std::string&)>;
using TCommandRunner = std::function<int(const std::vector<std::string>&, std::string&)>;
std::optional<TProxyValues> ProxyFromEnvironment(const TEnvReader& env);
std::optional<TProxyValues> ProxyFromGnome(const TCommandRunner& run);
std::optional<TProxyValues> ProxyFromKde(const std::string& kioslavercPath);

// Environment first (it is what this process was started with), then the desktop's own
// settings: KDE's first on a KDE session, GNOME's first otherwise. When no source holds a
// proxy, the result is disabled with no server. Raises EProxySettingsError.
TProxySettings GetIEProxySettings();

// ---------------------------------------------------------------- registry write test

// The few registry operations the write test needs; the settings storage provides them.
class TRegistryKeyAccess {
public:
    virtual ~TRegistryKeyAccess() = default;
    virtual bool KeyExists(const std::string& root, const std::string& path) = 0;
    // Opens the key with full access, creating it when missing; false on failure.
    virtual bool OpenOrCreateKey(const std::string& root, const std::string& path) = 0;
    virtual bool WriteString(const std::string& root, const std::string& path, const std::string& name,
                             const std::string& value) = 0;
    virtual bool DeleteValue(const std::string& root, const std::string& path, const std::string& name) = 0;
    virtual bool DeleteKey(const std::string& root, const std::string& path) = 0;
};

// Whether a value can be written under the key: writes and deletes "TEST" = "TEST". A key that
// did not exist before is deleted again afterwards, whatever the outcome.
bool CanWriteRegistryKey(TRegistryKeyAccess& registry, const std::string& root, const std::string& path);

}  // namespace ka
