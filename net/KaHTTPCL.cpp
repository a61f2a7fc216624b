#include "net/KaHTTPCL.h"

#include <algorithm>
#include <exception>
#include <limits>

#include "net/KaHTTPBody.h"
#include "net/KaHTTPIECL.h"
#include "net/KaHTTPTools.h"
#include "net/KaHTTPUrl.h"

namespace ka {

namespace {

// KA_FileSize while a body runs up to the end of the connection: never reached.
constexpr std::int64_t kUntilClose = std::numeric_limits<std::int64_t>::max() / 4;

const char* const kGeneralGroup =
    "#CACHE-CONTROL#CONNECTION#DATE#PRAGMA#TRAILER#TRANSFER-ENCODING#UPGRADE#VIA#WARNING#PROXY-CONNECTION#CONNNECTION#";
const char* const kResponseGroup =
    "#ACCEPT-RANGES#AGE#ETAG#LOCATION#PROXY-AUTHENTICATION#PUBLIC#RETRY-AFTER#SERVER#VARY#WWW-AUTHORIZATION#KEEP-"
    "ALIVE#X-CACHE#SET-COOKIE#PROXY-AUTHENTICATE#";
const char* const kEntityGroup =
    "#ALLOW#CONTENT-ENCODING#CONTENT-LANGUAGE#CONTENT-LENGTH#CONTENT-LOCATION#CONTENT-MD5#CONTENT-RANGE#CONTENT-"
    "TYPE#EXPIRES#LAST-MODIFIED#";
const char* const kRequestGroup =
    "#ACCEPT#ACCEPT-CHARSET#ACCEPT-ENCODING#ACCEPT-LANGUAGE#AUTHORIZATION#FROM#HOST#IF-MODIFIED-SINCE#IF-MATCH#IF-"
    "NONE-MATCH#IF-RANGE#IF-UNMODIFIED-SINCE#MAX-FORWARDS#PROXY-AUTHORIZATION#RANGE#REFERER#TE#USER-AGENT#COOKIE#X-"
    "FORWARDED-FOR#FORWARDED#CLIENT-IP#X-IBM_RCA_REQUEST#MMANAGER-PROXY-CLIENT#WEFERER#";

bool statusWithoutHeaderEvent(int code) {
    return code == 100 || code == 302 || code == 303 || code == 307 || code == 407;
}

// The stream as a memory stream positioned at 0; a stream of another kind (the caller's file)
// is copied and closed.
std::unique_ptr<MemoryStream> toMemory(std::unique_ptr<Stream> in) {
    if (auto* m = dynamic_cast<MemoryStream*>(in.get())) {
        in.release();
        std::unique_ptr<MemoryStream> mem(m);
        mem->seek(0, Stream::Origin::Begin);
        return mem;
    }
    auto mem = std::make_unique<MemoryStream>();
    in->seek(0, Stream::Origin::Begin);
    CopyStream(*in, *mem);
    mem->seek(0, Stream::Origin::Begin);
    return mem;
}

std::string basicCredentials(const std::string& user, const std::string& pass) {
    return "BASIC " + Base64Encode(user + ":" + pass);
}

int urlPort(const TURLRec& u) {
    if (u.Port.empty()) return 80;
    std::int64_t p = ExtractInt(u.Port);
    return p > 0 && p < 65536 ? static_cast<int>(p) : 80;
}

std::string absoluteUrl(const std::string& url) {
    if (url.find("://") != std::string::npos) return url;
    return "http://" + url;
}

// A Location resolved against the URL of the request that received it.
std::string resolveLocation(const std::string& location, const std::string& current) {
    if (location.find("://") != std::string::npos) return location;
    std::size_t schemeEnd = current.find("://");
    std::size_t hostEnd = schemeEnd == std::string::npos ? std::string::npos : current.find('/', schemeEnd + 3);
    std::string origin = hostEnd == std::string::npos ? current : current.substr(0, hostEnd);
    if (!location.empty() && location[0] == '/') return origin + location;
    std::string base = current;
    if (auto q = base.find_first_of("?#", hostEnd == std::string::npos ? 0 : hostEnd); q != std::string::npos)
        base.resize(q);
    std::size_t slash = base.rfind('/');
    if (slash == std::string::npos || (hostEnd == std::string::npos) || slash < hostEnd) return origin + "/" + location;
    return base.substr(0, slash + 1) + location;
}

}  // namespace

TKaHTTPCL::TKaHTTPCL(EventLoop& loop) : TKaSocket(loop) {
    MultiThread = true;
    Port = 80;
    originPort_ = 80;
    firstAttempt_ = true;
    res_ = EmptyResponceHeader();
}

TKaHTTPCL::~TKaHTTPCL() {
    ie_.reset();
}

// ---------------------------------------------------------------- preparing a request

void TKaHTTPCL::resetRequestHeader() {
    req_ = THTTPRequestHeader{};
    req_.General.Cache_Control = KaHeader.Cache_Control;
    req_.General.Connection = KaHeader.Connection;
    req_.General.Pragma = KaHeader.Pragma;
    req_.Anfrage.Accept = KaHeader.Accept;
    req_.Anfrage.Accept_Encoding = "*";
    req_.Anfrage.Accept_Language = KaHeader.Accept_Language;
    if (!KaHeader.UserName.empty())
        req_.Anfrage.Authorization = basicCredentials(KaHeader.UserName, KaHeader.UserPass);
    req_.Anfrage.Cookie = KaHeader.Cookie;
    req_.Anfrage.From = KaHeader.LocalMailAddress;
    if (!KaHeader.ProxyUser.empty())
        req_.Anfrage.Proxy_Authorization = basicCredentials(KaHeader.ProxyUser, KaHeader.ProxyPass);
    req_.Anfrage.Referer = KaHeader.Referer;
    req_.Anfrage.User_Agent = KaHeader.AppName;
}

void TKaHTTPCL::resetResponceHeader() {
    res_ = EmptyResponceHeader();
    hasContentType_ = false;
    hasContentLength_ = false;
    untilClose_ = false;
}

void TKaHTTPCL::applyUrl(const TURLRec& url, int port) {
    // The port belongs into the Host field unless it is the default one.
    req_.Anfrage.Host = port == 80 ? url.Host : url.Host + ":" + std::to_string(port);
    req_.Anfrage.Port = port;
    originHost_ = url.Host;
    originPort_ = port;
    TURLRec t = url;
    // Credentials of the URL are never written into a request line.
    t.User.clear();
    t.Password.clear();
    if (Proxy) {
        if (port == 80) t.Port.clear();
        if (t.Protocol.empty()) t.Protocol = "http";
        req_.Target = BuildUrl(t);
        connectHost_ = ProxyAdr;
        Port = ProxyPort == 0 ? 80 : ProxyPort;
        proxyActive_ = true;
    } else {
        t.Protocol.clear();
        t.Port.clear();
        t.Host.clear();
        req_.Target = BuildUrl(t);
        connectHost_ = url.Host;
        Port = port;
        proxyActive_ = false;
    }
}

void TKaHTTPCL::SetCmd(const std::string& Url, std::string& DocumentName) {
    Trace("TKaHTTPCL.SetCmd: wird aufgerufen.", TraceInfo);
    if (ie_) throw std::runtime_error("Methode oder Property SetCmd wird von TIeHttpClient nicht unterstützt");
    resetRequestHeader();
    resetResponceHeader();
    SetSockKind(KA_COMSOCK);
    SetKA_ByteCount(0);
    SetKA_FileSize(0);
    TURLRec u = ParseUrl(Url);
    int port = urlPort(u);
    req_.Version = " HTTP/1.1";
    req_.Anfrage.Accept_Encoding = "*";
    applyUrl(u, port);
    currentUrl_ = absoluteUrl(Url);
    DocumentName = u.Document;
}

void TKaHTTPCL::SetCmdGet(const std::string& Url) {
    if (ie_) {
        resetRequestHeader();
        resetResponceHeader();
        req_.Method = "GET ";
        req_.Version = " HTTP/1.1";
        currentUrl_ = absoluteUrl(Url);
        ie_->SetCmdGet(Url);
        fileName_ = ie_->FileName();
        return;
    }
    if (connectionLaeuft_) {
        Trace("TKaHTTPCL.SetCmdGet: KA_ConnectionLaeuft = True", TraceError);
        return;
    }
    std::string doc;
    SetCmd(Url, doc);
    fileName_ = doc.empty() ? "index.htm" : doc;
    req_.Method = "GET ";
}

void TKaHTTPCL::SetCmdPost(const std::string& Url, const std::string& Referer, const std::string& Data,
                           const std::string& Type) {
    Trace("TKaHTTPCL.SetCmdPost: wird aufgerufen.", TraceInfo);
    if (ie_) {
        resetRequestHeader();
        resetResponceHeader();
        req_.Method = "POST ";
        req_.Version = " HTTP/1.1";
        req_.Anfrage.Referer = Referer;
        currentUrl_ = absoluteUrl(Url);
        ie_->SetCmdPost(Url, Referer, Data, Type);
        fileName_ = "PostAnswer.html";
        return;
    }
    if (connectionLaeuft_) {
        Trace("TKaHTTPCL.SetCmdPost: KA_ConnectionLaeuft = True", TraceError);
        return;
    }
    std::string doc;
    SetCmd(Url, doc);
    fileName_ = "PostAnswer.html";
    req_.Method = "POST ";
    req_.Anfrage.Referer = Referer;
    std::string type = HeaderNameUpper(Trim(Type));
    auto trace = [this](const std::string& t, int level) { Trace(t, level); };
    if (type == "TXT") {
        SetHTMLText(req_.Nutz, KA_OutStreamRef(), Data);
        req_.Nutz.Content_Type = "application/x-www-form-urlencoded";
    } else if (type == "FILE") {
        SetContentFile(req_.Nutz, KA_OutStreamRef(), Data, trace);
    } else if (type == "MULTIPART") {
        SetMultipartBody(req_.Nutz, KA_OutStreamRef());
    } else {
        Trace("TKaHTTPCL.SetCmdPost: Unbekannter Typ", TraceError);
    }
}

void TKaHTTPCL::SetProxy(bool on) {
    Proxy = on;
    if (on) {
        if (!proxyActive_) {
            originHost_ = connectHost_;
            originPort_ = Port;
        }
        connectHost_ = ProxyAdr;
        Port = ProxyPort;
    } else if (proxyActive_) {
        connectHost_ = originHost_;
        Port = originPort_;
    }
    proxyActive_ = on;
    if (Port == 0) Port = 80;
}

std::string TKaHTTPCL::BuildLink(const std::string& BaseUrl, const std::string& Link) {
    return ka::BuildLink(BaseUrl, Link);
}

// ---------------------------------------------------------------- running a request

void TKaHTTPCL::SendRequest() {
    if (ie_) {
        ++requestSerial_;
        connectionLaeuft_ = true;
        expectHeader_ = true;
        ie_->ReqHeader = req_;
        try {
            ie_->SendRequest();
        } catch (const std::exception& e) {
            Trace(std::string("TKaHTTPCL.SendRequest: ") + e.what(), TraceError);
        }
        return;
    }
    if (connectionLaeuft_) {
        Trace("TKaHTTPCL.SendRequest: KA_ConnectionLaeuft = True", TraceError);
        return;
    }
    ++requestSerial_;
    if (KA_Socket() < 0) SetKA_Status(KA_STATUS_NONE);
    connectionLaeuft_ = true;
    expectHeader_ = true;
    requestState_ = RS_SEND;
    DoRequest();
}

void TKaHTTPCL::DoRequest() {
    if (KA_Status() == KA_STATUS_CONNECTED && KA_Socket() >= 0) {
        if (connectedHost_ == req_.Anfrage.Host) {
            SendReq();
            requestState_ = RS_SEND;
            return;
        }
        // The open connection leads to another host: start over on a new one.
        requestState_ = RS_CLOSING;
        Trace("TKaHTTPCL.DoRequest: Socket wird geschlossen!", TraceInfo);
        Close();
        connectionLaeuft_ = true;
        expectHeader_ = true;
        requestState_ = RS_SEND;
    }
    if (requestState_ != RS_RESOLVE) {
        SetProxy(Proxy);
        Address = connectHost_;
        Trace("TKaHTTP.DoRequest: KA_Host=" + req_.Anfrage.Host + " / KA_IPAdresse=" + Address +
                  " / KA_Port=" + std::to_string(Port),
              TraceInfo);
    }
    if (CheckIP(Address)) {
        Trace("Port = " + std::to_string(Port) + " Host = " + req_.Anfrage.Host + " KA_IPAdresse = " + Address,
              TraceInfo);
        Trace("Verbindung wird hergestellt!", TraceInfo);
        requestState_ = RS_CONNECT;
        if (!Connect()) Trace("TKaHTTPCL.DoRequest: Connect gibt False zurück", TraceError);
    } else if (requestState_ == RS_RESOLVE) {
        connectionLaeuft_ = false;
        Trace("TKaHTTPCL.DoRequest: Host " + connectHost_ + " nicht gefunden", TraceError);
        try {
            if (OnDNSError) OnDNSError(this);
        } catch (const std::exception& e) {
            Trace(std::string("TKaHTTPCL.DoRequest: ") + e.what(), TraceError);
        }
    } else {
        Trace("DNS Auflösung von " + Address, TraceInfo);
        requestState_ = RS_RESOLVE;
        HostName = connectHost_;
        HostIPGet(connectHost_);
    }
}

void TKaHTTPCL::SendReq() {
    Select(EventMask());
    if (!MsgSend(req_.Method + req_.Target + req_.Version)) {
        Trace("TKaHTTPCL.SendReq: Fehler beim versenden der Methode (KA_Socket = " + std::to_string(KA_Socket()) + ")",
              TraceError);
        return;
    }
    auto field = [this](const char* name, const std::string& value) {
        if (value.empty()) return;
        if (!MsgSend(std::string(name) + ": " + value))
            Trace(std::string("TKaHTTPCL.SendReq: Fehler beim versenden von ") + name, TraceError);
    };
    auto date = [&](const char* name, TDateTime value) {
        if (value != 0) field(name, FormatHttpDate(822, value));
    };
    const auto& g = req_.General;
    field("Cache-Control", g.Cache_Control);
    field("Connection", g.Connection);
    date("Date", g.Date);
    field("Pragma", g.Pragma);
    field("Transfer-Encoding", g.Transfer_Encoding);
    field("Upgrade", g.Upgrade);
    field("Via", g.Via);
    if (KA_Status() == KACLOSED) return;

    const auto& a = req_.Anfrage;
    field("Accept", a.Accept);
    field("Accept-Charset", a.Accept_Charset);
    if (!MsgSend("Accept-Encoding: " + a.Accept_Encoding))
        Trace("TKaHTTPCL.SendReq: Fehler beim versenden von Accept-Encoding", TraceError);
    field("Accept-Language", a.Accept_Language);
    field("Authorization", a.Authorization);
    field("Cookie", a.Cookie);
    field("From", a.From);
    field("Host", a.Host);
    date("If-Modified-Since", a.If_Modified_Since);
    field("If-Match", a.If_Match);
    field("If-None-Match", a.If_None_Match);
    field("If-Range", a.If_Range);
    date("If-Unmodified-Since", a.If_Unmodified_Since);
    field("Max-Forwards", a.Max_Forwards);
    // The proxy's credentials go to the proxy only, never to the server.
    if (Proxy) field("Proxy-Authorization", a.Proxy_Authorization);
    field("Range", a.Range);
    field("Referer", a.Referer);
    field("User-Agent", a.User_Agent);
    if (KA_Status() == KACLOSED) return;

    const auto& n = req_.Nutz;
    field("Content-Encoding", n.Content_Encoding);
    field("Content-Language", n.Content_Language);
    if (n.Content_Length != 0) field("Content-Length", std::to_string(n.Content_Length));
    field("Content-Location", n.Content_Location);
    field("Content-Range", n.Content_Range);
    field("Content-Type", n.Content_Type);
    field("Expires", n.Expires);
    date("Last-Modified", n.Last_Modified);
    MsgSend("");

    if (!KA_InStream()) SetKA_InStream(std::make_unique<MemoryStream>());
    if (n.HasBody) {
        if (Stream* out = KA_OutStream()) {
            out->seek(0, Stream::Origin::Begin);
            SetKA_FileSize(n.Content_Length);
            Trace("FILESIZE = " + std::to_string(n.Content_Length), TraceInfo);
            SetKA_ByteCount(0);
            SetSockKind(KA_SENDSOCK);
            EventWrite();
            return;
        }
        Trace("TKaHTTPCL.SendReq: KA_OutStream is nil!!!!!!!", TraceError);
    }
    Select(EventMask());
}

// ---------------------------------------------------------------- notifications of the socket

void TKaHTTPCL::EventAysnGetHostByName(int error) {
    // A lookup of an earlier request that was closed meanwhile is of no interest.
    if (!connectionLaeuft_ || requestState_ != RS_RESOLVE || LookupName() != connectHost_) return;
    TKaSocket::EventAysnGetHostByName(error);
    if (requestState_ == RS_RESOLVE) DoRequest();
}

void TKaHTTPCL::EventConnect(int error) {
    if (ie_) return;
    try {
        if (KA_Socket() < 0) {
            Trace("TKaHTTPCL.EventConnect: KA_Socket = INVALID_SOCKET", TraceError);
            return;
        }
        if (error == 0) {
            SetKA_Status(KA_STATUS_CONNECTED);
            connectedHost_ = req_.Anfrage.Host;
            if (OnConnected) OnConnected(this, 0);
            if (requestState_ == RS_CONNECT) DoRequest();
        } else {
            Trace("TKaHTTPCL.EventConnect: Verbindung fehlgeschlagen (Fehler " + std::to_string(error) + ")",
                  TraceError);
            Close();
            connectionLaeuft_ = false;
            if (OnConnected) OnConnected(this, error);
        }
    } catch (const std::exception& e) {
        Trace(std::string("TKaHTTPCL.EventConnect: ") + e.what(), TraceError);
    }
}

void TKaHTTPCL::MsgComplet() {
    const std::uint64_t serial = requestSerial_;
    TKaSocket::MsgComplet();
    if (serial != requestSerial_ || KA_Socket() < 0) return;
    try {
        DoResponce(LastMessage());
    } catch (const std::exception& e) {
        Trace(std::string("TKaHTTPCL.DoResponce: ") + e.what(), TraceError);
    }
}

void TKaHTTPCL::StreamSended(int error) {
    Trace("Datei komplett versendet!", TraceInfo);
    SetSockKind(KA_COMSOCK);
    try {
        if (OnStreamSended) OnStreamSended(this, error);
    } catch (const std::exception& e) {
        Trace(std::string("TKaHTTPCL.StreamSended: ") + e.what(), TraceError);
    }
    if (KA_Socket() >= 0) Select(EventMask());
}

void TKaHTTPCL::EventClose(int error) {
    if (ie_) return;
    try {
        if (ReadThreadRunning() || WriteThreadRunning()) {
            // The end handler of the worker closes.
            SetCloseRequested(true);
            return;
        }
        if (KA_Socket() < 0 || KA_Status() == KACLOSED) return;
        Select(0);
        const std::uint64_t serial = requestSerial_;
        if (!MultiThread) {
            // Take everything the peer sent before it closed.
            for (int i = 0; i < 1 << 20; ++i) {
                std::int64_t before = Total();
                ReadAsynchron();
                if (serial != requestSerial_ || KA_Socket() < 0) return;
                if (Total() == before) break;
            }
        }
        if (untilClose_ && connectionLaeuft_ && !expectHeader_) {
            // The body that the end of the connection delimits is complete now.
            finishBody(true);
            return;
        }
        Trace("Socket wurde vom Server geschlossen!", TraceInfo);
        if (!SocketClose()) Trace("TKaHTTPCL.EventClose: SocketClose functioniert nicht!", TraceError);
        connectionLaeuft_ = false;
        if (OnClose) OnClose(this, error);
    } catch (const std::exception& e) {
        Trace(std::string("TKaHTTPCL.EventClose: ") + e.what(), TraceError);
    }
}

// ---------------------------------------------------------------- reading the answer

void TKaHTTPCL::DoResponce(const std::string& line) {
    if (!expectHeader_) return;
    if (res_.Version.empty()) {
        std::string trimmed = Trim(line);
        std::size_t p = HeaderNameUpper(trimmed).find("HTTP/");
        if (p != std::string::npos) {
            std::string l = trimmed.substr(p);
            std::size_t slash = l.find('/');
            std::size_t blank = l.find(' ');
            if (blank != std::string::npos && blank > slash) {
                res_.Version = l.substr(slash + 1, blank - slash - 1);
                res_.StatusText = l.substr(blank + 1);
            } else {
                res_.Version = l.substr(slash + 1);
                res_.StatusText.clear();
            }
            res_.StatusCode = static_cast<int>(ExtractInt(res_.StatusText.substr(0, 3)));
            return;
        }
        // Empty lines before the status line are tolerated and skipped.
        if (!trimmed.empty()) Trace("Noch kein Antwort-Code empfangen! -> " + line, TraceError);
        return;
    }
    if (line.empty()) {
        headerEnd();
        return;
    }
    headerLine(line);
}

void TKaHTTPCL::headerLine(const std::string& line) {
    std::size_t colon = line.find(':');
    std::string name = HeaderNameUpper(Trim(colon == std::string::npos ? line : line.substr(0, colon)));
    std::string value = colon == std::string::npos ? std::string() : Trim(line.substr(colon + 1));
    const std::string key = "#" + name + "#";
    auto in = [&](const char* group) { return !name.empty() && std::string_view(group).find(key) != std::string_view::npos; };

    if (in(kGeneralGroup)) {
        auto& g = res_.General;
        if (name == "CACHE-CONTROL") g.Cache_Control = value;
        else if (name == "CONNECTION") g.Connection = value;
        else if (name == "DATE") g.Date = ParseHttpDate(value);
        else if (name == "PRAGMA") g.Pragma = value;
        else if (name == "TRAILER") g.Trailer = value;
        else if (name == "TRANSFER-ENCODING") g.Transfer_Encoding = value;
        else if (name == "UPGRADE") g.Upgrade = value;
        else if (name == "VIA") g.Via = value;
        else if (name == "WARNING") g.Warning = value;
        else if (name == "PROXY-CONNECTION") g.Proxy_Connection = value;
        else
            Trace("TKaHTTPCL.DoResponce: Nicht gefunden in GeneralString! G_Po = " +
                      std::to_string(std::string_view(kGeneralGroup).find(key) + 1) + " --> " + name,
                  TraceError);
    } else if (in(kResponseGroup)) {
        auto& r = res_.Antwort;
        if (name == "ACCEPT-RANGES") r.Accept_Ranges = value;
        else if (name == "AGE") r.Age = value;
        else if (name == "ETAG") r.ETag = value;
        else if (name == "LOCATION") r.Location = value;
        else if (name == "PROXY-AUTHENTICATION" || name == "PROXY-AUTHENTICATE")
            r.Proxy_Authenticate = r.Proxy_Authenticate.empty() ? value : r.Proxy_Authenticate + "," + value;
        else if (name == "PUBLIC") r.xPublic = value;
        else if (name == "RETRY-AFTER") r.Retry_After = value;
        else if (name == "SERVER") r.Server = value;
        else if (name == "VARY") r.Vary = value;
        else if (name == "WWW-AUTHORIZATION") r.WWW_Authenticate = value;
        else if (name == "KEEP-ALIVE") r.Keep_Alive = value;
        else if (name == "X-CACHE") r.X_Cache = value;
        else if (name == "SET-COOKIE") r.Set_Cookie = value;
    } else if (in(kEntityGroup)) {
        auto& n = res_.Nutz;
        if (name == "ALLOW") n.Allow = value;
        else if (name == "CONTENT-ENCODING") n.Content_Encoding = value;
        else if (name == "CONTENT-LANGUAGE") n.Content_Language = value;
        else if (name == "CONTENT-LENGTH") {
            std::int64_t len = ExtractInt(value);
            n.Content_Length = len < 0 ? 0 : len;
            hasContentLength_ = true;
            SetKA_FileSize(n.Content_Length);
        } else if (name == "CONTENT-LOCATION") n.Content_Location = value;
        else if (name == "CONTENT-MD5") n.Content_MD5 = value;
        else if (name == "CONTENT-RANGE") n.Content_Range = value;
        else if (name == "CONTENT-TYPE") {
            n.Content_Type = value;
            hasContentType_ = true;
        } else if (name == "EXPIRES") n.Expires = value;
        else if (name == "LAST-MODIFIED") n.Last_Modified = ParseHttpDate(value);
    } else if (in(kRequestGroup)) {
        Trace("TKaHTTPCL.RecvResponce: Request-Header bei Responce! (" + name + ")", TraceInfo);
    } else {
        Trace("TKaHTTPCL.RecvResponce: Nicht gefunden! unbekannter Header --> " + name, TraceInfo);
    }
}

void TKaHTTPCL::headerEnd() {
    expectHeader_ = false;
    const int code = res_.StatusCode;
    const std::uint64_t serial = requestSerial_;
    if (!AutoRequest && !statusWithoutHeaderEvent(code) && OnResponceHeader) {
        try {
            OnResponceHeader(this, res_);
        } catch (const std::exception& e) {
            Trace(std::string("TKaHTTPCL.DoResponce: ") + e.what(), TraceError);
        }
        if (serial != requestSerial_ || KA_Socket() < 0) return;
    }
    // Answers that never carry a body, whatever their header says.
    const bool bodyless = (code >= 100 && code < 200) || code == 204 || code == 304 || req_.Method == "HEAD ";
    const bool chunked = HeaderNameUpper(res_.General.Transfer_Encoding).find("CHUNKED") != std::string::npos;
    SetKA_ByteCount(0);
    auto ensureInStream = [this] {
        if (!KA_InStream()) SetKA_InStream(std::make_unique<MemoryStream>());
    };
    if (!bodyless && chunked) {
        SetKA_FileSize(0);
        SetChunkRest(0);
        ensureInStream();
        bodyMark_ = BodiesEnded();
        SetSockKind(KA_CHUNKSOCK);
        Trace("Datei-Anfang (Chunk-Modus)", TraceInfo);
    } else if (!bodyless && hasContentLength_ && res_.Nutz.Content_Length != 0) {
        SetKA_FileSize(res_.Nutz.Content_Length);
        ensureInStream();
        SetSockKind(KA_DATASOCK);
        Trace("Datei-Anfang (Data-Modus)", TraceInfo);
    } else if (!bodyless && !hasContentLength_) {
        // Neither a length nor chunks: the body ends with the connection.
        untilClose_ = true;
        SetKA_FileSize(kUntilClose);
        ensureInStream();
        SetSockKind(KA_DATASOCK);
        Trace("Datei-Anfang (Data-Modus bis Verbindungsende)", TraceInfo);
    } else {
        connectionLaeuft_ = false;
        SetKA_FileSize(0);
        ResponceComplete(fileName_, nullptr);
    }
}

void TKaHTTPCL::Change() {
    if (ie_) return;
    const int kind = SockKind();
    if (kind == KA_SENDSOCK) {
        if (KA_FileSize() != 0 && KA_ByteCount() == KA_FileSize()) {
            Trace("TKaHTTPCL.Change: Datei komplett versendet", TraceInfo);
            SetSockKind(KA_COMSOCK);
            Select(EventMask());
        } else {
            TKaSocket::Change();
        }
        return;
    }
    if (kind != KA_DATASOCK && kind != KA_CHUNKSOCK) return;
    bool complete;
    if (kind == KA_DATASOCK)
        complete = !untilClose_ && KA_FileSize() != 0 && KA_ByteCount() == KA_FileSize();
    else
        complete = BodiesEnded() != bodyMark_;
    if (complete)
        finishBody(HeaderNameUpper(Trim(res_.General.Connection)) == "CLOSE");
    else
        TKaSocket::Change();
}

void TKaHTTPCL::finishBody(bool closeAfter) {
    Trace("TKaHTTPCL.Change: Datei komplett", TraceInfo);
    Select(0);
    hasContentType_ = false;
    untilClose_ = false;
    const std::uint64_t serial = requestSerial_;
    std::unique_ptr<Stream> in = TakeKA_InStream();
    SetKA_FileSize(0);
    SetKA_ByteCount(0);
    expectHeader_ = true;
    std::unique_ptr<MemoryStream> body;
    if (!in)
        Trace("TKaHTTPCL.Change: KA_InStream existiert nicht!", TraceError);
    else if (in->size() == 0)
        Trace("TKaHTTPCL.Change: KA_InStream.Size =0", TraceInfo);  // an empty body: completes without a stream
    else
        body = toMemory(std::move(in));
    in.reset();
    connectionLaeuft_ = false;
    ResponceComplete(fileName_, body.get());
    body.reset();
    if (serial != requestSerial_ || KA_Socket() < 0) return;
    if (closeAfter) {
        Close();
    } else {
        SetSockKind(KA_COMSOCK);
        Select(EventMask());
    }
}

void TKaHTTPCL::ResponceComplete(const std::string& FileName, MemoryStream* Stream) {
    if (ie_) res_ = ie_->ResHeader;
    const int code = res_.StatusCode;
    Trace("TKaHTTPCL.ResponceComplete Code=" + std::to_string(code), TraceInfo);
    connectionLaeuft_ = false;
    if (AutoRequest) {
        Trace("ResponceComplete: AutoRequest is active", TraceInfo);
        switch (code) {
            case 100:
            case 101:
                Trace("100 Continue und 101 Switching Protocol", TraceInfo);
                resetResponceHeader();
                expectHeader_ = true;
                connectionLaeuft_ = true;
                return;
            case 302:
            case 303:
            case 307:
                Trace("302, 303, 307 Umleitung erkannt", TraceInfo);
                try {
                    DoAutoRequestMovedLocation(FileName, Stream);
                } catch (const std::exception& e) {
                    Trace(std::string("TKaHTTPCL.DoAutoRequestMovedLocation: *** exception *** ") + e.what(),
                          TraceError);
                }
                return;
            case 407:
                if (Proxy && ie_) {
                    try {
                        DoAutoRequestProxyAuth(FileName, Stream);
                    } catch (const std::exception& e) {
                        Trace(std::string("TKaHTTPCL.DoAutoRequestProxyAuth: *** exception *** ") + e.what(),
                              TraceError);
                    }
                    return;
                }
                // The own socket has sent its Basic credentials already; a second attempt would
                // get the same answer. The proxy's page is reported like any other answer.
                break;
            default: break;
        }
    }
    Report(FileName, Stream);
}

void TKaHTTPCL::Report(const std::string& FileName, MemoryStream* Stream) {
    redirectHistory_.clear();
    firstAttempt_ = true;
    const std::uint64_t serial = requestSerial_;
    try {
        if (OnResponceComplete)
            OnResponceComplete(this, res_, FileName, Stream);
        else if (OnStreamReceived)
            OnStreamReceived(FileName, Stream);
    } catch (const std::exception& e) {
        Trace(std::string("TKaHTTPCL.ResponceComplete: ") + e.what(), TraceError);
    }
    // A request started from the handler keeps its body.
    if (serial == requestSerial_) SetKA_OutStream(nullptr);
}

void TKaHTTPCL::DoAutoRequestMovedLocation(const std::string& FileName, MemoryStream* Stream) {
    Trace("DoAutoRequestMovedLocation: wird ausgeführt", TraceInfo);
    const THTTPResponceHeader answer = res_;
    const std::string location = Trim(res_.Antwort.Location);
    const std::string next = resolveLocation(location, currentUrl_);
    const std::string oldHost = originHost_;
    const int oldPort = originPort_;
    Close();
    SetSockKind(KA_COMSOCK);
    redirectHistory_.push_back(ie_ ? currentUrl_ : req_.Anfrage.Host + req_.Target);
    TURLRec u = ParseUrl(next);
    if (u.Host.empty()) u.Host = oldHost;
    int port = u.Port.empty() && u.Host == oldHost ? originPort_ : urlPort(u);
    req_.Version = " HTTP/1.1";
    req_.Anfrage.Accept_Encoding = "*";
    applyUrl(u, port);
    if (ie_) req_.Anfrage.Host.clear();
    // The server's credentials stay with the server they were meant for.
    if (HeaderNameUpper(u.Host + ":" + std::to_string(port)) != HeaderNameUpper(oldHost + ":" + std::to_string(oldPort)))
        req_.Anfrage.Authorization.clear();
    currentUrl_ = absoluteUrl(next);
    resetResponceHeader();
    SetKA_ByteCount(0);
    SetKA_FileSize(0);
    const std::string key = (ie_ ? currentUrl_ : req_.Anfrage.Host + req_.Target);
    const bool seen = std::find(redirectHistory_.begin(), redirectHistory_.end(), key) != redirectHistory_.end();
    if (!location.empty() && !seen && static_cast<int>(redirectHistory_.size()) <= kMaxRedirects) {
        if (ie_) ie_->SetTarget(currentUrl_);
        SendRequest();
        return;
    }
    Trace("DoAutoReqestMovedLocation: Move Location LOOP!! Aborted", TraceError);
    res_ = answer;
    Report(FileName, Stream);
}

void TKaHTTPCL::DoAutoRequestProxyAuth(const std::string& FileName, MemoryStream* Stream) {
    Trace("DoAutoRequestProxyAuth: zweiter Versuch für NTLM-Authentifizierung wird gestartet", TraceInfo);
    const THTTPResponceHeader answer = res_;
    Close();
    req_.Version = " HTTP/1.1";
    req_.Anfrage.Accept_Encoding = "*";
    req_.General.Proxy_Connection = "keep-alive";
    resetResponceHeader();
    SetKA_ByteCount(0);
    SetKA_FileSize(0);
    if (firstAttempt_) {
        firstAttempt_ = false;
        SendRequest();
        return;
    }
    res_ = answer;
    Report(FileName, Stream);
}

// ---------------------------------------------------------------- closing and the other engine

bool TKaHTTPCL::Close() {
    if (ie_) {
        connectionLaeuft_ = false;
        try {
            ie_->Close();
        } catch (const std::exception& e) {
            Trace(std::string("TKaHTTPCL.Close: ") + e.what(), TraceError);
        }
        return true;
    }
    bool ok = false;
    try {
        Select(0);
        connectionLaeuft_ = false;
        untilClose_ = false;
        ok = SocketClose();
        if (OnClose) OnClose(this, 0);
    } catch (const std::exception& e) {
        Trace(std::string("TKaHTTPCL.Close: ") + e.what(), TraceError);
    }
    return ok;
}

bool TKaHTTPCL::Connect() {
    if (ie_) {
        try {
            ie_->Connect();
            return true;
        } catch (const std::exception& e) {
            Trace(std::string("TKaHTTPCL.Connect: ") + e.what(), TraceError);
            return false;
        }
    }
    return TKaSocket::Connect();
}

void TKaHTTPCL::UseIE(bool on) {
    if (on) {
        if (ie_) return;
        ie_ = std::make_unique<TIeHttpClient>(Loop());
        ie_->ReqHeader = req_;
        hookIe();
        return;
    }
    if (!ie_) return;
    try {
        ie_->Close();
    } catch (const std::exception& e) {
        Trace(std::string("TKaHTTPCL.UseIE: ") + e.what(), TraceError);
    }
    ie_.reset();
}

void TKaHTTPCL::hookIe() {
    ie_->OnStreamReceived = [this](const std::string& fn, MemoryStream* s) { ieStreamReceived(fn, s); };
    ie_->OnResponceHeader = [this](TIeHttpClient*, THTTPResponceHeader h) {
        res_ = h;
        if (!AutoRequest && !statusWithoutHeaderEvent(h.StatusCode) && OnResponceHeader) OnResponceHeader(this, h);
    };
    ie_->OnSteamSended = [this](TIeHttpClient*, int error) {
        if (OnStreamSended) OnStreamSended(this, error);
    };
    ie_->OnConnected = [this](TIeHttpClient*, int error) {
        if (OnConnected) OnConnected(this, error);
    };
    ie_->OnChange = [this](TIeHttpClient*) {
        if (OnChange) OnChange(this);
    };
    ie_->OnTrace = [this](TIeHttpClient*, const std::string& text, int level) { Trace(text, level); };
    ie_->OnBeforeConnect = [this](TIeHttpClient* e) {
        e->UseProxy = Proxy;
        e->ProxyHost = ProxyAdr;
        e->ProxyPort = ProxyPort;
        e->ProxyUser = KaHeader.ProxyUser;
        e->ProxyPass = KaHeader.ProxyPass;
    };
}

void TKaHTTPCL::ieStreamReceived(const std::string& FileName, MemoryStream* Stream) {
    connectionLaeuft_ = false;
    ResponceComplete(FileName, Stream);
}

std::int64_t TKaHTTPCL::GetFileSize() {
    if (ie_) return ie_->FileSize();
    if (untilClose_) return 0;  // not known before the end
    return TKaSocket::GetFileSize();
}

std::int64_t TKaHTTPCL::GetByteCount() {
    if (ie_) return ie_->ByteCount();
    return TKaSocket::GetByteCount();
}

std::string TKaHTTPCL::GetAddress() {
    if (ie_) return ie_->Address();
    return TKaSocket::GetAddress();
}

}  // namespace ka
