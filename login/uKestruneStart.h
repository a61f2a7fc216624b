// TKestruneStart: the login controller. Prepares the loader with the stored connection options,
// sends the authentication request, hands every job line of the answer to ExecuteJob and
// handles failures with bounded retries and a time-out that grows 10, 20 ... 60 seconds.
//
// The controller owns its loader (made by the injected factory), the busy timer and the command
// processor. It reaches the main window, the desktop and the dialogs only through the interfaces
// of uLoginHost.h and IMessageDialogs, and reports through its events.
#pragma once

#include "login/uKestruneCmdProcessor.h"
#include "login/uLoginHost.h"
#include "net/uKestruneCustomHttp.h"
#include "platform/EventLoop.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ka {

class TKestruneLangPack;
class TKestruneSysInfo;
class IMessageDialogs;

// Trace message types.
inline constexpr const char* kLoginTracePlain = "";
inline constexpr const char* kLoginTraceNote = "HINWEIS";
inline constexpr const char* kLoginTraceWarning = "WARNUNG";
inline constexpr const char* kLoginTraceError = "FEHLER";

// Makes the controller's loader and switches its alternative HTTP engine.
struct TLoaderFactory {
    std::function<std::unique_ptr<TKestruneCustomHTTP>()> Create;
    // Switches the alternative engine (option "USEIE") on or off; may be empty.
    std::function<void(TKestruneCustomHTTP& loader, bool on)> UseIE;
    // Whether the alternative engine is on; empty: the value last switched.
    std::function<bool(TKestruneCustomHTTP& loader)> IsIE;
};

// The stored form of an empty proxy password, computed when the controller is created and kept
// for the storage dump of the main form.
extern std::string EmptyPasswordStoredForm;

// The placeholder the collector sends once the server has the machine description.
inline constexpr const char* kSysHashDonePlaceholder = "9876543210123456789";
// Name of the Citrix options file in the program folder and of the saved illegal answer.
inline constexpr const char* kCitrixFileName = "ferlane.cytrix";
inline constexpr const char* kResponseFileName = "KAO_response.htm";
// The login page below the base URL.
inline constexpr const char* kAuthPage = "login/authKestrune.cfm";

class TKestruneStart {
public:
    // Create: counter "0", the loader (language, engine by "USEIE", time-out 10 s, events
    // routed), the busy timer (off), the command processor, identity fields "-".
    TKestruneStart(EventLoop& loop, ILoginHost& host, TKestruneLangPack& langPack, TLoaderFactory factory);
    ~TKestruneStart();
    TKestruneStart(const TKestruneStart&) = delete;
    TKestruneStart& operator=(const TKestruneStart&) = delete;

    // ---- collaborators (optional; set before use) ----
    ILoginShell* Shell = nullptr;          // null: the system's (TSystemLoginShell)
    IMessageDialogs* Dialogs = nullptr;    // null: the program's installed dialogs
    ILoginDialog* LoginDialog = nullptr;   // null: a virtual login cannot be completed

    // ---- platform hooks (defaults bind the system; tests replace them) ----
    // The machine description collector.
    std::function<std::unique_ptr<TKestruneSysInfo>()> SysInfoFactory;
    // The digest of the program file.
    std::function<std::string()> ProgramFileHash;
    // Route trace to a host: "address;delay", or "" when nothing answered. May raise.
    std::function<std::string(const std::string& host)> RouteTracer;
    // Time-zone bias (low 8 bits, signed) and state ("unknown", "normal", "daylight").
    std::function<int()> TimeZoneBias;
    std::function<std::string()> TimeZoneState;
    // Local time as "yyyymmddhhnnsszzz".
    std::function<std::string()> LocalTimeStamp;

    // ---- fields ----
    std::string Version;
    std::string Counter = "0";
    std::string SystemString;
    std::string FileHash;
    std::string RouteInfo;
    std::string Customer = "-", UserName = "-", Password = "-";
    int RetryCount = 0;
    bool ErrorSeen = false;

    // ---- events ----
    TNotifyTrace OnTrace;
    // (sender, hint text, icon index): 0 authenticating, 1 error, -1 back to normal.
    std::function<void(TKestruneStart* Sender, const std::string& Hint, int Index)> OnTrayStatus;
    std::function<void(bool Busy)> OnBusy;
    std::function<void(const std::string& Caption, const std::string& Text)> OnHint;
    std::function<void(const std::string& Value)> OnIconValue;
    std::function<void(TKestruneStart* Sender)> OnUpdate;
    std::function<void(TKestruneStart* Sender)> OnIdentityChanged;

    // ---- operations ----
    void Initialize();
    void StartOnlineApplication();
    void StartMainApp();
    void PrepareLoader();
    void dumpLoaderConfig(TKestruneCustomHTTP& loader);
    void ValidateSystem();
    std::string GetRouteInfo();
    void ReloadIdentity();
    void SetBusy(bool flag);
    bool IsBusy() const;
    void Authenticate();
    void HandleResponse(TKestruneCustomHTTP* Sender, const std::string& text);
    void HandleHttpError(TKestruneCustomHTTP* Sender, int code, const std::string& text);
    void ExecuteJob(TCmdProcessor* Sender, const std::string& sCmd, const std::string& sParams, bool& bStop);

