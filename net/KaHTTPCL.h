// TKaHTTPCL: the program's own HTTP/1.1 client on top of TKaSocket. It prepares a request from
// a URL (GET, POST of a form text, a file or a multipart body), resolves the host or the proxy,
// connects, writes the request line and header fields in a fixed order, parses the status line
// and header lines into a THTTPResponceHeader and reads the body (counted, chunked or up to the
// end of the connection). With AutoRequest it handles 100/101, redirects (302/303/307, with a
// loop guard) and the proxy's 407 itself. UseIE hands the work to the libcurl engine
// (TIeHttpClient) instead of the socket.
//
// One request runs at a time; the owner closes the client before each new request. Everything
// runs on the loop thread; failures are trace lines and a missing completion (the loader's
// inactivity time-out ends such a request).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "net/KaHTTPVarU.h"
#include "net/KaSocket.h"

namespace ka {

class TIeHttpClient;

class TKaHTTPCL : public TKaSocket {
public:
    // Request machine states.
    enum : int {
        RS_SEND = 55188,      // request sent or to be sent
        RS_CLOSING = 55189,   // closing: the connection is for another host
        RS_CONNECT = 55190,   // connecting
        RS_RESOLVE = 55191,   // resolving the host name
    };
    // Redirects followed for one request before the answer is reported as it is.
    static constexpr int kMaxRedirects = 20;

    explicit TKaHTTPCL(EventLoop& loop);
    ~TKaHTTPCL() override;

    // ---- published properties ----
    THeader KaHeader;          // request defaults and credentials
    bool AutoRequest = false;  // handle 100/101, 302/303/307 and 407 inside the client
    bool Proxy = false;
    std::string ProxyAdr;
    int ProxyPort = 8080;

    // ---- events (loop thread) ----
    TOnStreamReceived OnStreamReceived;      // used when OnResponceComplete is not assigned
    TOnResponceHeader OnResponceHeader;      // only with AutoRequest off
    TOnResponceComplete OnResponceComplete;  // the stream (or nullptr) is freed after the event
    std::function<void(TKaSocket* Sender)> OnDNSError;

    // ---- operations ----
    // Prepares a request from Url; DocumentName receives the URL's document part.
    void SetCmd(const std::string& Url, std::string& DocumentName);
    void SetCmdGet(const std::string& Url);
    // Type: "TXT" (Data is the form text), "FILE" (Data names the file), "MULTIPART".
    void SetCmdPost(const std::string& Url, const std::string& Referer, const std::string& Data,
                    const std::string& Type);
    void SendRequest();
    bool Close() override;
    bool Connect() override;
    void UseIE(bool on);
    bool IsIE() const { return ie_ != nullptr; }
    TIeHttpClient* IeEngine() const { return ie_.get(); }
    void SetProxy(bool on);
    static std::string BuildLink(const std::string& BaseUrl, const std::string& Link);

    std::int64_t GetFileSize() override;
    std::int64_t GetByteCount() override;
    std::string GetAddress() override;

    // ---- state ----
    THTTPRequestHeader& RequestHeader() { return req_; }
    const THTTPResponceHeader& ResponceHeader() const { return res_; }
    bool KA_ConnectionLaeuft() const { return connectionLaeuft_; }
    int RequestState() const { return requestState_; }
    bool ExpectHeader() const { return expectHeader_; }
    const std::string& ConnectHost() const { return connectHost_; }
    const std::string& FileName() const { return fileName_; }

protected:
    void Change() override;
    void MsgComplet() override;
    void EventAysnGetHostByName(int error) override;
    void EventClose(int error) override;
    void EventConnect(int error) override;
    void StreamSended(int error) override;

private:
    void resetRequestHeader();
    void resetResponceHeader();
    // Host field, connect host and target for the URL record (direct or through the proxy).
    void applyUrl(const TURLRec& url, int port);
    void DoRequest();
    void SendReq();
    void DoResponce(const std::string& line);
    void headerLine(const std::string& line);
    void headerEnd();
    // The body is complete: hand it over and end or keep the connection.
    void finishBody(bool closeAfter);
    void ResponceComplete(const std::string& FileName, MemoryStream* Stream);
    void Report(const std::string& FileName, MemoryStream* Stream);
    void DoAutoRequestMovedLocation(const std::string& FileName, MemoryStream* Stream);
    void DoAutoRequestProxyAuth(const std::string& FileName, MemoryStream* Stream);
    void hookIe();
    void ieStreamReceived(const std::string& FileName, MemoryStream* Stream);

    THTTPRequestHeader req_;
    THTTPResponceHeader res_;
    bool connectionLaeuft_ = false;
    bool expectHeader_ = false;
    bool hasContentType_ = false;
    bool hasContentLength_ = false;
    bool untilClose_ = false;  // the body ends with the connection
    std::uint64_t bodyMark_ = 0;
    int requestState_ = 0;
    std::string connectedHost_;
    std::string originHost_;
    int originPort_ = 80;
    std::string connectHost_;
    std::string fileName_;
    std::string currentUrl_;  // absolute URL of the running request (for relative redirects)
    std::vector<std::string> redirectHistory_;
    bool firstAttempt_ = true;
    bool proxyActive_ = false;
    std::uint64_t requestSerial_ = 0;  // grows with every SendRequest
    std::unique_ptr<TIeHttpClient> ie_;
};

}  // namespace ka
