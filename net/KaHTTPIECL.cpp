#include "net/KaHTTPIECL.h"

#include <curl/curl.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdlib>
#include <mutex>
#include <stdexcept>

#include "net/KaHTTPBody.h"
#include "net/KaHTTPTools.h"

namespace ka {

namespace {

// Progress is posted to the loop thread at most this often (bytes or time, whichever first).
constexpr std::int64_t kProgressBytes = 64 * 1024;
constexpr auto kProgressPause = std::chrono::milliseconds(200);

std::once_flag g_curlInit;

void curlGlobalInit() {
    std::call_once(g_curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string logonName() {
    struct passwd pw {};
    struct passwd* res = nullptr;
    char buf[4096];
    if (getpwuid_r(geteuid(), &pw, buf, sizeof buf, &res) == 0 && res && res->pw_name)
        return std::string(res->pw_name).substr(0, 256);
    if (const char* u = std::getenv("USER")) return std::string(u).substr(0, 256);
    return {};
}

bool startsWithNoCase(const std::string& text, const char* prefix) {
    std::string_view p(prefix);
    return text.size() >= p.size() && FindText(p, text.data(), p.size()) == 0;
}

// A header line as it may appear in the trace: credentials are replaced.
std::string traceable(const std::string& line) {
    for (const char* name : {"Authorization:", "Proxy-Authorization:"})
        if (startsWithNoCase(line, name)) return std::string(name) + " *****";
    return line;
}

}  // namespace

// One transfer on the worker thread. The loop thread owns the object; the worker reads the
// inputs, fills the outputs and posts its results; `cancel` and the multi handle's wake-up end
// it early.
struct TIeHttpClient::Job {
    // inputs
    std::string url;
    std::string method;
    std::string body;
    bool hasBody = false;
    std::vector<std::string> headers;
    bool useProxy = false;
    std::string proxy;  // host:port
    std::string proxyUser, proxyPass;
    // control
    std::atomic<bool> cancel{false};
    CURLM* multi = nullptr;
    std::thread thread;
    // worker state
    std::string raw;  // header lines of the answer being read
    bool headerPosted = false;
    std::string received;
    std::int64_t contentLength = -1;
    std::size_t bodyPos = 0;
    std::int64_t lastPosted = 0;
    std::chrono::steady_clock::time_point lastPostTime{};
    bool sentPosted = false;
    // where results go
    EventLoop* loop = nullptr;
    std::weak_ptr<bool> alive;
    TIeHttpClient* owner = nullptr;
    std::uint64_t id = 0;

    template <class F>
    void post(F fn) {
        std::weak_ptr<bool> a = alive;
        loop->post([a, fn = std::move(fn)]() mutable {
            auto p = a.lock();
            if (p && *p) fn();
        });
    }
    // ---- libcurl callbacks (worker thread) ----
    static size_t readCb(char* buf, size_t size, size_t n, void* ud) {
        auto* j = static_cast<Job*>(ud);
        if (j->cancel) return CURL_READFUNC_ABORT;
        std::size_t k = std::min(size * n, kPieceSize);
        k = std::min(k, j->body.size() - j->bodyPos);
        std::memcpy(buf, j->body.data() + j->bodyPos, k);
        j->bodyPos += k;
        return k;
    }
    static int seekCb(void* ud, curl_off_t offset, int origin) {
        auto* j = static_cast<Job*>(ud);
        if (origin != SEEK_SET || offset < 0 || static_cast<std::size_t>(offset) > j->body.size())
            return CURL_SEEKFUNC_CANTSEEK;
        j->bodyPos = static_cast<std::size_t>(offset);
        return CURL_SEEKFUNC_OK;
    }
    static size_t headerCb(char* p, size_t size, size_t n, void* ud) {
        auto* j = static_cast<Job*>(ud);
        std::string line(p, size * n);
        if (line.rfind("HTTP/", 0) == 0) j->raw.clear();  // a new answer (after 100 or a challenge)
        j->raw += line;
        return size * n;
    }
    static size_t writeCb(char* p, size_t size, size_t n, void* ud) {
        auto* j = static_cast<Job*>(ud);
        if (j->cancel) return 0;
        TIeHttpClient* owner = j->owner;
        const std::uint64_t id = j->id;
        if (!j->headerPosted) {
            j->headerPosted = true;
            j->post([owner, id, raw = j->raw] { owner->onHeader(id, raw); });
        }
        j->received.append(p, size * n);
        auto now = std::chrono::steady_clock::now();
        auto got = static_cast<std::int64_t>(j->received.size());
        if (got - j->lastPosted >= kProgressBytes || now - j->lastPostTime >= kProgressPause) {
            j->lastPosted = got;
            j->lastPostTime = now;
            j->post([owner, id, got] { owner->onProgress(id, got, 0, false); });
        }
        return size * n;
    }
    static int progressCb(void* ud, curl_off_t, curl_off_t, curl_off_t ultotal, curl_off_t ulnow) {
        auto* j = static_cast<Job*>(ud);
        if (j->cancel) return 1;
        if (!j->hasBody || j->sentPosted || ulnow <= j->lastPosted || !j->received.empty()) return 0;
        TIeHttpClient* owner = j->owner;
        const std::uint64_t id = j->id;
        j->lastPosted = ulnow;
        const std::int64_t now = ulnow, total = ultotal;
        j->post([owner, id, now, total] { owner->onProgress(id, now, total, true); });
        if (ultotal > 0 && ulnow >= ultotal) {
            j->sentPosted = true;
            j->lastPosted = 0;
            j->post([owner, id] { owner->onSent(id); });
        }
        return 0;
    }
};

TIeHttpClient::TIeHttpClient(EventLoop& loop) : loop_(loop) { curlGlobalInit(); }

TIeHttpClient::~TIeHttpClient() {
    try {
        Close();
    } catch (...) {
    }
    *alive_ = false;
}

void TIeHttpClient::trace(const std::string& text, int level) {
    try {
        if (OnTrace) OnTrace(this, text, level);
    } catch (...) {
    }
}

std::string TIeHttpClient::ErrorText(int code) {
    return "No:" + std::to_string(code) + " / Message:" + curl_easy_strerror(static_cast<CURLcode>(code));
}

// ---------------------------------------------------------------- preparing

void TIeHttpClient::splitUrl(const std::string& Url) {
    host_.clear();
    target_.clear();
    scheme_ = "http";
    port_ = 80;
    if (Url.empty()) return;
    std::string rest = Url;
    if (startsWithNoCase(rest, "https://")) {
        scheme_ = "https";
        port_ = 443;
        rest.erase(0, 8);
    } else if (startsWithNoCase(rest, "http://")) {
        rest.erase(0, 7);
    }
    std::size_t slash = rest.find('/');
    std::string hostPart = slash == std::string::npos ? rest : rest.substr(0, slash);
    target_ = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
    if (auto c = hostPart.find(':'); c != std::string::npos) {
        std::int64_t p = ExtractInt(hostPart.substr(c + 1));
        if (p > 0 && p < 65536) port_ = static_cast<int>(p);
        hostPart.resize(c);
    }
    host_ = hostPart;
}

void TIeHttpClient::SetCmdGet(const std::string& Url) {
    retry407_ = false;
    splitUrl(Url);
    fileName_ = target_.substr(0, target_.find('?'));
    method_ = "GET";
    body_.clear();
    hasBody_ = false;
}

void TIeHttpClient::SetCmdPost(const std::string& Url, const std::string& Referer, const std::string& Data,
                               const std::string& Type) {
    retry407_ = false;
    fileName_ = "PostAnswer.html";
    splitUrl(Url);
    method_ = "POST";
    ReqHeader.Anfrage.Referer = Referer;
    std::string type = HeaderNameUpper(Trim(Type));
    postType_ = type.empty() ? "TXT" : type;
    hasBody_ = true;
    if (postType_ == "MULTIPART") {
        body_.clear();
        boundary_.clear();
    } else if (postType_ == "TXT") {
        if (!Data.empty()) body_ = Data;
    } else {
        body_ = Data;  // the name of the file, read when the request is sent
    }
}

void TIeHttpClient::SetTarget(const std::string& Url) {
    std::string keepFile = fileName_;
    splitUrl(Url);
    fileName_ = keepFile;
}

// ---------------------------------------------------------------- session

void TIeHttpClient::setProxyCredentials() {
    std::string user = ProxyUser;
    if (Trim(user).empty()) user = logonName();
    if (Trim(user).empty() || ProxyPass.empty()) return;
    trace("Proxyuser und Passwort für Internetexplorer wurden gesetzt.", 16);
}

void TIeHttpClient::Connect() {
    if (OnBeforeConnect) OnBeforeConnect(this);
    if (UseProxy) {
        trace("Konfigurierte Proxyeinstellung werden genommen", 16);
        sessionProxy_ = true;
        setProxyCredentials();
    } else {
        trace("Internetexplorer Proxyeinstellung werden genommen", 16);
        sessionProxy_ = false;
    }
    sessionOpen_ = true;
    if (OnConnected) OnConnected(this, 0);
}

void TIeHttpClient::finishJob() {
    if (!job_) return;
    auto job = job_;
    job_.reset();
    job->cancel = true;
    if (job->multi) curl_multi_wakeup(job->multi);
    if (job->thread.joinable()) job->thread.join();
    if (job->multi) curl_multi_cleanup(job->multi);
    job->multi = nullptr;
}

void TIeHttpClient::Close() {
    ++jobId_;  // what the old transfer still posts is dropped
    finishJob();
    sessionOpen_ = false;
}

unsigned TIeHttpClient::ConnectedState() {
    unsigned flags = 0;
    struct ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) {
        trace("Fehler beim Aufruf von pInternetGetConnectedState", 1);
        return 0;
    }
    for (auto* i = list; i; i = i->ifa_next) {
        if (!i->ifa_addr || !(i->ifa_flags & IFF_UP) || (i->ifa_flags & IFF_LOOPBACK)) continue;
        flags |= 2;
    }
    freeifaddrs(list);
    for (const char* name : {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"}) {
        const char* v = std::getenv(name);
        if (v && *v) flags |= 4;
    }
    if (flags & 2) trace("(2)Lokales System benutzt ein lokales Netzwerk, um in das Internet zu kommen", 2);
    if (flags & 4) trace("(4)Lokales System verwendet ein proxy server, um ins Internet zu kommen", 2);
    return flags;
}

// ---------------------------------------------------------------- the request

std::vector<std::string> TIeHttpClient::HeaderLines() const {
    std::vector<std::string> out;
    auto add = [&](const char* name, const std::string& value, const char* def) {
        if (!value.empty())
            out.push_back(std::string(name) + ": " + value);
        else if (def)
            out.push_back(std::string(name) + ": " + def);
    };
    auto date = [&](const char* name, TDateTime v) {
        if (v != 0) out.push_back(std::string(name) + ": " + FormatHttpDate(822, v));
    };
    const auto& g = ReqHeader.General;
    const auto& a = ReqHeader.Anfrage;
    const auto& n = ReqHeader.Nutz;
    add("cache-Control", g.Cache_Control, "no-cache, no-store, no-transform");
    add("Connection", g.Connection, "close");
    date("Date", g.Date);
    add("Pragma", g.Pragma, "no-cache");
    add("Transfer-Encoding", g.Transfer_Encoding, nullptr);
    add("Upgrade", g.Upgrade, nullptr);
    add("Via", g.Via, nullptr);
    add("Accept", a.Accept, "*/*");
    add("Accept-Charset", a.Accept_Charset, nullptr);
    add("Accept-Encoding", a.Accept_Encoding, "*");
    add("Accept-Language", a.Accept_Language, nullptr);
    add("Authorization", a.Authorization, nullptr);
    add("Cookie", a.Cookie, nullptr);
    add("From", a.From, nullptr);
    add("Host", a.Host, nullptr);
    date("If-Modified-Since", a.If_Modified_Since);
    add("If-Match", a.If_Match, nullptr);
    add("If-None-Match", a.If_None_Match, nullptr);
    add("If-Range", a.If_Range, nullptr);
    date("If-Unmodified-Since", a.If_Unmodified_Since);
    add("Max-Forwards", a.Max_Forwards, nullptr);
    add("Range", a.Range, nullptr);
    add("Referer", a.Referer, nullptr);
    add("User-Agent", a.User_Agent, kAgentName);
    if (retry407_) out.push_back("Proxy-Connection: Keep-Alive");
    if (hasBody_) {
        std::string type = "text/plain";
        if (postType_ == "TXT")
            type = "application/x-www-form-urlencoded";
        else if (postType_ == "MULTIPART")
            type = "multipart/form-data; boundary=" + boundary_;
        else if (postType_ == "FILE") {
            std::string ext = body_.substr(body_.find_last_of('.') == std::string::npos ? body_.size()
                                                                                       : body_.find_last_of('.') + 1);
            type = HeaderNameUpper(Trim(ext)) == "TDF" ? "application/octet-stream" : GetContentType(body_);
        }
        out.push_back("Content-Type: " + type);
        out.push_back("Content-Length: " + std::to_string(fileSize_.load()));
        add("Content-Encoding", n.Content_Encoding, nullptr);
        add("Content-Language", n.Content_Language, nullptr);
        TDateTime lm = Now();
        if (postType_ == "FILE") {
            struct stat st {};
            if (::stat(body_.c_str(), &st) == 0) lm = FileTimeToDateTime(st.st_mtime);
        }
        out.push_back("Last-Modified: " + FormatHttpDate(822, lm));
        add("Content-Location", n.Content_Location, nullptr);
        add("Content-Range", n.Content_Range, nullptr);
        add("Expires", n.Expires, nullptr);
    }
    return out;
}

void TIeHttpClient::SendRequest() {
    if (job_) {
        trace("TIeHttpClient.SendRequest: eine Anfrage läuft noch, neue Anfrage abgewiesen", 1);
        return;
    }
    retry407_ = false;
    startJob();
}

void TIeHttpClient::startJob() {
    if (!sessionOpen_) Connect();
    trace(method_ + " " + scheme_ + "://" + host_ + "/" + target_, 32);

    auto job = std::make_shared<Job>();
    job->method = method_;
    std::string hostPort = host_;
    if (!((scheme_ == "http" && port_ == 80) || (scheme_ == "https" && port_ == 443)))
        hostPort += ":" + std::to_string(port_);
    job->url = scheme_ + "://" + hostPort + "/" + target_;
    job->hasBody = hasBody_;
    fileSize_ = 0;
    byteCount_ = 0;
    if (hasBody_) {
        if (postType_ == "MULTIPART") {
            if (boundary_.empty()) boundary_ = MultipartBoundary(Now());
            job->body.clear();
        } else if (postType_ == "TXT") {
            job->body = body_;
        } else {
            auto file = FileStream::open(body_, FileStream::Mode::Read);
            if (!file) throw std::runtime_error("TIeHttpClient.postOrPutRequestEx : File " + body_ + " existiert nicht!");
            job->body = StreamToString(*file);
        }
        trace("TIeHttpClient.postOrPutRequestEx: FileSize=" + std::to_string(job->body.size()), 16);
        fileSize_ = static_cast<std::int64_t>(job->body.size());
        if (OnChange) OnChange(this);
    }
    job->headers = HeaderLines();
    for (const auto& line : job->headers) trace(traceable(line), 32);
    if (sessionProxy_) {
        job->useProxy = true;
        job->proxy = ProxyHost + ":" + std::to_string(ProxyPort == 0 ? 80 : ProxyPort);
        std::string user = Trim(ProxyUser).empty() ? logonName() : ProxyUser;
        if (!Trim(user).empty() && !ProxyPass.empty()) {
            job->proxyUser = user;
            job->proxyPass = ProxyPass;
        }
    }
    job->loop = &loop_;
    job->alive = alive_;
    job->owner = this;
    job->id = ++jobId_;
    headerRaised_ = false;
    job->multi = curl_multi_init();
    if (!job->multi) throw std::runtime_error("class TIeHttpClient Win-function HttpOpenRequest: curl_multi_init");
    job_ = job;

    job->thread = std::thread([job] {
        CURL* e = curl_easy_init();
        char errbuf[CURL_ERROR_SIZE] = {0};
        struct curl_slist* list = nullptr;
        for (const auto& h : job->headers) list = curl_slist_append(list, h.c_str());
        list = curl_slist_append(list, "Expect:");  // no 100-continue round trip
        curl_easy_setopt(e, CURLOPT_URL, job->url.c_str());
        curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(e, CURLOPT_ERRORBUFFER, errbuf);
        curl_easy_setopt(e, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, list);
        curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");  // decode what the server compressed
        curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 0L);   // the HTTP client follows redirects
        curl_easy_setopt(e, CURLOPT_FRESH_CONNECT, 1L);
        curl_easy_setopt(e, CURLOPT_FORBID_REUSE, 1L);
        curl_easy_setopt(e, CURLOPT_PROXYAUTH, static_cast<long>(CURLAUTH_ANY));
        if (job->useProxy) {
            curl_easy_setopt(e, CURLOPT_PROXY, job->proxy.c_str());
            curl_easy_setopt(e, CURLOPT_NOPROXY, "");  // the configured proxy serves every host
            if (!job->proxyUser.empty()) {
                curl_easy_setopt(e, CURLOPT_PROXYUSERNAME, job->proxyUser.c_str());
                curl_easy_setopt(e, CURLOPT_PROXYPASSWORD, job->proxyPass.c_str());
            }
        }
        if (job->method == "POST") {
            curl_easy_setopt(e, CURLOPT_POST, 1L);
            curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(job->body.size()));
            curl_easy_setopt(e, CURLOPT_READDATA, job.get());
            curl_easy_setopt(e, CURLOPT_READFUNCTION, &Job::readCb);
            curl_easy_setopt(e, CURLOPT_SEEKDATA, job.get());
            curl_easy_setopt(e, CURLOPT_SEEKFUNCTION, &Job::seekCb);
        }
        curl_easy_setopt(e, CURLOPT_HEADERDATA, job.get());
        curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &Job::headerCb);
        curl_easy_setopt(e, CURLOPT_WRITEDATA, job.get());
        curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &Job::writeCb);
        curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(e, CURLOPT_XFERINFODATA, job.get());
        curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, &Job::progressCb);

