#include "net/uKestruneHTTP.h"

#include <exception>
#include <stdexcept>

#include "net/KaHTTPTools.h"
#include "net/KaHTTPUrl.h"

namespace ka {

TKestruneHTTP::TKestruneHTTP(EventLoop& loop)
    : loop_(loop), client_(std::make_unique<TKaHTTPCL>(loop)), timer_(loop, Millis(TimeOut() * 1000)) {
    client_->AutoRequest = true;
    client_->SetReadBufferSize(8192);
    client_->OnMessage = [this](TKaSocket*, const std::string& line) {
        if (OnTrace) OnTrace("  " + line, "", true);
    };
    client_->OnResponceComplete = [this](TKaSocket*, THTTPResponceHeader header, const std::string& fileName,
                                         MemoryStream* stream) { DoResponseComplete(header, fileName, stream); };
    client_->OnTrace = [this](TKaSocket*, const std::string& text, int) { TraceLine(text); };
    client_->OnChange = [this](TKaSocket*) { onChange(); };
    client_->OnResponceHeader = [this](TKaSocket*, THTTPResponceHeader header) { DoLoaderResponceHeader(header); };
    timer_.OnTimer = [this] { onTimeout(); };
}

TKestruneHTTP::~TKestruneHTTP() {
    *alive_ = false;
    timer_.setEnabled(false);
    // Nothing of the client reaches this object any more while it goes.
    client_->OnMessage = nullptr;
    client_->OnResponceComplete = nullptr;
    client_->OnTrace = nullptr;
    client_->OnChange = nullptr;
    client_->OnResponceHeader = nullptr;
    client_->OnClose = nullptr;
    client_.reset();
}

void TKestruneHTTP::onLoop(std::function<void()> fn) {
    if (loop_.isLoopThread()) {
        fn();
        return;
    }
    std::weak_ptr<bool> alive = alive_;
    loop_.post([alive, fn = std::move(fn)] {
        auto a = alive.lock();
        if (a && *a) fn();
    });
}

// ---------------------------------------------------------------- properties

void TKestruneHTTP::SetUserAgent(const std::string& v) {
    TKestruneCustomHTTP::SetUserAgent(v);
    client_->RequestHeader().Anfrage.User_Agent = v;
}

void TKestruneHTTP::SetTimeOut(int seconds) {
    TKestruneCustomHTTP::SetTimeOut(seconds);
    // A running request keeps its interval; the new one applies to the next request.
    if (!timer_.enabled()) timer_.setInterval(Millis(static_cast<std::int64_t>(seconds) * 1000));
}

void TKestruneHTTP::ApplyProxy() {
    client_->ProxyAdr = ProxyHost();
    client_->ProxyPort = ProxyPort();
    client_->KaHeader.ProxyUser = ProxyUser();
    client_->KaHeader.ProxyPass = ProxyPass();
    client_->SetProxy(Proxy);
}

void TKestruneHTTP::ApplyHeaderValues() {
    auto& r = client_->RequestHeader();
    r.Anfrage.User_Agent = UserAgent();
    r.Anfrage.Accept = "text/html; q=1.0, text/*; q=0.8";
    r.Anfrage.Accept_Language = Language();
    r.General.Connection = "close";
    r.Nutz.Content_Type = "application/x-www-form-urlencoded";
}

// ---------------------------------------------------------------- requests

void TKestruneHTTP::startTimer() {
    timer_.setEnabled(false);
    // A TimeOut changed while the last request ran applies from this request on.
    timer_.setInterval(Millis(static_cast<std::int64_t>(TimeOut()) * 1000));
    timer_.setEnabled(true);
}

void TKestruneHTTP::Get(const std::string& Url, std::string& Text) {
    Text.clear();
    onLoop([this, Url] {
        CurrentUrl = Url;
        ApplyProxy();
        client_->Close();
        client_->SetCmdGet(Url);
        ApplyHeaderValues();
        startTimer();
        if (client_->IsIE()) TraceLine("Using IE-Engine.");
        client_->SendRequest();
    });
}

void TKestruneHTTP::Post(const std::string& Url, const std::string& Data, std::string& Text) {
    onLoop([this, Url, Data] {
        client_->Close();
        client_->MultiThread = true;
        ApplyProxy();
        CurrentUrl = Url;
        client_->SetCmdPost(Url, "", "P=" + Data + "&", "TXT");
        ApplyHeaderValues();
        startTimer();
        if (client_->IsIE()) TraceLine("Using IE-Engine.");
        client_->SendRequest();
    });
}

void TKestruneHTTP::GetToStream(const std::string& Url, std::unique_ptr<Stream> aStream) {
    auto holder = std::make_shared<std::unique_ptr<Stream>>(std::move(aStream));
    onLoop([this, Url, holder] {
        CurrentUrl = Url;
        ApplyProxy();
        client_->Close();
        client_->SetCmdGet(Url);
        ApplyHeaderValues();
        client_->SetKA_InStream(std::move(*holder));
        startTimer();
        if (client_->IsIE()) TraceLine("USING IE-ENGINE.");
        client_->SendRequest();
    });
}

bool TKestruneHTTP::Abort() {
    if (!loop_.isLoopThread()) {
        onLoop([this] { Abort(); });
        return true;
    }
    timer_.setEnabled(false);
    if (!client_) return true;
    return client_->Close();
}

bool TKestruneHTTP::IsBusy() { return timer_.enabled(); }

void TKestruneHTTP::BuildLink(const std::string& BaseUrl, const std::string& Link, std::string& Result) {
    Result = TKaHTTPCL::BuildLink(BaseUrl, Link);
}

void TKestruneHTTP::EncodeParam(const std::string& Text, std::string& Result) { Result = FormEncode(Text); }

void TKestruneHTTP::DecodeParam(const std::string& Text, std::string& Result) { Result = FormDecode(Text); }

void TKestruneHTTP::UseIE(bool on) { client_->UseIE(on); }

bool TKestruneHTTP::IsIE() const { return client_->IsIE(); }

TURLRec TKestruneHTTP::SplitUrl(const std::string& Url) { return ParseUrl(Url); }

// ---------------------------------------------------------------- events of the client

void TKestruneHTTP::onChange() {
    DoProgress(client_->GetByteCount(), client_->GetFileSize());
    if (timeoutFailed_) return;
    try {
        // Progress: the request has another TimeOut seconds from now.
        const bool running = timer_.enabled();
        timer_.setEnabled(false);
        timer_.setEnabled(running);
    } catch (const std::exception& e) {
        timeoutFailed_ = true;
        TraceLine(std::string("CANNOT HANDLE INTELLIGENT TIMEOUT.\r\n") + e.what());
    }
}

void TKestruneHTTP::onTimeout() {
    timer_.setEnabled(false);
    Abort();
    DoErrorReceived(408, "TIMEOUT");
}

void TKestruneHTTP::DoResponseComplete(const THTTPResponceHeader&, const std::string&, MemoryStream* stream) {
    timer_.setEnabled(false);
    if (OnStreamReceived) {
        try {
            OnStreamReceived(this, stream);
        } catch (...) {
            TraceLine("  CANNOT HANDLE FOnStreamReceived");
        }
    }
    DoStreamText(stream);
}

void TKestruneHTTP::DoLoaderResponceHeader(const THTTPResponceHeader& header) {
    timer_.setEnabled(false);
    TraceLine("DoLoaderResponceHeader\r\n" + header.StatusText);
    const int s = header.StatusCode;
    if ((s >= 400 && s <= 599) || (s >= 0 && s <= 199)) DoErrorReceived(s, header.StatusText);
}

void TKestruneHTTP::GetHeaderDump(std::string& Text) {
    if (!client_) {
        Text = "HEADER UNDEFINED";
        return;
    }
    try {
        const THTTPResponceHeader& h = client_->ResponceHeader();
        std::string t;
        auto line = [&t](const char* name, const std::string& value) {
            if (!t.empty()) t += "\r\n";
            t += name;
            t += value;
        };
        line("Antwort: ", h.StatusText);
        line("Version: ", h.Version);
        line("General.Cache_Control: ", h.General.Cache_Control);
        line("General.Connection: ", h.General.Connection);
        line("General.Keep_Alive: ", h.General.Keep_Alive);
        line("General.Pragma: ", h.General.Pragma);
        line("General.Trailer: ", h.General.Trailer);
        line("General.Transfer_Encoding: ", h.General.Transfer_Encoding);
        line("General.Upgrade: ", h.General.Upgrade);
        line("General.Via: ", h.General.Via);
        line("General.Warning: ", h.General.Warning);
        line("General.Proxy_Connection: ", h.General.Proxy_Connection);
        line("Response.Accept_Ranges: ", h.Antwort.Accept_Ranges);
        line("Response.Age: ", h.Antwort.Age);
        line("Response.ETag: ", h.Antwort.ETag);
        line("Response.Location: ", h.Antwort.Location);
        line("Response.Proxy_Authenticate: ", h.Antwort.Proxy_Authenticate);
        line("Response.xPublic: ", h.Antwort.xPublic);
        line("Response.Retry_After: ", h.Antwort.Retry_After);
        line("Response.Server: ", h.Antwort.Server);
        line("Response.Vary: ", h.Antwort.Vary);
        line("Response.WWW_Authenticate: ", h.Antwort.WWW_Authenticate);
        line("Response.Keep_Alive: ", h.Antwort.Keep_Alive);
        line("Response.X_Cache: ", h.Antwort.X_Cache);
        line("Response.Set_Cookie: ", h.Antwort.Set_Cookie);
        line("Nutz.Allow: ", h.Nutz.Allow);
        line("Nutz.Content_Base: ", h.Nutz.Content_Base);
        line("Nutz.Content_Encoding: ", h.Nutz.Content_Encoding);
        line("Nutz.Content_Language: ", h.Nutz.Content_Language);
        line("Nutz.Content_Location: ", h.Nutz.Content_Location);
        line("Nutz.Content_MD5: ", h.Nutz.Content_MD5);
        line("Nutz.Content_Range: ", h.Nutz.Content_Range);
        line("Nutz.Content_Type: ", h.Nutz.Content_Type);
        line("Nutz.Expires: ", h.Nutz.Expires);
        Text = t;
    } catch (const std::exception& e) {
        throw std::runtime_error(std::string("INVALID HEADER.\r\n") + e.what());
    }
}

}  // namespace ka
