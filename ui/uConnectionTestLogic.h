// The connection test of the preferences page, without any toolkit: four requests (the service
// root, a static page, a dynamic page with a small and with a large POST body) run one after the
// other on a request queue in the background; the answers set capability flags; the verdict is
// delivered as a posted call (the frame's message $0407) and handled with the dialogs and the
// follow-up messages to the main window. A route trace to the server runs on the UI thread
// meanwhile.
//
// Threads: the queue raises its status 1 (request started) and 4 (queue ended) on its own
// thread. Those are only carried over to the UI thread here (posted to the event loop); every
// other member runs on the UI thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "ui/uPrefsLogic.h"

namespace ka {

class EventLoop;
class TKestruneCustomHTTP;
class TKestruneLangPack;
class TKestruneTraceroute;
class TKestruneUserDataStorage;

// Capability flags.
namespace cap {
inline constexpr std::uint8_t kStatic = 0x01;        // a static page answered as expected
inline constexpr std::uint8_t kDynamic = 0x02;       // a dynamic page answered
inline constexpr std::uint8_t kReached = 0x04;       // the maker's server was reached
inline constexpr std::uint8_t kUrlParam = 0x08;      // parameters in the address arrived
inline constexpr std::uint8_t kPost = 0x10;          // a POST body arrived
inline constexpr std::uint8_t kFatPost = 0x20;       // a large POST body arrived
inline constexpr std::uint8_t kVersionParam = 0x40;  // the version parameter arrived
}  // namespace cap

// The request queue the test runs on (the loader's request queue, TKestruneCustomHTTPStack,
// behind a small interface so the test does not depend on how the queue is built).
class IConnTestQueue {
public:
    // (status, URL of the item or "" for none, value). 1 and 4 arrive on the queue's thread.
    using StatusFn = std::function<void(int status, const std::string& url, int value)>;
    virtual ~IConnTestQueue() = default;
    virtual void SetLoader(TKestruneCustomHTTP* loader) = 0;
    virtual void SetOnStatus(StatusFn fn) = 0;
    // An empty postData is sent as GET.
    virtual void Add(const std::string& url, const std::string& postData) = 0;
    virtual int Count() = 0;
    // Starts the queue's thread. May throw.
    virtual void Start() = 0;
    // Tells the thread to stop; it then ends with status 4 on its own. Destroying the queue stops
    // it too and gives the loader its own event handlers back.
    virtual void Terminate() = 0;
};

// What the test needs of the page that runs it.
class IConnectionTestView {
public:
    virtual ~IConnectionTestView() = default;
    // The network fields as typed (not the stored options).
    virtual TNetFields NetFields() = 0;
    // The page's EnableControls: the controls while no test runs, the progress while one runs.
    virtual void EnableControls(bool on) = 0;
    // The progress bar's maximum (one step per second).
    virtual void SetProgressMax(int max) = 0;
    virtual void SetTraceRouteEnabled(bool on) = 0;
    // The page is in editing mode.
    virtual bool Editing() = 0;
    // Presses the save button (SaveOptions).
    virtual void PressSave() = 0;
};

struct TConnectionTestDeps {
    EventLoop* loop = nullptr;
    IPrefsHost* host = nullptr;
    TKestruneLangPack* langPack = nullptr;
    // The user data storage in force (read at the moment of use).
    std::function<TKestruneUserDataStorage&()> storage;
    std::function<std::unique_ptr<TKestruneCustomHTTP>()> makeLoader;
    // Switches the loader's engine / tells whether it uses the alternative engine (may be empty).
    std::function<void(TKestruneCustomHTTP&, bool)> setUseIE;
    std::function<bool(TKestruneCustomHTTP&)> usesIE;
    std::function<std::unique_ptr<IConnTestQueue>()> makeQueue;
    // The route tracer (default: the system's echo client).
    std::function<std::unique_ptr<TKestruneTraceroute>()> makeTracer;
    std::string programVersion;
    std::string userAgent;
    // The loader's time-out in seconds.
    int timeOut = 30;
    // Time-zone facts (default: GetTimeZoneBias / GetTimeZoneState).
    std::function<int()> timeZoneBias;
    std::function<std::string()> timeZoneState;
};

class TConnectionTest {
public:
    static constexpr int kTimeOut = 30;
    static constexpr int kLargeBodySize = 10000;

    TConnectionTest(IConnectionTestView& view, TConnectionTestDeps deps);
    ~TConnectionTest();
    TConnectionTest(const TConnectionTest&) = delete;
    TConnectionTest& operator=(const TConnectionTest&) = delete;

    // Started by the user (retry count 0) or automatically after the proxy detection (one more).
    // An invalid field stops it with "PROXY CONFIG FAILED"; other failures propagate.
    void StartTest(bool byUser);
    // Escape: stops a running test (when its loader is busy).
    void AbortTest();
    // Traces the route to the server (blocks the UI thread while it runs).
    void RouteTrace();
    // The result message $0407: dialogs and follow-ups.
    void HandleResult(int result, int retryCount);

    // Raised instead of HandleResult when set (the wizard handles results its own way).
    std::function<void(int result, int retryCount)> OnResult;
    TNotifyTrace OnTrace;

    std::uint8_t Flags() const { return flags_; }
    bool Running() const { return queue_ != nullptr; }
    int RetryCount() const { return retryCount_; }
    TKestruneCustomHTTP* Loader() const { return loader_.get(); }

    // The loader's events (public for the tests).
    void TextReceived(TKestruneCustomHTTP* sender, const std::string& text);
    void ErrorReceived(TKestruneCustomHTTP* sender, int code, const std::string& text);
    // Status of the current queue, on the UI thread.
    void QueueStatus(int status, const std::string& url);
    void DumpConfig();
    void Report();

    // The parameter text "&BID=...&VERSION=...&LANG=..&TZ=..&DL=..".
    std::string BuildParams();

private:
    void trace(const std::string& text, const std::string& type = kTracePlain, bool block = false);
    std::string text(const std::string& key) const;
    std::string baseUrl();
    void postResult(int result, int retry);

    IConnectionTestView& view_;
    TConnectionTestDeps deps_;
    std::unique_ptr<TKestruneCustomHTTP> loader_;
    std::unique_ptr<IConnTestQueue> queue_;
    // Counts the queues; a status of a queue that was given up is ignored.
    int queueGeneration_ = 0;
    int retryCount_ = 0;
    std::uint8_t flags_ = 0;
    std::shared_ptr<TConnectionTest*> alive_;
};

// The flags an answer of the dynamic page reports: an INI text with "[HEAD]" whose section
// "BODY" holds HAS_VER_PARAM, HAS_URL_PARAM, HAS_POST_PARAM and HAS_FAT_POST_PARAM = "Y".
std::uint8_t DynamicPageFlags(const std::string& text);

}  // namespace ka