        curl_multi_add_handle(job->multi, e);
        int running = 1;
        while (!job->cancel) {
            CURLMcode mc = curl_multi_perform(job->multi, &running);
            if (mc != CURLM_OK || running == 0) break;
            curl_multi_poll(job->multi, nullptr, 0, 1000, nullptr);
        }
        CURLcode result = CURLE_OK;
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(job->multi, &left))
            if (msg->msg == CURLMSG_DONE) result = msg->data.result;
        if (job->cancel && running) result = CURLE_ABORTED_BY_CALLBACK;
        long status = 0;
        curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
        curl_multi_remove_handle(job->multi, e);
        curl_easy_cleanup(e);
        curl_slist_free_all(list);
        if (job->cancel) return;
        if (job->hasBody && !job->sentPosted && result == CURLE_OK) {
            TIeHttpClient* owner = job->owner;
            std::uint64_t id = job->id;
            job->sentPosted = true;
            job->post([owner, id] { owner->onSent(id); });
        }
        TIeHttpClient* owner = job->owner;
        std::uint64_t id = job->id;
        std::string error = errbuf;
        job->post([owner, id, result, status, raw = job->raw, body = std::move(job->received), error]() mutable {
            owner->onDone(id, static_cast<int>(result), status, raw, std::move(body), error);
        });
    });
}

