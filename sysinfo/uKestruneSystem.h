// The description of this machine that every login sends: who is logged on, the computer, the
// operating system, the processor, the network, the domains, the volumes and where the program
// lies. Collected once per login into a record, rendered as Key=Value pairs separated by "|".
// Also the digest of a file as text (GetFileHash).
#pragma once

#include "sysinfo/uSystemFunctions.h"

#include <cstdint>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

namespace ka {

struct TKestruneSysInfoCPU {
    std::string Serial;            // the processor identifier
    TCpuVersion Version;
    std::uint8_t LogicalProcessors = 0;
    std::uint32_t Features = 0;    // bit n set = feature n
    TCpuIdRegisters IdRegisters;   // leaf 1
    std::string Unused;            // not filled
    std::string Vendor;
    double Speed = 0;              // MHz
};

struct TKestruneSysInfoHdd {
    std::string Serial;            // "1A2B-3C4D", or "ERROR"
    std::uint8_t DriveType = 0;
};

struct TKestruneSysInfoNet {
    std::string Name, Mac, Address, Mask;  // only Mac of the first record is filled
};

struct TKestruneSysInfoWindows {
    std::string VersionName, ProductName, RegisteredOrganization, VersionText, ComputerName, Further;
    std::int32_t PlatformId = 0;
};

struct TKestruneSysInfoUser {
    std::string Name;
};

struct TKestruneSysInfoGrafik {
    std::string Adapter, Resolution;  // declared, never filled
};

struct TKestruneSysInfoBios {
    std::string Id;
};

struct TKestruneSysInfoComputer {
    std::string Name, LogonServer;
};

struct TKestruneSysInfoRecord {
    TKestruneSysInfoCPU Cpu;
    // One entry per volume asked for, keyed by its mount point (a drive letter elsewhere).
    std::map<std::string, TKestruneSysInfoHdd> Hdd;
    TKestruneSysInfoNet Net[5];
    std::string SystemDrive, ProgramDrive;  // mount points
    std::uint32_t RamMB = 0;
    TKestruneSysInfoWindows Windows;
    TKestruneSysInfoUser User;
    TKestruneSysInfoGrafik Grafik;
    TKestruneSysInfoBios Bios;
    TKestruneSysInfoComputer Computer;
};

// The platform queries the collector uses. Defaults() binds the system functions; tests replace
// single members to play a machine that lacks a fact. A function signals failure by raising.
struct TSysInfoFunctions {
    std::function<std::string()> GetMacAddress;
    std::function<double()> GetCpuSpeed;
    std::function<std::string()> GetProcessorIdentifier;
    std::function<TCpuIdRegisters()> GetCpuIdRegisters;
    std::function<TCpuVersion(std::uint32_t)> DecodeCpuVersion;
    std::function<TCpuFeatures()> GetCpuFeatures;
    std::function<std::string()> GetCpuVendor;
    std::function<std::string()> GetBiosIdentification;
    std::function<TWindowsVersion()> GetWindowsVersion;
    std::function<std::string()> GetComputerNameApi;
    std::function<std::string()> GetProductName;
    std::function<std::string()> GetRegisteredOrganization;
    std::function<std::string(const std::string&)> GetEnvVarOrError;
    std::function<std::string(const std::string&)> GetEnvVarA;
    std::function<std::string()> GetUserNameApi;
    std::function<TMemoryStatus()> GetMemoryStatus;
    std::function<TStorageInfo(const std::string&, bool)> GetStorageInfo;
    std::function<std::string(const std::string&)> GetDriveOfPath;
    std::function<std::string()> ProgramPath;
    std::function<std::string()> GetInterfaceAddresses;
    std::function<std::string()> GetHostAddresses;
    std::function<std::string()> GetUserDomain;
    std::function<std::string()> GetDynamicSiteName;
    std::function<std::string()> GetUserDnsDomain;
    std::function<std::string()> GetUserDnsDomainReg;
    std::function<std::string(int)> GetSpecialFolder;
    std::function<std::string(const std::string&)> NetworkFormOfPath;

    static TSysInfoFunctions Defaults();
};

class ESysInfoError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// While not empty, this text is sent instead of the description (set when the server has
// confirmed the description; lives as long as the process).
extern std::string SysInfoOverride;

// Every CR LF pair becomes ";"; an empty result becomes "k.a.".
std::string CleanValue(const std::string& value);

class TKestruneSysInfo {
public:
    explicit TKestruneSysInfo(TSysInfoFunctions functions = TSysInfoFunctions::Defaults());
    virtual ~TKestruneSysInfo() = default;

    // Fills the record; each fact that cannot be determined adds a line to SysInfoErrors and
    // keeps its fallback. Raises ESysInfoError only for an error that escapes a loader.
    void CollectSysInfo();
    // The description: Key=Value|...|Key=Value| with all 25 keys, or SysInfoOverride.
    std::string BuildSysInfoString() const;
    // MD5 of a file as 32 upper-case hexadecimal digits; "" = the running program's own file;
    // the empty text when the file does not exist.
    static std::string GetFileHash(const std::string& fileName);

    const TKestruneSysInfoRecord& Record() const { return record_; }
    std::vector<std::string> SysInfoErrors;

protected:
    virtual void loadNet();
    virtual void loadCpu();
    virtual void loadBios();
    virtual void loadWindows();
    virtual void loadHdd(const std::string& drive);
    virtual void loadHddAll();
    virtual void loadUser();
    virtual void loadComputer();
    virtual void loadLogonServer();
    virtual void loadRam();

    TSysInfoFunctions fn_;
    TKestruneSysInfoRecord record_;

private:
    std::string hddText(const std::string& drive) const;
};

}  // namespace ka
