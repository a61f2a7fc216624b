// The loader interface through which every HTTP exchange of the program goes. Callers hold a
// TKestruneCustomHTTP, set its properties and events, start a request and wait for its events;
// a request is asynchronous and only one runs per loader at a time. The concrete loader is
// TKestruneHTTP (uKestruneHTTP.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/KaStream.h"

namespace ka {

// The trace event of every reporting component: (text, message type, align a block).
using TNotifyTrace = std::function<void(const std::string& sText, const std::string& sMsgType, bool bPadBlock)>;

class TKestruneCustomHTTP {
public:
    TKestruneCustomHTTP();
    virtual ~TKestruneCustomHTTP();
    TKestruneCustomHTTP(const TKestruneCustomHTTP&) = delete;
    TKestruneCustomHTTP& operator=(const TKestruneCustomHTTP&) = delete;

    // ---- properties ----
    // Tags every trace line of this loader: "HTTP (" + ProcessID + "): ". Drawn once, 0..998.
    int ProcessID() const { return processId_; }

    bool Proxy = false;
    const std::string& ProxyHost() const { return proxyHost_; }
    virtual void SetProxyHost(const std::string& v) { proxyHost_ = v; }
    std::uint16_t ProxyPort() const { return proxyPort_; }
    virtual void SetProxyPort(std::uint16_t v) { proxyPort_ = v; }
    const std::string& ProxyUser() const { return proxyUser_; }
    virtual void SetProxyUser(const std::string& v) { proxyUser_ = v; }
    // Held in the clear in memory only; never traced.
    const std::string& ProxyPass() const { return proxyPass_; }
    virtual void SetProxyPass(const std::string& v) { proxyPass_ = v; }
    const std::string& UserAgent() const { return userAgent_; }
    virtual void SetUserAgent(const std::string& v) { userAgent_ = v; }
    // Accept-Language; stored in lower case.
    const std::string& Language() const { return language_; }
    virtual void SetLanguage(const std::string& v);
    // Seconds without progress after which a request fails with 408 "TIMEOUT".
    int TimeOut() const { return timeOut_; }
    virtual void SetTimeOut(int seconds) { timeOut_ = seconds; }
    bool WaitForAnswer() const { return waitForAnswer_; }
    virtual void SetWaitForAnswer(bool v) { waitForAnswer_ = v; }

    int Port = 80;
    std::string CurrentUrl;
    bool UserActivity = false;  // set and read by callers only

    // ---- events (raised on the loop thread) ----
    // The answer's body decoded as text (UTF-8), right after OnStreamReceived.
    std::function<void(TKestruneCustomHTTP* Sender, const std::string& aText)> OnTextReceived;
    // The answer's body positioned at 0 (nullptr when there is none). The stream belongs to the
    // loader and is freed right after the event: copy what you keep.
    std::function<void(TKestruneCustomHTTP* Sender, Stream* aStream)> OnStreamReceived;
    std::function<void(TKestruneCustomHTTP* Sender, int aCode, const std::string& aText)> OnErrorReceived;
    std::function<void(TKestruneCustomHTTP* Sender, std::int64_t aPos, std::int64_t aMax)> OnProgress;
    TNotifyTrace OnTrace;

    // ---- operations ----
    virtual void ApplyProxy() {}
    // Reads the stream as lines, joins them with CR LF after every line and raises OnTextReceived
    // with the result as UTF-8 (bytes that are not UTF-8 are read as Windows-1252).
    virtual void DoStreamText(Stream* aStream);
    virtual void DoTextReceived(const std::string& aText);
    virtual void DoProgress(std::int64_t aPos, std::int64_t aMax);
    virtual void DoErrorReceived(int aCode, const std::string& aText);

    // Starts a GET; the answer arrives through the events. Text is returned empty.
    virtual void Get(const std::string& Url, std::string& Text) = 0;
    // Starts a POST of the form parameter Data (already form-encoded). Text is left untouched.
    virtual void Post(const std::string& Url, const std::string& Data, std::string& Text) = 0;
    // Starts a GET whose body is written into aStream, which becomes the loader's.
    virtual void GetToStream(const std::string& Url, std::unique_ptr<Stream> aStream) = 0;
    virtual bool Abort() { return false; }
    virtual bool IsBusy() { return false; }
    virtual void BuildLink(const std::string& BaseUrl, const std::string& Link, std::string& Result) {
        Result.clear();
    }
    virtual void GetHeaderDump(std::string& Text) { Text.clear(); }
    virtual void EncodeParam(const std::string& Text, std::string& Result) { Result.clear(); }
    virtual void DecodeParam(const std::string& Text, std::string& Result) { Result.clear(); }

protected:
    // Raises OnTrace with "HTTP (<ProcessID>): " + text (plain type, block).
    void TraceLine(const std::string& text);

private:
    int processId_;
    std::string proxyHost_, proxyUser_, proxyPass_, userAgent_, language_;
    std::uint16_t proxyPort_ = 0;
    int timeOut_ = 10;
    bool waitForAnswer_ = false;
};

}  // namespace ka