// ---------------------------------------------------------------- results (loop thread)

THTTPResponceHeader TIeHttpClient::ParseResponceHeader(const std::string& raw) {
    THTTPResponceHeader h = EmptyResponceHeader();
    h.General.Connection.clear();
    std::size_t pos = 0;
    bool first = true;
    auto join = [](std::string& field, const std::string& v) { field = field.empty() ? v : field + ", " + v; };
    while (pos < raw.size()) {
        std::size_t e = raw.find('\n', pos);
        std::string line = raw.substr(pos, e == std::string::npos ? std::string::npos : e - pos);
        pos = e == std::string::npos ? raw.size() : e + 1;
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (first) {
            first = false;
            std::size_t slash = line.find('/');
            std::size_t blank = line.find(' ');
            if (slash != std::string::npos && blank != std::string::npos && blank > slash) {
                h.Version = line.substr(slash + 1, blank - slash - 1);
                h.StatusText = Trim(line.substr(blank + 1));
            }
            h.StatusCode = static_cast<int>(ExtractInt(h.StatusText.substr(0, 3)));
            continue;
        }
        std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::string name = HeaderNameUpper(Trim(line.substr(0, colon)));
        std::string v = Trim(line.substr(colon + 1));
        auto& g = h.General;
        auto& r = h.Antwort;
        auto& n = h.Nutz;
        if (name == "CACHE-CONTROL") join(g.Cache_Control, v);
        else if (name == "CONNECTION") join(g.Connection, v);
        else if (name == "DATE") g.Date = ParseHttpDate(v);
        else if (name == "PRAGMA") join(g.Pragma, v);
        else if (name == "TRAILER") join(g.Trailer, v);
        else if (name == "TRANSFER-ENCODING") join(g.Transfer_Encoding, v);
        else if (name == "UPGRADE") join(g.Upgrade, v);
        else if (name == "VIA") join(g.Via, v);
        else if (name == "WARNING") join(g.Warning, v);
        else if (name == "PROXY-CONNECTION") join(g.Proxy_Connection, v);
        else if (name == "ACCEPT-RANGES") join(r.Accept_Ranges, v);
        else if (name == "AGE") r.Age = v;
        else if (name == "ETAG") r.ETag = v;
        else if (name == "LOCATION") r.Location = v;
        else if (name == "PROXY-AUTHENTICATE") join(r.Proxy_Authenticate, v);
        else if (name == "PUBLIC") join(r.xPublic, v);
        else if (name == "RETRY-AFTER") r.Retry_After = v;
        else if (name == "SERVER") r.Server = v;
        else if (name == "VARY") join(r.Vary, v);
        else if (name == "WWW-AUTHENTICATE") join(r.WWW_Authenticate, v);
        else if (name == "KEEP-ALIVE") r.Keep_Alive = v;
        else if (name == "X-CACHE") r.X_Cache = v;
        else if (name == "SET-COOKIE") r.Set_Cookie = v;
        else if (name == "ALLOW") join(n.Allow, v);
        else if (name == "CONTENT-BASE") n.Content_Base = v;
        else if (name == "CONTENT-ENCODING") join(n.Content_Encoding, v);
        else if (name == "CONTENT-LANGUAGE") join(n.Content_Language, v);
        else if (name == "CONTENT-LENGTH") n.Content_Length = std::max<std::int64_t>(0, ExtractInt(v));
        else if (name == "CONTENT-LOCATION") n.Content_Location = v;
        else if (name == "CONTENT-MD5") n.Content_MD5 = v;
        else if (name == "CONTENT-RANGE") n.Content_Range = v;
        else if (name == "CONTENT-TYPE") n.Content_Type = v;
        else if (name == "EXPIRES") n.Expires = v;
        else if (name == "LAST-MODIFIED") n.Last_Modified = ParseHttpDate(v);
    }
    return h;
}