    // Login dialog of virtual installations.
    bool NeedsLogin();
    bool AskLogin();

    // Browser.
    void OpenBrowser(const std::string& arguments);

    // Identity jobs.
    void SwitchId(const std::string& arguments);
    void SwitchCustomer(const std::string& arguments);
    void SwitchUserInfo(const std::string& text);
    void ForgetLogin();
    void KeepOldId();
    void CitrixFile(const std::string& arguments);
    void SwitchBaseUrl(const std::string& url);

    // Parts of the request, exposed for their tests.
    // Machine description M (with the route of GetRouteInfo).
    std::string BuildSystemString();
    std::string BuildSystemStringFor(const std::string& route);
    // Identity list L and query Q for a time-zone value and daylight word.
    std::string BuildIdentityList(int tz, const std::string& dl);
    std::string BuildQuery(int tz, const std::string& dl);
    // Envelope E for an identity list.
    std::string BuildEnvelope(const std::string& identityList);
    // Request text T of an envelope (encrypted and form-encoded).
    static std::string BuildRequestText(const std::string& envelope);

    TKestruneCustomHTTP* Loader() { return loader_.get(); }
    TCmdProcessor& CmdProcessor() { return cmdProcessor_; }
    // Path of the Citrix file.
    std::string CitrixFilePath();
    // Stops the running request of the loader (main window message $0408). False when none ran.
    bool StopLoader();
    // Forgets the cached route trace so that the next login traces again (message $0409).
    void ForgetRouteInfo() { RouteInfo.clear(); }

    static constexpr int kBusyIntervalMs = 1000;
    static constexpr int kMaxTimeOut = 60;
    static constexpr int kTimeOutStep = 10;
    static constexpr int kMaxRetries = 3;
    static constexpr int kCitrixRetryMs = 1000;
    static constexpr int kCitrixRetryWaitMs = 100;
    static constexpr int kIllegalTraceChars = 500;

private:
    void Trace(const std::string& text, const std::string& type = kLoginTracePlain, bool block = true);
    void SetTrayStatus(const std::string& hint, int index);
    void ShowMessage(const std::string& text, int kind);
    std::string Lang(const std::string& key) const;
    TKestruneUserDataStorage& Store();
    ILoginShell& ShellRef();
    void ApplyLoaderOptions(TKestruneCustomHTTP& loader);
    bool LoaderIsIE();
    void SaveAndOpenResponse(const std::string& text);

    EventLoop& loop_;
    ILoginHost& host_;
    TKestruneLangPack& langPack_;
    TLoaderFactory factory_;
    std::unique_ptr<TKestruneCustomHTTP> loader_;
    bool useIE_ = false;
    Timer busyTimer_;
    TCmdProcessor cmdProcessor_;
    std::unique_ptr<ILoginShell> ownShell_;
    std::unique_ptr<TKestruneUserDataStorage> fallbackStorage_;
};

// ---- browser helpers ---------------------------------------------------------------------------

// url unchanged when it contains ".html"; else url + page (an empty page: the process-wide
// default page, which is empty).
std::string AddDefaultPage(const std::string& url, const std::string& page);
// "?" added when url holds none, then "&" unless params is empty or begins with "&", then params.
std::string AddQuery(const std::string& url, const std::string& params);

// A link from the server made absolute against base (the login page): "/..." below the base's
// host, "?..." on the base's page, anything else in the base page's folder; "//host/..." takes
// the base's scheme.
std::string ResolveLink(const std::string& base, const std::string& link);

// How a browser command is started for an address.
struct TBrowserCommand {
    std::string Program;          // the program as the command names it
    std::string Arguments;        // the argument text, with the address in place of "%1"
    std::vector<std::string> Argv;  // what is started: program, parameters, arguments
};
// Splits a browser command into program and argument text (at ".EXE" when the command names
// one, else at the program as the command line names it), puts the address in place of the
// first "%1" (any case) or after the arguments, and builds the argument vector: the program,
// the extra parameters split as a command line, then the arguments. The address is always one
// argument of its own (or inside the one argument that held "%1"), whatever it contains.
TBrowserCommand BuildBrowserCommand(const std::string& command, const std::string& params,
                                    const std::string& address);
// True for an address of the web schemes (http, https) that may be opened.
bool IsWebAddress(const std::string& address);

// The main window's actions "Homepage" and "Help". traceMessage is the main form's
// TraceMessage, trace the global log function.
void ShowHomepage(ILoginShell& shell, const TNotifyTrace& traceMessage, const TNotifyTrace& trace);
void ShowHelp(ILoginShell& shell, const TNotifyTrace& trace);

}  // namespace ka
