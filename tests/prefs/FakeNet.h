// Doubles for the connection test: a scripted loader that answers on the event loop, a request
// queue with a real worker thread that behaves as the loader's request queue does (status 1 and 4
// on its thread, 5 and 6 from the loader's events), and an echo client for the route trace.
#pragma once

#include <arpa/inet.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "net/KaHTTPTools.h"
#include "net/uKestruneCustomHttp.h"
#include "platform/EventLoop.h"
#include "sysinfo/uKestrunePing.h"
#include "ui/uConnectionTestLogic.h"

namespace ka::test {

struct Answer {
    std::string text;
    int error = 0;      // > 0: OnErrorReceived with this code
    bool hold = false;  // never answers (until aborted)
};

class FakeLoader : public TKestruneCustomHTTP {
public:
    using Script = std::function<Answer(const std::string& url, const std::string& data)>;
    struct Request {
        std::string url, data;
        bool post;
    };

    FakeLoader(EventLoop& loop, Script script) : loop_(loop), script_(std::move(script)) {}

    void Get(const std::string& Url, std::string& Text) override {
        Text.clear();
        start(Url, "", false);
    }
    void Post(const std::string& Url, const std::string& Data, std::string&) override { start(Url, Data, true); }
    void GetToStream(const std::string& Url, std::unique_ptr<Stream>) override { start(Url, "", false); }
    bool Abort() override {
        ++aborts;
        ++serial_;
        busy_ = false;
        return true;
    }
    bool IsBusy() override { return busy_; }
    void EncodeParam(const std::string& Text, std::string& Result) override { Result = FormEncode(Text); }

    std::vector<Request> requests;
    int aborts = 0;

private:
    void start(const std::string& url, const std::string& data, bool post) {
        CurrentUrl = url;
        requests.push_back({url, data, post});
        busy_ = true;
        const int serial = ++serial_;
        Answer a = script_(url, data);
        if (a.hold) return;
        loop_.post([this, serial, a] {
            if (serial != serial_ || !busy_) return;  // aborted meanwhile
            busy_ = false;
            if (a.error > 0)
                DoErrorReceived(a.error, a.text);
            else
                DoTextReceived(a.text);
        });
    }

    EventLoop& loop_;
    Script script_;
    bool busy_ = false;
    int serial_ = 0;
};

// Runs the items one after the other on its own thread; the requests themselves are started on
// the loop's thread, where the loader lives.
class FakeQueue : public IConnTestQueue {
public:
    explicit FakeQueue(EventLoop& loop) : loop_(loop) {}
    ~FakeQueue() override {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        SetLoader(nullptr);
    }

    void SetLoader(TKestruneCustomHTTP* loader) override {
        if (loader == loader_) return;
        if (loader_) {
            loader_->OnTextReceived = savedText_;
            loader_->OnErrorReceived = savedError_;
        }
        loader_ = loader;
        if (!loader_) return;
        savedText_ = loader_->OnTextReceived;
        savedError_ = loader_->OnErrorReceived;
        loader_->OnTextReceived = [this](TKestruneCustomHTTP* s, const std::string& t) {
            if (savedText_) savedText_(s, t);
            finished(5, static_cast<int>(t.size()));
        };
        loader_->OnErrorReceived = [this](TKestruneCustomHTTP* s, int code, const std::string& t) {
            if (savedError_) savedError_(s, code, t);
            finished(6, code);
        };
    }
    void SetOnStatus(StatusFn fn) override { onStatus_ = std::move(fn); }
    void Add(const std::string& url, const std::string& postData) override {
        std::lock_guard<std::mutex> g(m_);
        items_.push_back({url, postData});
    }
    int Count() override {
        std::lock_guard<std::mutex> g(m_);
        return static_cast<int>(items_.size());
    }
    void Start() override {
        if (failStart) throw std::runtime_error("cannot start the queue");
        thread_ = std::thread([this] { run(); });
    }
    void Terminate() override { stop_ = true; }

    bool failStart = false;
    std::atomic<int> status4{0};

private:
    struct Item {
        std::string url, data;
    };
    void run() {
        while (!stop_ && (hasCurrent() || next())) std::this_thread::sleep_for(std::chrono::milliseconds(2));
        ++status4;
        if (onStatus_) onStatus_(4, "", 0);
    }
    bool hasCurrent() {
        std::lock_guard<std::mutex> g(m_);
        return current_;
    }
    bool next() {
        Item item;
        {
            std::lock_guard<std::mutex> g(m_);
            if (items_.empty()) return false;
            item = items_.front();
            items_.pop_front();
            current_ = true;
        }
        if (onStatus_) onStatus_(1, item.url, 0);
        TKestruneCustomHTTP* loader = loader_;
        loop_.post([loader, item] {
            std::string text;
            if (item.data.empty())
                loader->Get(item.url, text);
            else
                loader->Post(item.url, item.data, text);
        });
        return true;
    }
    void finished(int status, int value) {
        if (onStatus_) onStatus_(status, "", value);
        std::lock_guard<std::mutex> g(m_);
        current_ = false;
    }

    EventLoop& loop_;
    TKestruneCustomHTTP* loader_ = nullptr;
    std::function<void(TKestruneCustomHTTP*, const std::string&)> savedText_;
    std::function<void(TKestruneCustomHTTP*, int, const std::string&)> savedError_;
    StatusFn onStatus_;
    std::mutex m_;
    std::deque<Item> items_;
    bool current_ = false;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The target answers at once: a route of one hop.
class DirectEcho : public TIcmpEchoClient {
public:
    platform::IcmpProbe::Reply Echo(std::uint32_t target, int, int) override {
        platform::IcmpProbe::Reply r;
        r.outcome = platform::IcmpProbe::Outcome::EchoReply;
        r.from = target;
        return r;
    }
};

// What the reference service's pages answer, for a script on top.
inline Answer ServiceAnswer(const std::string& url, const std::string& data, const char* hasPost = "Y",
                            const char* hasFat = "Y") {
    if (url.find("setupCheck.html") != std::string::npos) return {"<ping>OK</ping>\r\n"};
    if (url.find("setupCheck.cfm") != std::string::npos)
        return {std::string("[HEAD]\r\n[BODY]\r\nHAS_VER_PARAM=Y\r\nHAS_URL_PARAM=Y\r\nHAS_POST_PARAM=") + hasPost +
                "\r\nHAS_FAT_POST_PARAM=" + hasFat + "\r\n"};
    return {"<html>KA Login reference service</html>\r\n"};
}

}  // namespace ka::test
