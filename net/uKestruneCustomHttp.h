// The loader interface through which every HTTP exchange of the program goes. Callers hold a
// TKestruneCustomHTTP, set its properties and events, start a request and wait for its events;
// a request is asynchronous and only one runs per loader at a time. The concrete loader is
// TKestruneHTTP (uKestruneHTTP.h).
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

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

class TKestruneCustomHTTPStack;

// One queued request of TKestruneCustomHTTPStack.
class TKestruneCustomHTTPStackItem {
public:
    std::string Url;
    std::string PostData;                    // empty: sent as GET, else as POST
    TKestruneCustomHTTP* Loader = nullptr;  // the loader that serves the item
};

// A worker thread that runs a queue of requests one after the other over one loader and reports
// each step through OnStatus:
//   1 (item, 0)                 the item was taken from the queue and its request started
//   4 (none, 0)                 the thread ends (queue empty or told to stop)
//   5 (item, length of text)    the item's answer text arrived
//   6 (item, error code)        the loader reported an error for the item
// 1 and 4 are raised on the queue thread, 5 and 6 on the loop thread (where the loader's events
// arrive); a handler that touches the user interface carries the call over to the loop thread.
//
// Use: create, SetLoader, assign OnStatus, Add the items, Start. The thread ends by itself when
// the list is empty and no answer is awaited. Terminate stops it early (within moments: its
// pause between two looks at the queue is interrupted). The owner frees the object; freeing
// stops and joins the thread and gives the loader its own handlers back.
class TKestruneCustomHTTPStack {
public:
    using TStatusEvent = std::function<void(TKestruneCustomHTTPStack* Sender, TKestruneCustomHTTPStackItem* Item,
                                            std::uint8_t Status, int Value)>;
    // The pause of the thread between two looks at the queue.
    static constexpr int kSleepMs = 500;

    TKestruneCustomHTTPStack();
    ~TKestruneCustomHTTPStack();
    TKestruneCustomHTTPStack(const TKestruneCustomHTTPStack&) = delete;
    TKestruneCustomHTTPStack& operator=(const TKestruneCustomHTTPStack&) = delete;

    // Set before Start; raised on the thread named above.
    TStatusEvent OnStatus;

    void SetLoader(TKestruneCustomHTTP* aLoader);
    TKestruneCustomHTTP* Loader() const { return loader_; }
    TKestruneCustomHTTPStackItem* Add(const std::string& Url, const std::string& PostData);
    // Aborts the item's request, removes and frees the item and clears the reference.
    void Remove(TKestruneCustomHTTPStackItem*& Item);
    int Count();
    // Takes the next item and starts its request; false when the list is empty.
    bool Next();
    void DoNotifiyStatus(TKestruneCustomHTTPStackItem* Item, std::uint8_t Status, int Value);

    // Starts the thread (it is created suspended). A second call does nothing.
    void Start();
    // Tells the thread to stop; status 4 follows.
    void Terminate();
    bool Terminated() const { return terminated_; }
    bool Running() const { return running_; }
    // Waits until the thread has ended (not from the queue thread itself).
    void WaitFor();

private:
    void execute();
    void textHook(TKestruneCustomHTTP* Sender, const std::string& aText);
    void errorHook(TKestruneCustomHTTP* Sender, int aCode, const std::string& aText);
    void restoreHandlers();

    std::recursive_mutex lock_;
    std::mutex sleepMutex_;
    std::condition_variable_any wake_;
    std::list<std::unique_ptr<TKestruneCustomHTTPStackItem>> items_;
    TKestruneCustomHTTPStackItem* current_ = nullptr;
    TKestruneCustomHTTP* loader_ = nullptr;
    std::function<void(TKestruneCustomHTTP*, const std::string&)> savedText_;
    std::function<void(TKestruneCustomHTTP*, int, const std::string&)> savedError_;
    std::thread thread_;
    std::atomic<bool> terminated_{false};
    std::atomic<bool> running_{false};
    bool started_ = false;
};

}  // namespace ka
