// TKestruneHTTP: the one concrete loader. It serves the loader interface with one TKaHTTPCL,
// which works through its own socket or, after UseIE(true), through the libcurl engine. It adds
// the inactivity time-out (408 "TIMEOUT"), the header values every request carries, the form
// of POST bodies ("P=" + data + "&"), progress reporting and trace lines tagged with ProcessID.
//
// Everything lives on the loop thread. Get, Post, GetToStream and Abort may be called from
// another thread (the request queue does): the call is then carried over to the loop thread.
#pragma once

#include <memory>
#include <string>

#include "net/KaHTTPCL.h"
#include "net/uKestruneCustomHttp.h"
#include "platform/EventLoop.h"

namespace ka {

// The loader's time-out timer: a timer with no additions.
using TTimeOut = Timer;

class TKestruneHTTP : public TKestruneCustomHTTP {
public:
    explicit TKestruneHTTP(EventLoop& loop);
    ~TKestruneHTTP() override;

    void SetUserAgent(const std::string& v) override;
    void SetTimeOut(int seconds) override;
    void ApplyProxy() override;

    void Get(const std::string& Url, std::string& Text) override;
    void Post(const std::string& Url, const std::string& Data, std::string& Text) override;
    void GetToStream(const std::string& Url, std::unique_ptr<Stream> aStream) override;
    bool Abort() override;
    bool IsBusy() override;
    void BuildLink(const std::string& BaseUrl, const std::string& Link, std::string& Result) override;
    // The last answer's header as "Name: value" lines; throws "INVALID HEADER." on failure.
    void GetHeaderDump(std::string& Text) override;
    void EncodeParam(const std::string& Text, std::string& Result) override;
    void DecodeParam(const std::string& Text, std::string& Result) override;

    // Switches the libcurl engine on or off (option "USEIE").
    void UseIE(bool on);
    bool IsIE() const;
    static std::string EngineName() { return "KaHTTP-Ctrl v1"; }
    static TURLRec SplitUrl(const std::string& Url);

    TKaHTTPCL& Client() { return *client_; }
    bool TimeoutFailed() const { return timeoutFailed_; }

private:
    void ApplyHeaderValues();
    void startTimer();
    void onTimeout();
    void onChange();
    void DoResponseComplete(const THTTPResponceHeader& header, const std::string& fileName, MemoryStream* stream);
    void DoLoaderResponceHeader(const THTTPResponceHeader& header);
    // Runs fn on the loop thread: at once there, else posted (guarded against destruction).
    void onLoop(std::function<void()> fn);

    EventLoop& loop_;
    std::unique_ptr<TKaHTTPCL> client_;
    TTimeOut timer_;
    bool timeoutFailed_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace ka
