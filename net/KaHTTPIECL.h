// TIeHttpClient: the second HTTP engine. It carries out the HTTP client's requests through
// libcurl instead of the own socket, so that the system's proxy settings (http_proxy,
// https_proxy, no_proxy), proxy authentication (Basic, NTLM, ...) and HTTPS apply.
//
// The transfer runs on a worker thread; every event is delivered on the loop thread, in this
// order: OnBeforeConnect, OnConnected (both inside Connect), then for the answer
// OnResponceHeader, OnChange (progress, also while a body is sent), OnSteamSended (after a
// body was sent), OnStreamReceived (the whole body). A first 407 from the proxy is not
// reported: the request is sent once more with "Proxy-Connection: Keep-Alive" and libcurl
// answers the proxy's challenge with the configured credentials.
//
// Failures (a refused connection, a name that cannot be resolved, a TLS error) are traced at
// level 1 and end without a completion; the loader's inactivity time-out ends such a request.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/KaHTTPVarU.h"
#include "net/KaStream.h"
#include "platform/EventLoop.h"

namespace ka {

class TIeHttpClient {
public:
    explicit TIeHttpClient(EventLoop& loop);
    ~TIeHttpClient();
    TIeHttpClient(const TIeHttpClient&) = delete;
    TIeHttpClient& operator=(const TIeHttpClient&) = delete;

    // The agent name of the engine; also the User-Agent when none is set.
    static constexpr const char* kAgentName = "KAHTTP32";
    // Bytes per piece when a body is read or written.
    static constexpr std::size_t kPieceSize = 1024;

    // ---- set by the HTTP client before connecting (OnBeforeConnect) ----
    bool UseProxy = false;
    std::string ProxyHost;
    int ProxyPort = 0;
    std::string ProxyUser;
    std::string ProxyPass;  // never traced

    // Copied from the HTTP client before each request.
    THTTPRequestHeader ReqHeader;
    // The last answer's header.
    THTTPResponceHeader ResHeader;

    // ---- events (loop thread) ----
    std::function<void(const std::string& FileName, MemoryStream* InStream)> OnStreamReceived;
    std::function<void(TIeHttpClient* Sender, THTTPResponceHeader ResHeader)> OnResponceHeader;
    std::function<void(TIeHttpClient* Sender, int Error)> OnSteamSended;
    std::function<void(TIeHttpClient* Sender)> OnBeforeConnect;
    std::function<void(TIeHttpClient* Sender, int ErrorCode)> OnConnected;
    std::function<void(TIeHttpClient* Sender)> OnChange;
    std::function<void(TIeHttpClient* Sender, const std::string& TraceString, int TraceLevel)> OnTrace;

    // ---- operations (loop thread) ----
    // Opens the session: raises OnBeforeConnect, chooses the configured or the system's proxy
    // settings and raises OnConnected(0).
    void Connect();
    // Ends a running transfer at once; its events are not delivered any more.
    void Close();
    void SetCmdGet(const std::string& Url);
    void SetCmdPost(const std::string& Url, const std::string& Referer, const std::string& Data,
                    const std::string& Type);
    // Points the prepared request at another URL (a redirect), keeping method and body.
    void SetTarget(const std::string& Url);
    // Starts the prepared request; refused (traced) while one runs.
    void SendRequest();
    bool Busy() const { return job_ != nullptr; }

    // Flags as the connected-state query knows them: 2 = a local network, 4 = a proxy is
    // configured in the environment. Each set flag is traced at level 2.
    unsigned ConnectedState();

    std::int64_t FileSize() const { return fileSize_; }
    std::int64_t ByteCount() const { return byteCount_; }
    std::string Address() const { return host_; }
    const std::string& Host() const { return host_; }
    int Port() const { return port_; }
    const std::string& Target() const { return target_; }  // without its leading slash
    const std::string& Scheme() const { return scheme_; }
    const std::string& Method() const { return method_; }
    const std::string& FileName() const { return fileName_; }
    bool Retry407() const { return retry407_; }

    // "No:" + code + " / Message:" + the library's text for it.
    static std::string ErrorText(int code);
    // The header lines of a request as they go out (defaults filled in), for tests and trace.
    std::vector<std::string> HeaderLines() const;
    // The response header record made from the raw header lines of one answer.
    static THTTPResponceHeader ParseResponceHeader(const std::string& raw);

private:
    struct Job;

    void trace(const std::string& text, int level);
    void splitUrl(const std::string& Url);
    void setProxyCredentials();
    void startJob();
    void onHeader(std::uint64_t id, const std::string& raw);
    void onProgress(std::uint64_t id, std::int64_t now, std::int64_t total, bool upload);
    void onSent(std::uint64_t id);
    void onDone(std::uint64_t id, int curlCode, long status, const std::string& raw, std::string body,
                std::string error);
    void finishJob();

    EventLoop& loop_;
    bool sessionOpen_ = false;
    bool sessionProxy_ = false;  // the session uses the configured proxy
    std::string scheme_ = "http";
    std::string host_;
    int port_ = 80;
    std::string target_;
    std::string method_ = "GET";
    std::string postType_ = "TXT";
    std::string body_;
    bool hasBody_ = false;
    std::string fileName_;
    std::string boundary_;
    bool retry407_ = false;
    bool headerRaised_ = false;
    std::atomic<std::int64_t> fileSize_{0};
    std::atomic<std::int64_t> byteCount_{0};
    std::shared_ptr<Job> job_;
    std::uint64_t jobId_ = 0;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ka