void TIeHttpClient::onHeader(std::uint64_t id, const std::string& raw) {
    if (id != jobId_ || headerRaised_) return;
    headerRaised_ = true;
    ResHeader = ParseResponceHeader(raw);
    const auto& h = ResHeader;
    auto t = [this](const char* name, const std::string& v) {
        if (!v.empty()) trace(std::string(name) + v, 64);
    };
    t("Antwort = ", h.StatusText);
    t("Code = ", std::to_string(h.StatusCode));
    t("General.Cache_Control = ", h.General.Cache_Control);
    t("General.Connection = ", h.General.Connection);
    t("General.Pragma = ", h.General.Pragma);
    t("General.Upgrade = ", h.General.Upgrade);
    t("General.Via = ", h.General.Via);
    t("General.Warning = ", h.General.Warning);
    t("Responce.Accept_Ranges = ", h.Antwort.Accept_Ranges);
    t("Responce.Age = ", h.Antwort.Age);
    t("Responce.ETag = ", h.Antwort.ETag);
    t("Responce.Location = ", h.Antwort.Location);
    t("Responce.Proxy_Authenticate = ", h.Antwort.Proxy_Authenticate);
    t("Responce.xPublic = ", h.Antwort.xPublic);
    t("Responce.Retry_After = ", h.Antwort.Retry_After);
    t("Responce.Server = ", h.Antwort.Server);
    t("Responce.Vary = ", h.Antwort.Vary);
    t("Responce.WWW_Authenticate = ", h.Antwort.WWW_Authenticate);
    t("Responce.Set_Cookie = ", h.Antwort.Set_Cookie);
    t("Nutz.Allow = ", h.Nutz.Allow);
    t("Nutz.Content_Base = ", h.Nutz.Content_Base);
    t("Nutz.Content_Language = ", h.Nutz.Content_Language);
    t("Nutz.Content_Length = ", h.Nutz.Content_Length ? std::to_string(h.Nutz.Content_Length) : "");
    t("Nutz.Content_Location = ", h.Nutz.Content_Location);
    t("Nutz.Content_MD5 = ", h.Nutz.Content_MD5);
    t("Nutz.Content_Range = ", h.Nutz.Content_Range);
    t("Nutz.Content_Type = ", h.Nutz.Content_Type);
    t("Nutz.Expires = ", h.Nutz.Expires);
    t("General.Transfer_Encoding = ", h.General.Transfer_Encoding);
    t("Nutz.Content_Encoding = ", h.Nutz.Content_Encoding);
    if (h.Nutz.Content_Length == 0 &&
        HeaderNameUpper(ResHeader.General.Transfer_Encoding).find("CHUNKED") == std::string::npos) {
        ResHeader.General.Transfer_Encoding += " CHUNKED";
        trace("Internetexplorer: Leseverfahren CHUNKED", 16);
    }
    if (h.StatusCode == 407 && !retry407_) {
        retry407_ = true;
        trace("Rückgabewert = 407 noch mal aufruf mit Proxyautorisierung.", 16);
        return;
    }
    retry407_ = false;
    fileSize_ = ResHeader.Nutz.Content_Length;
    byteCount_ = 0;
    if (OnResponceHeader) OnResponceHeader(this, ResHeader);
}

