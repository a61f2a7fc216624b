#include "ui/uConnectionTestLogic.h"

#include <cctype>
#include <exception>
#include <random>

#include "net/KaHTTPUrl.h"
#include "net/uKestruneCustomHttp.h"
#include "platform/EventLoop.h"
#include "settings/Defaults.h"
#include "settings/uKestruneOptions.h"
#include "settings/uKestruneUserDataStorage.h"
#include "settings/uLangPack.h"
#include "sysinfo/uKestrunePing.h"
#include "sysinfo/uSystemFunctions.h"
#include "ui/IMessageDialogs.h"

namespace ka {

namespace {

std::string upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

std::string trimmed(const std::string& s) {
    std::size_t b = 0, e = s.size();
    while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
    while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
    return s.substr(b, e - b);
}

bool contains(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

}  // namespace

std::uint8_t DynamicPageFlags(const std::string& text) {
    if (!contains(text, "[HEAD]")) return 0;
    // Read as a profile file: sections and keys without regard to case, values trimmed.
    std::uint8_t flags = 0;
    std::string section;
    std::size_t pos = 0;
    while (pos <= text.size()) {
        std::size_t end = text.find_first_of("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        const std::string line = trimmed(text.substr(pos, end - pos));
        pos = end + 1;
        if (line.empty()) continue;
        if (line.front() == '[') {
            const std::size_t close = line.find(']');
            section = upper(trimmed(line.substr(1, close == std::string::npos ? std::string::npos : close - 1)));
            continue;
        }
        if (section != "BODY") continue;
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos) continue;
        const std::string key = upper(trimmed(line.substr(0, eq)));
        const std::string value = trimmed(line.substr(eq + 1));
        if (value != "Y") continue;
        if (key == "HAS_VER_PARAM") flags |= cap::kVersionParam;
        else if (key == "HAS_URL_PARAM") flags |= cap::kUrlParam;
        else if (key == "HAS_POST_PARAM") flags |= cap::kPost;
        else if (key == "HAS_FAT_POST_PARAM") flags |= cap::kFatPost;
    }
    return flags;
}

TConnectionTest::TConnectionTest(IConnectionTestView& view, TConnectionTestDeps deps)
    : view_(view), deps_(std::move(deps)), alive_(std::make_shared<TConnectionTest*>(this)) {}

TConnectionTest::~TConnectionTest() {
    alive_.reset();  // posted calls that have not run yet do nothing now
    if (queue_) {
        queue_->Terminate();
        if (loader_) loader_->Abort();
        queue_.reset();
    }
    if (loader_) loader_->Abort();
}

void TConnectionTest::trace(const std::string& t, const std::string& type, bool block) {
    if (OnTrace) OnTrace(t, type, block);
}

std::string TConnectionTest::text(const std::string& key) const {
    return deps_.langPack ? deps_.langPack->GetText(key) : "ERR_LANG:" + key;
}

std::string TConnectionTest::baseUrl() {
    if (deps_.storage) return ReadBaseUrl(deps_.storage());
    std::string b = defaults::baseUrl();
    if (b.empty() || b.back() != '/') b += '/';
    return b;
}

std::string TConnectionTest::BuildParams() {
    std::string params;
    const std::string bid = deps_.storage ? deps_.storage().ReadString("BID", "-") : std::string("-");
    std::string enc;
    if (!bid.empty()) {
        loader_->EncodeParam(bid, enc);
        params += "&BID=" + enc;
    }
    if (!deps_.programVersion.empty()) {
        loader_->EncodeParam(deps_.programVersion, enc);
        params += "&VERSION=" + enc;
    }
    params += "&LANG=" + (deps_.langPack ? deps_.langPack->Lang() : std::string("GB"));
    const int bias = deps_.timeZoneBias ? deps_.timeZoneBias() : GetTimeZoneBias();
    const std::string state = deps_.timeZoneState ? deps_.timeZoneState() : GetTimeZoneState();
    params += "&TZ=" + std::to_string(bias) + "&DL=" + state;
    return params;
}

void TConnectionTest::StartTest(bool byUser) {
    // A running login would compete for the connection.
    if (deps_.host) deps_.host->SendMainMessage(prefmsg::kStopLogin);
    retryCount_ = byUser ? 0 : retryCount_ + 1;

    if (!loader_) {
        loader_ = deps_.makeLoader();
        loader_->SetWaitForAnswer(true);
        loader_->SetTimeOut(deps_.timeOut);
        loader_->OnTrace = [this](const std::string& t, const std::string& type, bool block) { trace(t, type, block); };
        loader_->OnErrorReceived = [this](TKestruneCustomHTTP* s, int code, const std::string& t) { ErrorReceived(s, code, t); };
        loader_->OnTextReceived = [this](TKestruneCustomHTTP* s, const std::string& t) { TextReceived(s, t); };
    }
    if (!queue_) {
        queue_ = deps_.makeQueue();
        const int generation = ++queueGeneration_;
        queue_->SetLoader(loader_.get());
        EventLoop* loop = deps_.loop;
        std::weak_ptr<TConnectionTest*> alive = alive_;
        // Raised on the queue's thread for 1 and 4: nothing here but the hand-over.
        queue_->SetOnStatus([loop, alive, generation](int status, const std::string& url, int) {
            if (status != 1 && status != 4) return;
            loop->post([alive, generation, status, url] {
                auto self = alive.lock();
                if (!self || (*self)->queueGeneration_ != generation || !(*self)->queue_) return;
                (*self)->QueueStatus(status, url);
            });
        });
    }

    trace("CHECKING CONNECTION", kTracePlain, true);
    try {
        ConfigureLoader(*loader_, view_.NetFields(), deps_.setUseIE);
        flags_ = 0;
    } catch (const std::exception&) {
        trace("PROXY CONFIG FAILED", kTraceError, true);
        queue_.reset();
        MessageDlg(text("ERR_SERVER_CONNECTION_INPUT"), TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
        return;
    }
    DumpConfig();
    loader_->SetUserAgent(deps_.userAgent);

    const std::string params = BuildParams();
    std::string large(kLargeBodySize, 'A');
    {
        std::random_device rd;
        std::mt19937 gen(rd());
        std::uniform_int_distribution<int> letter('A', 'Y');
        for (char& c : large) c = static_cast<char>(letter(gen));
    }
    const std::string b = baseUrl();
    queue_->Add(b, "");
    queue_->Add(b + "update/setupCheck.html", "");
    queue_->Add(b + "update/setupCheck.cfm" + "?version=Test&" + params, "p=Test");
    queue_->Add(b + "update/setupCheck.cfm" + "?version=Test2&" + params, large);

    view_.SetProgressMax(queue_->Count() * loader_->TimeOut());
    view_.EnableControls(false);
    try {
        queue_->Start();
    } catch (...) {
        view_.EnableControls(true);
        queue_.reset();
        throw;
    }
    RouteTrace();
}

void TConnectionTest::AbortTest() {
    if (!queue_ || !loader_ || !loader_->IsBusy()) return;
    loader_->Abort();
    queue_->Terminate();
    queue_.reset();
    view_.EnableControls(true);
    trace("CONNECTION TEST ABORTED BY USER.", kTraceNote, false);
}

void TConnectionTest::QueueStatus(int status, const std::string& url) {
    if (status == 1) {
        trace("CHECKING CONNECTION", kTracePlain, true);
        trace("  URL: " + url, kTracePlain, true);
        view_.EnableControls(false);
    } else if (status == 4) {
        view_.EnableControls(true);
        DumpConfig();
        Report();
        const bool good = (flags_ & cap::kDynamic) && (flags_ & (cap::kPost | cap::kFatPost));
        postResult(good ? 0 : 1, good ? 0 : retryCount_);
        if (loader_) loader_->Abort();
        // The queue's thread is ending; dropping it waits for that end.
        queue_.reset();
    }
}

void TConnectionTest::postResult(int result, int retry) {
    std::weak_ptr<TConnectionTest*> alive = alive_;
    deps_.loop->post([alive, result, retry] {
        auto self = alive.lock();
        if (!self) return;
        TConnectionTest* t = *self;
        if (t->OnResult)
            t->OnResult(result, retry);
        else
            t->HandleResult(result, retry);
    });
}

void TConnectionTest::TextReceived(TKestruneCustomHTTP* sender, const std::string& t) {
    const std::string url = sender ? sender->CurrentUrl : (loader_ ? loader_->CurrentUrl : std::string());
    if (!contains(url, ".cfm")) {
        if (contains(t, "Velmora ZANDREL") || contains(t, "KA Login")) {
            trace("SERVER OK", kTracePlain, true);
            flags_ |= cap::kReached;
        } else if (!contains(t, "<ping>OK</ping>")) {
            trace("SERVER RESPONSE WRONG\r\n" + t, kTraceWarning, true);
        } else {
            trace("SERVER OK", kTracePlain, true);
            flags_ |= cap::kStatic | cap::kReached;
        }
    } else {
        trace("SERVER OK", kTracePlain, true);
        flags_ |= cap::kDynamic | cap::kReached;
        flags_ |= DynamicPageFlags(t);
    }
}

void TConnectionTest::ErrorReceived(TKestruneCustomHTTP*, int code, const std::string& t) {
    if (code > 0) trace("SERVER RESPONSE ERROR-CODE: " + std::to_string(code) + "\r\n" + t, kTraceError, true);
}

void TConnectionTest::DumpConfig() {
    if (!loader_) return;
    trace("HTTP (" + std::to_string(loader_->ProcessID()) + "): NET ACCESS CONFIGURATION", kTracePlain, false);
    if (deps_.usesIE && deps_.usesIE(*loader_)) {
        trace("  USING IE-ENGINE.", kTracePlain, false);
    } else if (loader_->Proxy) {
        trace("  HOST: " + loader_->ProxyHost() + ":" + std::to_string(loader_->ProxyPort()), kTracePlain, false);
        if (!loader_->ProxyUser().empty()) trace("  USER: *****", kTracePlain, false);
        if (!loader_->ProxyPass().empty()) trace("  PASS: *****", kTracePlain, false);
    } else {
        trace("  DIRECT", kTracePlain, false);
    }
}

void TConnectionTest::Report() {
    static const struct {
        const char* label;
        std::uint8_t flag;
    } rows[] = {
        {"  VELMORA     REACHED:  ", cap::kReached},  {"  HTML        RECEIVED: ", cap::kStatic},
        {"  CFM         RECEIVED: ", cap::kDynamic},  {"    GET       RECEIVED: ", cap::kUrlParam},
        {"    PARAMS    RECEIVED: ", cap::kVersionParam}, {"    POST      RECEIVED: ", cap::kPost},
        {"      FATDATA RECEIVED: ", cap::kFatPost},
    };
    std::string lines;
    for (const auto& r : rows) lines += std::string(r.label) + ((flags_ & r.flag) ? "Yes" : "No") + "\r\n";
    lines.resize(lines.size() - 2);
    trace("HTTP CAPABILITIES:\r\n" + lines, kTracePlain, true);
    if (!(flags_ & cap::kDynamic)) trace("CANNOT HANDLE DYNAMIC HTML-FILES!", kTraceWarning, true);
    if (!(flags_ & cap::kPost))
        trace("CANNOT POST DATA! THE CONNECTION DISALLOWS SENDING DATA BY POST COMMAND!", kTraceWarning, true);
}

void TConnectionTest::HandleResult(int result, int) {
    IPrefsHost* host = deps_.host;
    if (result == 0) {
        const std::string msg = text("TEST_CONNECT_OK") + "\n" + text("MSG_START_APP_NOW");
        if (MessageDlg(msg, TMsgDlgType::mtConfirmation, TMsgDlgButtons::mbOKCancel) == TModalResult::mrOk) {
            view_.PressSave();
            if (host) {
                host->PostMainMessage(prefmsg::kShow, prefmsg::kPageStart, 1);
                host->PostMainMessage(prefmsg::kStartApp);
            }
        }
        return;
    }
    if (result != 1 && result != 2) return;
    if (!view_.Editing()) {
        MessageDlg(text("ERR_SERVER_CONNECT"), TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
        if (host) host->PostMainMessage(prefmsg::kShow, prefmsg::kPageTrace, 0);
    } else if (result == 1) {
        const std::string msg = text("ERR_SERVER_CONNECT") + "\n" + text("MAIN_WIZ_FIND_NET_CONF");
        if (MessageDlg(msg, TMsgDlgType::mtError, TMsgDlgButtons::mbYesNo) == TModalResult::mrYes && host) {
            host->PostMainMessage(prefmsg::kShow, prefmsg::kPagePrefs, 1);
            host->PostMainMessage(prefmsg::kFindConnection);
        }
    } else {
        MessageDlg(text("ERR_SERVER_CONNECT"), TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
    }
}

void TConnectionTest::RouteTrace() {
    trace("Tracing route:", kTracePlain, false);
    try {
        std::unique_ptr<TKestruneTraceroute> tracer =
            deps_.makeTracer ? deps_.makeTracer() : std::make_unique<TKestruneTraceroute>();
        view_.SetTraceRouteEnabled(false);
        std::string result;
        try {
            tracer->TraceAll(ParseUrl(baseUrl() + "index.cfm").Host, result);
        } catch (...) {
            view_.SetTraceRouteEnabled(true);
            throw;
        }
        view_.SetTraceRouteEnabled(true);
        const std::string route = FormatRouteHops(tracer->Hops);
        tracer.reset();
        trace("Route: " + route, kTraceNote, true);
        if (!trimmed(route).empty()) {
            if (deps_.host) deps_.host->SendMainMessage(prefmsg::kShow, prefmsg::kPageTrace, 0);
        } else {
            MessageDlg("No route traced.", TMsgDlgType::mtInformation, TMsgDlgButtons::mbOK);
        }
    } catch (const std::exception& e) {
        trace("TraceRoute terminated:\r\n" + std::string(e.what()), kTraceError, true);
        MessageDlg("Tracing route terminated.", TMsgDlgType::mtWarning, TMsgDlgButtons::mbOK);
    }
}

}  // namespace ka
