#include "login/uKestruneStart.h"

#include "login/uLoginShell.h"
#include "net/KaHTTPTools.h"
#include "platform/IniFile.h"
#include "platform/Paths.h"
#include "platform/Process.h"
#include "platform/Text.h"
#include "settings/Defaults.h"
#include "settings/uKestruneEncrypt.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "sysinfo/uKestrunePing.h"
#include "sysinfo/uKestruneSystem.h"
#include "sysinfo/uSystemFunctions.h"
#include "ui/IMessageDialogs.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <stdexcept>
#include <thread>

namespace ka {

std::string EmptyPasswordStoredForm;

namespace {

using SteadyClock = std::chrono::steady_clock;

std::string lowerAscii(std::string s) {
    for (char& c : s)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return s;
}

std::string upperAscii(std::string s) {
    for (char& c : s)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return s;
}

std::string yesNo(bool b) { return b ? "yes" : "no"; }

std::string dashes() { return std::string(70, '-'); }

// At most n characters of a UTF-8 text, never cutting a character in two.
std::string utf8Prefix(const std::string& s, size_t n) {
    size_t chars = 0, i = 0;
    while (i < s.size() && chars < n) {
        unsigned char c = static_cast<unsigned char>(s[i]);
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 1;
        i = std::min(s.size(), i + len);
        ++chars;
    }
    return s.substr(0, i);
}

// The text between the first `open` and the next `close`; empty when either is missing.
std::string textBetween(const std::string& s, const std::string& open, const std::string& close) {
    size_t a = s.find(open);
    if (a == std::string::npos) return {};
    a += open.size();
    size_t b = s.find(close, a);
    if (b == std::string::npos) return {};
    return s.substr(a, b - a);
}

// Lines of a text, each followed by CR LF (a string list saved to a file).
std::string asSavedLines(const std::string& text) {
    std::string out;
    for (const std::string& line : SplitTextLines(text)) out += line + "\r\n";
    return out;
}

// Text decoded from the server's form encoding, as UTF-8 (bytes that are no UTF-8 are read as
// Windows-1252, as the loader reads answer bodies).
std::string decodeServerText(const std::string& encoded) {
    std::string bytes = FormDecode(encoded);
    return IsValidUtf8(bytes) ? bytes : AnsiToUtf8(bytes);
}

std::string defaultTimeStamp() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    std::tm tm{};
    localtime_r(&ts.tv_sec, &tm);
    char buf[96];
    std::snprintf(buf, sizeof buf, "%04d%02d%02d%02d%02d%02d%03d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(ts.tv_nsec / 1000000));
    return buf;
}

bool fileExists(const std::string& path) {
    struct stat st{};
    return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

// ================================================================ construction

TKestruneStart::TKestruneStart(EventLoop& loop, ILoginHost& host, TKestruneLangPack& langPack, TLoaderFactory factory)
    : loop_(loop), host_(host), langPack_(langPack), factory_(std::move(factory)),
      busyTimer_(loop, Millis(kBusyIntervalMs)) {
    SysInfoFactory = [] { return std::make_unique<TKestruneSysInfo>(); };
    ProgramFileHash = [] { return TKestruneSysInfo::GetFileHash(""); };
    RouteTracer = [](const std::string& target) {
        TKestruneTraceroute tracer;
        std::string result;
        tracer.TraceLocal(target, result);
        return result;
    };
    TimeZoneBias = [] { return static_cast<int>(GetTimeZoneBias()); };
    TimeZoneState = [] { return GetTimeZoneState(); };
    LocalTimeStamp = defaultTimeStamp;

    if (factory_.Create) loader_ = factory_.Create();
    if (loader_) {
        loader_->SetLanguage(langPack_.Lang());
        useIE_ = Store().ReadBool(std::string(opt::USEIE.name), false);
        if (factory_.UseIE) factory_.UseIE(*loader_, useIE_);
        loader_->SetTimeOut(10);
        loader_->OnTextReceived = [this](TKestruneCustomHTTP* s, const std::string& t) { HandleResponse(s, t); };
        loader_->OnErrorReceived = [this](TKestruneCustomHTTP* s, int code, const std::string& t) {
            HandleHttpError(s, code, t);
        };
        loader_->OnTrace = [this](const std::string& t, const std::string& type, bool block) {
            if (OnTrace) OnTrace(t, type, block);
        };
    }
    busyTimer_.OnTimer = [this] { SetBusy(false); };
    cmdProcessor_.OnMessage = [this](TCmdProcessor* s, const std::string& c, const std::string& p, bool& stop) {
        ExecuteJob(s, c, p, stop);
    };
    EmptyPasswordStoredForm = StoredFormOfEmptyPassword();
}

TKestruneStart::~TKestruneStart() {
    busyTimer_.setEnabled(false);
    if (loader_) {
        loader_->OnTextReceived = nullptr;
        loader_->OnErrorReceived = nullptr;
        loader_->OnStreamReceived = nullptr;
        loader_->OnTrace = nullptr;
        loader_->Abort();
    }
}

// ================================================================ helpers

void TKestruneStart::Trace(const std::string& text, const std::string& type, bool block) {
    if (OnTrace) OnTrace(text, type, block);
}

void TKestruneStart::SetTrayStatus(const std::string& hint, int index) {
    if (OnTrayStatus) OnTrayStatus(this, hint, index);
}

void TKestruneStart::ShowMessage(const std::string& text, int kind) {
    auto k = static_cast<TMsgDlgType>(kind);
    if (Dialogs)
        Dialogs->MessageDlg(text, k, TMsgDlgButtons::mbOK);
    else
        MessageDlg(text, k, TMsgDlgButtons::mbOK);
}

std::string TKestruneStart::Lang(const std::string& key) const { return langPack_.GetText(key); }

TKestruneUserDataStorage& TKestruneStart::Store() {
    if (TKestruneUserDataStorage* s = host_.Storage()) return *s;
    // No storage yet: every read gives its default, writes go nowhere that lasts.
    if (!fallbackStorage_) fallbackStorage_ = std::make_unique<TKestruneUserDataStorageMem>();
    return *fallbackStorage_;
}

ILoginShell& TKestruneStart::ShellRef() {
    if (Shell) return *Shell;
    if (!ownShell_) ownShell_ = std::make_unique<TSystemLoginShell>();
    return *ownShell_;
}

bool TKestruneStart::LoaderIsIE() {
    if (!loader_) return false;
    return factory_.IsIE ? factory_.IsIE(*loader_) : useIE_;
}

std::string TKestruneStart::CitrixFilePath() {
    return platform::includeTrailingSlash(host_.ProgramFolder()) + kCitrixFileName;
}

bool TKestruneStart::StopLoader() {
    if (!loader_ || !loader_->IsBusy()) return false;
    return loader_->Abort();
}

// ================================================================ life cycle

void TKestruneStart::Initialize() {
    try {
        ValidateSystem();
        ReloadIdentity();
    } catch (const std::exception& e) {
        Trace(std::string("Component initialization failed: ") + e.what(), kLoginTraceError);
    }
}

void TKestruneStart::ValidateSystem() {
    try {
        GetRouteInfo();
    } catch (const std::exception& e) {
        Trace(std::string("ERROR: GetSystemInfo.Routing: ") + e.what(), kLoginTraceError);
        RouteInfo = "ERROR";
    }
    std::unique_ptr<TKestruneSysInfo> info;
    try {
        info = SysInfoFactory();
        if (!info) throw std::runtime_error("no system information collector");
        info->CollectSysInfo();
        SystemString = info->BuildSysInfoString();
        FileHash = ProgramFileHash ? ProgramFileHash() : std::string();
        if (!info->SysInfoErrors.empty()) {
            std::string block;
            for (const std::string& line : info->SysInfoErrors) block += (block.empty() ? "" : "\r\n") + line;
            Trace(block, kLoginTraceError, true);
        }
    } catch (const std::exception& e) {
        Trace(std::string("ERROR: Failed to validate system: ") + e.what(), kLoginTraceError);
        ShowMessage(Lang("START_MSG_AUTHERROR"), static_cast<int>(TMsgDlgType::mtError));
    }
    try {
        info.reset();
    } catch (...) {
        Trace("ERROR: Failed to free system info.", kLoginTraceError);
    }
}

std::string TKestruneStart::GetRouteInfo() {
    if (!Store().ReadBool(std::string(opt::PING.name), true)) return "k.a.";
    if (RouteInfo.empty() && RouteTracer) RouteInfo = RouteTracer(defaults::routeTraceHost());
    return RouteInfo.empty() ? "k.a." : RouteInfo;
}

void TKestruneStart::ReloadIdentity() {
    if (OnIdentityChanged) OnIdentityChanged(this);
    Counter = Store().ReadString(std::string(opt::ZAEHLER.name), "0");
}

void TKestruneStart::SetBusy(bool flag) {
    busyTimer_.setEnabled(flag);
    if (OnBusy) OnBusy(flag);
}

bool TKestruneStart::IsBusy() const { return busyTimer_.enabled(); }

void TKestruneStart::StartOnlineApplication() {
    RetryCount = 0;
    StartMainApp();
}

void TKestruneStart::StartMainApp() {
    const TLoginCursor saved = host_.GetCursor();
    try {
        Trace(dashes());
        Trace("START ONLINE-APPLICATION");
        Trace(dashes());
        host_.SendMainMessage(KA_MSG_SHOWFORM, 1, 1);
        host_.SetCursor(TLoginCursor::HourGlass);
        PrepareLoader();
        Authenticate();
        host_.SetCursor(saved);
    } catch (const std::exception& e) {
        Trace("ERROR: SERVER CONNECTION FAILED", kLoginTraceError);
        Trace(e.what(), kLoginTraceError);
        const std::string text = Lang("MAIN_ERR_SERVER_CONNECT");
        SetTrayStatus(text, 1);
        host_.SendMainMessage(KA_MSG_SHOWFORM, 0, 0);
        host_.SetCursor(saved);
        if (OnHint) OnHint("AUTH", text + "!");
        ShowMessage(text, static_cast<int>(TMsgDlgType::mtError));
        throw;
    }
}

// ================================================================ loader

void TKestruneStart::ApplyLoaderOptions(TKestruneCustomHTTP& loader) {
    TKestruneUserDataStorage& s = Store();
    useIE_ = s.ReadBool(std::string(opt::USEIE.name), false);
    if (factory_.UseIE) factory_.UseIE(loader, useIE_);
    loader.SetLanguage(langPack_.Lang());
    loader.Proxy = s.ReadBool(std::string(opt::USEPROXY.name), false);
    loader.SetProxyHost(s.ReadString(std::string(opt::PROXYHOST.name), ""));
    const std::int32_t port = s.ReadInteger(std::string(opt::PROXYPORT.name), 0);
    loader.SetProxyPort(port >= 0 && port <= 65535 ? static_cast<std::uint16_t>(port) : 0);
    loader.SetProxyUser(s.ReadString(std::string(opt::PROXYUSER.name), ""));
    loader.SetProxyPass(ReadProxyPassword(s));
}

void TKestruneStart::PrepareLoader() {
    if (!loader_) return;
    Trace("PREPARING LOADER (" + std::to_string(loader_->ProcessID()) + ")");
    ApplyLoaderOptions(*loader_);
}

void TKestruneStart::dumpLoaderConfig(TKestruneCustomHTTP& loader) {
    Trace("NET ACCESS CONFIGURATION", kLoginTracePlain, false);
    const bool ie = (&loader == loader_.get()) ? LoaderIsIE() : (factory_.IsIE && factory_.IsIE(loader));
    if (ie) {
        Trace("  USING IE-ENGINE.", kLoginTracePlain, false);
    } else if (loader.Proxy) {
        Trace("  HOST: " + loader.ProxyHost() + ":" + std::to_string(loader.ProxyPort()), kLoginTracePlain, false);
        if (!loader.ProxyUser().empty()) Trace("  USER: *****", kLoginTracePlain, false);
        if (!loader.ProxyPass().empty()) Trace("  PASS: *****", kLoginTracePlain, false);
    } else {
        Trace("  DIRECT", kLoginTracePlain, false);
    }
}

// ================================================================ the request

std::string TKestruneStart::BuildSystemString() { return BuildSystemStringFor(GetRouteInfo()); }

std::string TKestruneStart::BuildSystemStringFor(const std::string& route) {
    if (SystemString.empty()) return "ERROR";
    std::string m = Trim(SystemString);
    if (m.empty() || m.back() != '|') m += '|';

    std::vector<std::string> entries;
    auto add = [&](const std::string& key, const std::string& value) { entries.push_back(key + "=" + value); };
    TKestruneUserDataStorage& s = Store();

    const size_t semi = route.find(';');
    add("Net.TraceRt", route.substr(0, semi));
    add("Net.TraceRtTime", semi == std::string::npos ? std::string("k.a.") : route.substr(semi + 1));
    add("Net.UseIE", yesNo(s.ReadBool(std::string(opt::USEIE.name), false)));
    try {
        add("Net.ProxyUse", yesNo(s.ReadBool(std::string(opt::USEPROXY.name), false)));
        add("Net.ProxyHost", s.ReadString(std::string(opt::PROXYHOST.name), "-/-"));
        add("Net.ProxyPort", std::to_string(s.ReadInteger(std::string(opt::PROXYPORT.name), 0)));
        add("Net.ProxyUser", yesNo(!s.ReadString(std::string(opt::PROXYUSER.name), "").empty()));
        add("Net.ProxyPass", yesNo(IsPasswordStored(s.ReadString(std::string(opt::PROXYPASS.name), ""))));
    } catch (const std::exception& e) {
        add("Net.Proxy", std::string("ERROR: ") + e.what());
    }
    auto guarded = [&](const std::string& key, const std::function<std::string()>& value) {
        try {
            add(key, value());
        } catch (const std::exception& e) {
            add(key, std::string("ERROR: ") + e.what());
        }
    };
    guarded("Conf.Update", [&] { return yesNo(s.ReadBool(std::string(opt::AUTOUPDATE.name), false)); });
    guarded("Conf.SysBrw", [&] { return yesNo(s.ReadBool(std::string(opt::SYSBROWSER.name), false)); });
    guarded("User.Stor", [&] { return s.GetStorageName(); });
    guarded("Conf.CustBrw", [&] {
        std::string custom = s.ReadString(std::string(opt::CUSTOMBROWSER.name), "");
        return !custom.empty() && s.ReadBool(std::string(opt::SYSBROWSER.name), false) ? custom : std::string("SYS");
    });
    guarded("App.Ver", [&] { return Version; });

    for (size_t i = 0; i < entries.size(); ++i) m += (i ? "|" : "") + entries[i];
    return m;
}

std::string TKestruneStart::BuildIdentityList(int tz, const std::string& dl) {
    TKestruneUserDataStorage& s = Store();
    const std::string bid = s.ReadString(std::string(opt::BID.name), "-");
    const std::string route = GetRouteInfo();
    const std::string machine = FormEncode(BuildSystemStringFor(route));
    std::string customerNumber = s.ReadString(std::string(opt::CUSTOMER_NUMBER.name), "");
    if (customerNumber.empty()) customerNumber = "-";
    const std::string oldBid = s.ReadString(std::string(opt::OLD_BID.name), "-");
    const std::string field8 = "-," + oldBid;
    if (oldBid != bid) Trace("OLD_ID: \"" + field8 + "\"");
    return bid + "," + Counter + "," + machine + "," + route + "," + UserName + "@" + Customer + "," + Password +
           "," + customerNumber + "," + field8 + "," + std::to_string(tz) + "," + dl;
}

std::string TKestruneStart::BuildQuery(int tz, const std::string& dl) {
    std::string q;
    const std::string bid = Store().ReadString(std::string(opt::BID.name), "-");
    if (!bid.empty()) q += "&BID=" + FormEncode(bid);
    if (!Version.empty()) q += "&VERSION=" + FormEncode(Version);
    q += "&LANG=" + langPack_.Lang();
    q += "&TZ=" + std::to_string(tz);
    q += "&DL=" + dl;
    return q;
}

std::string TKestruneStart::BuildEnvelope(const std::string& identityList) {
    const std::string prefix = (LocalTimeStamp ? LocalTimeStamp() : defaultTimeStamp()) + "|" + Version + "|" +
                               langPack_.Lang() + "|" + FileHash + "|";
    return prefix + FormEncode(Utf8ToAnsi(identityList)) + "|" + defaults::checkTrailerDigits();
}

std::string TKestruneStart::BuildRequestText(const std::string& envelope) {
    return FormEncode(TKestruneEncrypt::Encrypt(envelope, RequestCipherKey()));
}

void TKestruneStart::Authenticate() {
    Trace("Authenticate.", kLoginTracePlain, false);
    if (!NeedsLogin()) {
        Trace("  FAILED. CANNOT COMPLETE LOGIN", kLoginTraceError);
        return;
    }
    if (!loader_) {
        Trace("  LOADER NOT READY", kLoginTraceNote);
        return;
    }
    if (IsBusy()) {
        Trace("  AHHH! YOU'RE TO FAST!", kLoginTraceNote);
        return;
    }
    SetBusy(true);
    ErrorSeen = false;
    const std::string url = host_.BaseUrl() + kAuthPage;
    Trace("  " + url);

    const int tz = TimeZoneBias ? TimeZoneBias() : 0;
    const std::string dl = TimeZoneState ? TimeZoneState() : std::string("unknown");
    const std::string identity = BuildIdentityList(tz, dl);
    const std::string requestText = BuildRequestText(BuildEnvelope(identity));

    SetTrayStatus(Lang("START_NOTE_AUTH"), 0);
    try {
        ApplyLoaderOptions(*loader_);
        dumpLoaderConfig(*loader_);
        loader_->SetUserAgent(host_.AgentText());
        const std::string data = FormEncode(requestText + "&");
        const std::string query = BuildQuery(tz, dl);
        std::string unused;
        loader_->Post(AddQuery(url, query), data, unused);
    } catch (const std::exception& e) {
        loader_->Abort();
        if (loader_->TimeOut() < kMaxTimeOut) loader_->SetTimeOut(loader_->TimeOut() + kTimeOutStep);
        Trace("ERROR: NO SERVER CONNECT (" + std::to_string(loader_->ProcessID()) + ")", kLoginTraceError);
        Trace(e.what(), kLoginTraceError);
        const std::string text = Lang("ERR_SERVER_CONNECT");
        SetTrayStatus(text, 1);
        host_.SendMainMessage(KA_MSG_SHOWFORM, 0, 0);
        if (OnHint) OnHint("AUTH", text + "!");
        SetTrayStatus("", -1);
        throw;
    }
}

// ================================================================ the answer

void TKestruneStart::HandleResponse(TKestruneCustomHTTP* /*Sender*/, const std::string& text) {
    SetTrayStatus("", -1);
    Trace("HTTP (" + std::to_string(loader_ ? loader_->ProcessID() : 0) + "): RESPONSE RECEIVED.");
    const std::string body = Trim(text);

    if (body.rfind("OK", 0) == 0) {
        bool failed = false;
        try {
            cmdProcessor_.Process(body);
        } catch (const std::exception& e) {
            // A job that failed without catching its error ends the list; the window stays
            // visible so the user sees that something went wrong.
            Trace(std::string("ERROR: JOB FAILED: ") + e.what(), kLoginTraceError);
            failed = true;
        }
        if (ErrorSeen || failed)
            host_.PostMainMessage(KA_MSG_SHOWFORM, -1, 0);
        else
            host_.PostMainMessage(KA_MSG_HIDEFORM, 0, 0);
        return;
    }

    // An illegal answer: a proxy's page, the maintenance page or garbage.
    host_.PostMainMessage(KA_MSG_SHOWFORM, -1, 0);
    Trace(std::string("  ILLEGAL RESPONSE. NO JOBS FOUND. PERHAPS ITS A PROXY MESSAGE. \r\n") +
              (body.empty() ? std::string("    EMPTY MESSAGE BODY!") : utf8Prefix(body, kIllegalTraceChars)),
          kLoginTraceWarning);
    try {
        std::string header;
        if (loader_) loader_->GetHeaderDump(header);
        Trace("HEADER: " + header, kLoginTraceWarning);
    } catch (const std::exception& e) {
        Trace(e.what(), kLoginTraceError);
    }

    ++RetryCount;
    if (RetryCount < kMaxRetries && Store().ReadBool(std::string(opt::AUTOREPEATLOGIN.name), false)) {
        Trace("RETRY LOGIN: " + std::to_string(RetryCount), kLoginTraceNote);
        // Let the busy second of the failed request run out, keeping the window responsive.
        const auto deadline = SteadyClock::now() + std::chrono::milliseconds(busyTimer_.interval().count() + 10);
        while (IsBusy() && SteadyClock::now() < deadline) {
            loop_.processPending();
            if (IsBusy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        host_.PostMainMessage(KA_MSG_RETRYLOGIN, RetryCount, 0);
        return;
    }

    const std::string marker = "<base href=\"" + defaults::maintenanceUrl() + "\">";
    if (body.find(marker) == std::string::npos) {
        std::string title = textBetween(body, "<TITLE>", "</TITLE>");
        if (title.empty()) title = textBetween(body, "<title>", "</title>");
        title = Trim(title);
        std::string message = Lang("MAIN_ERR_SERVER_CONNECT");
        if (!title.empty()) message += "\r\n" + utf8Prefix(title, 200);
        ShowMessage(message, static_cast<int>(TMsgDlgType::mtError));
    } else {
        Trace("SORRY-SERVER ACTIVE", kLoginTraceNote);
    }
    if (!body.empty()) SaveAndOpenResponse(body);
}

void TKestruneStart::SaveAndOpenResponse(const std::string& text) {
    const std::string path = platform::tempFolder() + kResponseFileName;
    // Written through a sibling and a rename: a link planted under this name is replaced, never
    // followed.
    if (!platform::writeFileAtomic(path, asSavedLines(text))) {
        Trace("CANNOT SAVE TEMP FILE", kLoginTraceWarning, false);
        return;
    }
    try {
        if (!ShellRef().OpenDocument(path)) throw std::runtime_error("cannot open " + path);
    } catch (const std::exception&) {
        Trace("  CANNOT SHOW FILE.", kLoginTraceError);
    }
}

void TKestruneStart::HandleHttpError(TKestruneCustomHTTP* /*Sender*/, int code, const std::string& /*text*/) {
    Trace("HTTP (" + std::to_string(loader_ ? loader_->ProcessID() : 0) + "): SERVER ERROR-CODE " +
              std::to_string(code),
          kLoginTraceError);
    if (loader_ && loader_->TimeOut() < kMaxTimeOut) {
        loader_->SetTimeOut(loader_->TimeOut() + kTimeOutStep);
        Trace("INCREASE TIMEOUT: " + std::to_string(loader_->TimeOut()) + " sek.", kLoginTraceNote);
    }
    ++RetryCount;
    if (RetryCount < kMaxRetries && Store().ReadBool(std::string(opt::AUTOREPEATLOGIN.name), false)) {
        Trace("RETRY LOGIN: " + std::to_string(RetryCount), kLoginTraceNote);
        host_.PostMainMessage(KA_MSG_RETRYLOGIN, RetryCount, 0);
        return;
    }
    const std::string text = Lang("MAIN_ERR_SERVER_CONNECT");
    if (OnHint) OnHint("AUTH", text);
    TModalResult r = Dialogs ? Dialogs->MessageDlg(text, TMsgDlgType::mtError, TMsgDlgButtons::mbOK)
                             : MessageDlg(text, TMsgDlgType::mtError, TMsgDlgButtons::mbOK);
    if (r == TModalResult::mrOk) host_.PostMainMessage(KA_MSG_SHOWFORM, 0, 0);
    SetTrayStatus("", -1);
}

// ================================================================ jobs

void TKestruneStart::ExecuteJob(TCmdProcessor* /*Sender*/, const std::string& sCmd, const std::string& sParams,
                                bool& bStop) {
    const int info = static_cast<int>(TMsgDlgType::mtInformation);
    if (sCmd == "ERROR") {
        ErrorSeen = true;
        Trace("ERROR: " + sParams, kLoginTraceError);
        host_.PostMainMessage(KA_MSG_SHOWFORM, 0, 1);
    } else if (sCmd == "ICON_VALUE") {
        if (OnIconValue) OnIconValue(sParams);
    } else if (sCmd == "SID") {
        Trace("SESSION FOUND: " + sParams, kLoginTracePlain, false);
    } else if (sCmd == "BROWSE") {
        OpenBrowser(sParams);
    } else if (sCmd == "UPDATE") {
        if (OnUpdate) OnUpdate(this);
        bStop = true;
    } else if (sCmd == "SWITCH") {
        SwitchId(sParams);
    } else if (sCmd == "PASSWIZ") {
        ForgetLogin();
    } else if (sCmd == "CYTRIX") {
        CitrixFile(sParams);
    } else if (sCmd == "SWITCHEXE") {
        SwitchCustomer(sParams);
    } else if (sCmd == "SWITCHREG") {
        // nothing to do
    } else if (sCmd == "SWITCHUSER") {
        SwitchUserInfo(sParams);
    } else if (sCmd == "ZAEHLER") {
        try {
            Counter = sParams;
        } catch (const std::exception& e) {
            Trace("CANNOT SAVE COUNTER:", kLoginTraceError, false);
            Trace(e.what(), kLoginTraceError);
            ShowMessage("ERR-000005:\r\n" + Lang("ERR_CANNOT_SAVE_OPTIONS"), info);
            bStop = true;
        }
    } else if (sCmd == "SYSHASHDONE") {
        SysInfoOverride = kSysHashDonePlaceholder;
    } else if (sCmd == "GATEOPEN") {
        KeepOldId();
    } else if (sCmd == "ILLEGAL" || sCmd == "ILLEGAL SENDER") {
        ShowMessage("ERR-000004:\r\n" + Lang("START_MSG_AUTHERROR"), info);
    } else if (sCmd == "MSG") {
        host_.SendMainMessage(KA_MSG_SHOWFORM, 0, 0);
        std::string text = sParams;
        if (text.rfind("CONST:", 0) == 0) text = Lang(text.substr(6));
        ShowMessage(text, info);
    } else if (sCmd == "HINT") {
        const size_t bar = sParams.find('|');
        if (OnHint) {
            if (bar == std::string::npos)
                OnHint("", sParams);
            else
                OnHint(sParams.substr(0, bar), sParams.substr(bar + 1));
        }
    } else if (sCmd == "WARNING") {
        Trace(sParams, kLoginTraceWarning);
    } else if (sCmd == "URL_AUTH") {
        SwitchBaseUrl(sParams);
        try {
            Authenticate();
        } catch (const std::exception&) {
            Trace("CHANGE URL_AUTH AND AUTH FAILED", kLoginTraceError);
        }
    } else if (sCmd == "URL_AUTH_CHANGE") {
        SwitchBaseUrl(sParams);
    } else if (sCmd == "TRACE") {
        Trace(sParams);
    } else {
        Trace("TASK: " + sCmd + " " + sParams);
    }
}

void TKestruneStart::SwitchBaseUrl(const std::string& url) {
    Trace("SWITCH AUTH");
    try {
        // The server may move the login elsewhere, but only to another web address.
        if (!IsWebAddress(url)) throw std::runtime_error("not a web address: \"" + url + "\"");
        Store().WriteString(std::string(opt::URL.name), url);
        // Requests are built as base URL + page, so the base always ends with "/".
        host_.SetBaseUrl(url.back() == '/' ? url : url + "/");
        Trace("  SWITCHED TO: " + url);
    } catch (const std::exception& e) {
        Trace(std::string("  FAILED: ") + e.what(), kLoginTraceError);
    }
}

// ================================================================ identity

void TKestruneStart::SwitchId(const std::string& arguments) {
    if (arguments.empty()) return;
    Trace("SWITCHING ID");
    try {
        const std::vector<std::string> tokens = SplitTokens(arguments);
        if (!tokens.empty()) Store().WriteString(std::string(opt::BID.name), tokens[0]);
        if (tokens.size() > 1) Store().WriteString(std::string(opt::ANWENDER.name), decodeServerText(tokens[1]));
        ReloadIdentity();
    } catch (const std::exception& e) {
        Trace(std::string("  FAILED: ") + e.what(), kLoginTraceError);
    }
}

void TKestruneStart::SwitchCustomer(const std::string& arguments) {
    if (arguments.empty()) return;
    Trace("SWITCHING IDENTIFICATION");
    try {
        const std::vector<std::string> tokens = SplitTokens(arguments);
        if (tokens.size() < 2) throw std::out_of_range("List index out of bounds (1)");
        const std::string decoded = decodeServerText(tokens[1]);
        const size_t comma = decoded.find(',');
        const std::string number = Trim(decoded.substr(0, comma));
        std::string name;
        if (comma != std::string::npos) {
            const size_t next = decoded.find(',', comma + 1);
            name = Trim(decoded.substr(comma + 1, next == std::string::npos ? std::string::npos : next - comma - 1));
        }
        if (TKestruneUserDataStorage* prefs = host_.NetworkPrefs()) {
            if (!prefs->ValueExists("s_CUSTOMER_NUMBER")) prefs->WriteString("CUSTOMER_NUMBER", number);
            if (!prefs->ValueExists("s_CUSTOMER_NAME")) prefs->WriteString("CUSTOMER_NAME", name);
        }
        Store().WriteString(std::string(opt::CUSTOMER_NUMBER.name), number);
        Store().WriteString(std::string(opt::CUSTOMER_NAME.name), name);
        ReloadIdentity();
    } catch (const std::exception& e) {
        Trace(std::string("  FAILED: ") + e.what(), kLoginTraceError);
    }
}

void TKestruneStart::SwitchUserInfo(const std::string& text) {
    Store().WriteString(std::string(opt::USERINFO.name), text);
    host_.PostMainMessage(KA_MSG_REFRESHCAPTION, 0, 0);
}

void TKestruneStart::ForgetLogin() {
    Customer = "-";
    UserName = "-";
    Password = "-";
}

void TKestruneStart::KeepOldId() {
    Trace("SWITCHING OLD KESTRUNE IDs");
    Store().WriteString(std::string(opt::OLD_BID.name), Store().ReadString(std::string(opt::BID.name), "-"));
}

void TKestruneStart::CitrixFile(const std::string& arguments) {
    if (arguments.empty()) return;
    const char mode = arguments[0];
    const std::string content = arguments.size() > 2 ? arguments.substr(2) : std::string();
    const std::string path = CitrixFilePath();
    const auto start = SteadyClock::now();
    auto timeLeft = [&] { return SteadyClock::now() - start < std::chrono::milliseconds(kCitrixRetryMs); };
    auto wait = [] { std::this_thread::sleep_for(std::chrono::milliseconds(kCitrixRetryWaitMs)); };

    if (mode == 'C') {
        // The server sends the whole file; its content is not interpreted, only its line
        // breaks (0xFF 'A') restored. It is written to this one fixed place only.
        std::string text = FormDecode(content);
        std::string restored;
        for (size_t i = 0; i < text.size(); ++i) {
            if (static_cast<unsigned char>(text[i]) == 0xFF && i + 1 < text.size() && text[i + 1] == 'A') {
                restored += "\r\n";
                ++i;
            } else {
                restored += text[i];
            }
        }
        const std::string data = asSavedLines(restored);
        while (timeLeft()) {
            if (platform::writeFileAtomic(path, data)) return;
            Trace("Cannot write Cytrix-File. Waiting 100 ms and retrying.", kLoginTraceWarning);
            wait();
        }
        Trace("  FAILED!", kLoginTraceError);
    } else if (mode == 'D') {
        while (timeLeft()) {
            try {
                if (::unlink(path.c_str()) != 0) {
                    if (errno == EINTR) throw std::runtime_error(std::strerror(errno));
                    Trace("Cannot delete Cytrix-File. Please delete manually: " + path, kLoginTraceError);
                }
                return;
            } catch (const std::exception&) {
                Trace("Cannot delete Cytrix-File. Waiting 100 ms and retrying.", kLoginTraceWarning);
                wait();
            }
        }
        Trace("  FAILED!", kLoginTraceError);
    }
}

// ================================================================ login dialog

bool TKestruneStart::NeedsLogin() {
    if (lowerAscii(Store().ReadString(std::string(opt::INSTALLTYPE.name), "")) != "virtual") return true;
    Trace("SHOW USER/PASS DIALOG");
    return AskLogin();
}

bool TKestruneStart::AskLogin() {
    if (Customer != "-" && UserName != "-" && Password != "-") return true;
    const std::string path = CitrixFilePath();
    if (fileExists(path)) {
        platform::IniFile ini(path);
        std::string value;
        bool found = false;
        if (ini.readString("MAIN", "CUSTOMER", value, found))
            Customer = found ? value : std::string();
        else
            ShowMessage("ERROR: Cannot read Cytrix-Options", static_cast<int>(TMsgDlgType::mtError));
    }
    if (!LoginDialog) {
        Trace("  LOGIN DIALOG NOT AVAILABLE IN THIS BUILD", kLoginTraceWarning);
        return false;
    }
    std::string customer = Customer, user, password;
    switch (LoginDialog->ShowLoginDialog(customer, user, password, Customer.empty())) {
        case TLoginDialogResult::Ok:
            Customer = customer;
            UserName = user;
            Password = password;
            return true;
        case TLoginDialogResult::NewAccount:
            UserName = "*CREATE*NEW*USER*";
            return true;
        default:
            return false;
    }
}

// ================================================================ browser

bool IsWebAddress(const std::string& address) {
    const std::string lower = lowerAscii(address);
    size_t rest = 0;
    if (lower.rfind("http://", 0) == 0)
        rest = 7;
    else if (lower.rfind("https://", 0) == 0)
        rest = 8;
    else
        return false;
    if (address.size() <= rest) return false;
    for (unsigned char c : address)
        if (c <= 0x20 || c == 0x7F) return false;
    return true;
}

std::string AddDefaultPage(const std::string& url, const std::string& page) {
    if (url.find(".html") != std::string::npos) return url;
    return url + page;  // the process-wide default page is empty
}

std::string AddQuery(const std::string& url, const std::string& params) {
    std::string out = url;
    if (out.find('?') == std::string::npos) out += '?';
    if (!params.empty()) {
        if (params[0] != '&') out += '&';
        out += params;
    }
    return out;
}

std::string ResolveLink(const std::string& base, const std::string& link) {
    const size_t schemeEnd = base.find("://");
    if (schemeEnd == std::string::npos) return link;
    size_t authorityEnd = base.find('/', schemeEnd + 3);
    if (authorityEnd == std::string::npos) authorityEnd = base.size();
    const std::string withoutQuery = base.substr(0, std::min(base.find_first_of("?#"), base.size()));
    if (link.rfind("//", 0) == 0) return base.substr(0, schemeEnd + 1) + link;
    if (!link.empty() && link[0] == '/') return base.substr(0, authorityEnd) + link;
    if (!link.empty() && link[0] == '?') return withoutQuery + link;
    const size_t lastSlash = withoutQuery.rfind('/');
    const std::string folder = lastSlash != std::string::npos && lastSlash >= authorityEnd
                                   ? withoutQuery.substr(0, lastSlash + 1)
                                   : withoutQuery.substr(0, authorityEnd) + "/";
    return folder + link;
}

TBrowserCommand BuildBrowserCommand(const std::string& command, const std::string& params, const std::string& address) {
    TBrowserCommand bc;
    std::string argText;
    const size_t p = upperAscii(command).find(".EXE");
    if (p != std::string::npos) {
        bc.Program = command.substr(0, p) + ".exe";
        argText = command.substr(p + 4);
        if (!bc.Program.empty() && bc.Program[0] == '"') bc.Program.erase(0, 1);
        if (!argText.empty() && argText[0] == '"') argText.erase(0, 1);
    } else {
        const std::string cmd = Trim(command);
        if (fileExists(cmd)) {
            // The whole command names the program (a path that may hold blanks).
            bc.Program = cmd;
        } else if (!cmd.empty() && cmd[0] == '"') {
            const size_t close = cmd.find('"', 1);
            bc.Program = cmd.substr(1, close == std::string::npos ? std::string::npos : close - 1);
            if (close != std::string::npos) argText = cmd.substr(close + 1);
        } else {
            const size_t blank = cmd.find_first_of(" \t");
            bc.Program = cmd.substr(0, blank);
            if (blank != std::string::npos) argText = cmd.substr(blank + 1);
        }
        argText = Trim(argText);
    }

    const size_t ph = argText.find("%1");
    bc.Arguments = ph != std::string::npos ? argText.substr(0, ph) + address + argText.substr(ph + 2)
                                           : argText + " " + address;

    // The vector that is started: the address never passes through a command-line split.
    bc.Argv.push_back(bc.Program);
    std::vector<std::string> paramTokens = platform::splitCommandLine("x " + params);
    for (size_t i = 1; i < paramTokens.size(); ++i) bc.Argv.push_back(paramTokens[i]);
    std::vector<std::string> argTokens = platform::splitCommandLine("x " + argText);
    bool placed = false;
    for (size_t i = 1; i < argTokens.size(); ++i) {
        std::string t = argTokens[i];
        if (!placed) {
            const size_t k = t.find("%1");
            if (k != std::string::npos) {
                t = t.substr(0, k) + address + t.substr(k + 2);
                placed = true;
            }
        }
        bc.Argv.push_back(t);
    }
    if (!placed) bc.Argv.push_back(address);
    return bc;
}

void TKestruneStart::OpenBrowser(const std::string& arguments) {
    if (arguments.empty()) {
        Trace("ERROR: UNDEFINED HOST", kLoginTraceWarning);
        return;
    }
    Trace("BROWSE ");
    const std::vector<std::string> tokens = SplitTokens(arguments);
    std::string address = tokens.empty() ? std::string() : tokens[0];
    // A web address is used as given (resolving "https://host/..." as a link would carry the
    // base's port over to another host); anything else is a link below the login page.
    if (lowerAscii(address).find("http://") == std::string::npos && !IsWebAddress(address)) {
        address = ResolveLink(host_.BaseUrl() + kAuthPage, address);
    }
    Trace("  HOST: \"" + address + "\"");
    // The address comes from the server: only web addresses are handed to a browser.
    if (!IsWebAddress(address)) {
        Trace("  REFUSED: NOT A WEB ADDRESS.", kLoginTraceWarning);
        return;
    }

    TKestruneUserDataStorage& s = Store();
    if (!s.ReadBool(std::string(opt::SYSBROWSER.name), false)) {
        Trace("  USING BROWSER BY SYSTEM.");
        ShellRef().OpenUrl(address, "");
        return;
    }
    try {
        std::string command = s.ReadString(std::string(opt::CUSTOMBROWSER.name), "");
        if (!command.empty()) {
            Trace("  USING CUSTOM BROWSER.");
        } else {
            Trace("  USING BROWSER BY REG.");
            command = ShellRef().RegisteredBrowserCommand();
        }
        if (Trim(command).empty()) throw std::runtime_error("NO BORWSER DEFINED.");
        std::string params;
        try {
            params = s.ReadString(std::string(opt::BROWSERPARAMS.name), "");
        } catch (const std::exception& e) {
            Trace(std::string("CANNOT USE ADDITIONAL PARAMETERS \r\n") + e.what(), kLoginTraceError);
        }
        const TBrowserCommand bc = BuildBrowserCommand(command, params, address);
        Trace("  " + bc.Program + " " + params + " " + bc.Arguments);
        ShellRef().StartProgram(bc.Argv);
    } catch (const std::exception& e) {
        Trace(std::string("CANNOT FIND A BROWSER IN THE REGISTRY, USING SYSTEM! \r\n") + e.what(), kLoginTraceError);
        ShellRef().OpenUrl(address, "");
    }
}

void ShowHomepage(ILoginShell& shell, const TNotifyTrace& traceMessage, const TNotifyTrace& trace) {
    const std::string address = defaults::homepageUrl();
    if (trace) trace("SHOW HOMEPAGE", kLoginTracePlain, true);
    if (shell.OpenUrl(address, "opennew")) return;
    if (traceMessage) traceMessage("ERROR: CANNOT \"opennew\" " + address, kLoginTraceWarning, true);
    if (trace) trace("  CANNOT OPEN NEW BROWSER: " + address, kLoginTraceWarning, false);
    if (shell.OpenUrl(address, "")) return;
    if (traceMessage) traceMessage("ERROR: CANNOT \"start\" " + address, kLoginTraceWarning, true);
    if (trace) trace("  CANNOT OPEN URL: " + address, kLoginTraceWarning, false);
}

void ShowHelp(ILoginShell& shell, const TNotifyTrace& trace) {
    if (trace) trace("SHOW HELP", kLoginTracePlain, true);
    shell.OpenUrl(defaults::homepageUrl(), "");
}

}  // namespace ka