void TIeHttpClient::onProgress(std::uint64_t id, std::int64_t now, std::int64_t total, bool upload) {
    if (id != jobId_) return;
    if (upload) {
        byteCount_ = now;
    } else {
        if (retry407_) return;  // the body of the challenge is of no interest
        byteCount_ = now;
        if (ResHeader.Nutz.Content_Length > 0) fileSize_ = ResHeader.Nutz.Content_Length;
    }
    (void)total;
    if (OnChange) OnChange(this);
}

void TIeHttpClient::onSent(std::uint64_t id) {
    if (id != jobId_) return;
    if (OnChange) OnChange(this);
    if (OnSteamSended) OnSteamSended(this, 0);
}

void TIeHttpClient::onDone(std::uint64_t id, int curlCode, long status, const std::string& raw, std::string body,
                           std::string error) {
    if (id != jobId_) return;
    finishJob();
    if (curlCode != CURLE_OK) {
        std::string text = ErrorText(curlCode);
        if (!error.empty()) text += " (" + error + ")";
        trace("class TIeHttpClient Win-function HttpSendRequest: " + text, 1);
        sessionOpen_ = false;
        return;
    }
    if (!headerRaised_) onHeader(id, raw);
    if (ResHeader.StatusCode == 0) ResHeader.StatusCode = static_cast<int>(status);
    sessionOpen_ = false;
    if (retry407_) {
        // Once more: the proxy's challenge is answered with the credentials of the session.
        try {
            startJob();
        } catch (const std::exception& e) {
            trace(e.what(), 1);
        }
        return;
    }
    auto stream = std::make_unique<MemoryStream>(std::move(body));
    byteCount_ = stream->size();
    if (fileSize_ == 0) fileSize_ = stream->size();
    if (OnStreamReceived) OnStreamReceived(fileName_, stream.get());
}

}  // namespace ka
