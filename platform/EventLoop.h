// The one event loop of the program. Everything that a window message, a timer, a socket
// notification or a loader event did on the desktop becomes a call on this interface, and every
// such call runs on the loop's own thread (the UI thread).
//
// Two implementations exist: the Qt one used by ferlane (app/) and PollEventLoop (poll(2) based)
// used by tests and console tools, whose clock can be driven by hand.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

namespace ka {

using Millis = std::chrono::milliseconds;

class EventLoop {
public:
    using Task = std::function<void()>;
    using TimerId = std::uint64_t;
    using WatchId = std::uint64_t;

    // Readiness flags for file-descriptor watches.
    enum : unsigned { Readable = 1u, Writable = 2u, Error = 4u, HangUp = 8u };
    using WatchHandler = std::function<void(int fd, unsigned events)>;

    virtual ~EventLoop() = default;

    // Queue fn to run on the loop thread (PostMessage). Safe from any thread.
    virtual void post(Task fn) = 0;

    // Run fn on the loop thread and return when it has run (SendMessage). Called on the loop
    // thread itself it runs fn at once. Exceptions thrown by fn are caught on the loop thread and
    // rethrown to the caller. Returns false when the loop was stopped before fn could run.
    virtual bool send(Task fn) = 0;

    // Run what is due now: posted tasks, due timers and ready descriptors. Never blocks.
    // Only on the loop thread.
    virtual void processPending() = 0;

    // Timers: fire fn every interval until stopped. Only on the loop thread.
    virtual TimerId startTimer(Millis interval, Task fn) = 0;
    virtual void stopTimer(TimerId id) = 0;

    // Descriptor watches. events is a mask of Readable/Writable; Error and HangUp are always
    // reported. Only on the loop thread.
    virtual WatchId watch(int fd, unsigned events, WatchHandler fn) = 0;
    virtual void updateWatch(WatchId id, unsigned events) = 0;
    virtual void unwatch(WatchId id) = 0;

    // Run until quit() is called. quit() is safe from any thread.
    virtual void run() = 0;
    virtual void quit() = 0;

    virtual bool isLoopThread() const = 0;

    // Milliseconds on the loop's clock (monotonic; hand-driven in tests).
    virtual std::int64_t nowMs() const = 0;
};

// A restartable timer bound to a loop with the usual Interval/Enabled/OnTimer shape.
// Owned by the component that uses it; stops itself on destruction. Loop thread only.
class Timer {
public:
    explicit Timer(EventLoop& loop, Millis interval = Millis(1000)) : loop_(loop), interval_(interval) {}
    ~Timer() { stop(); }
    Timer(const Timer&) = delete;
    Timer& operator=(const Timer&) = delete;

    std::function<void()> OnTimer;

    Millis interval() const { return interval_; }
    void setInterval(Millis ms) {
        interval_ = ms;
        if (enabled()) {
            stop();
            start();
        }
    }
    bool enabled() const { return id_ != 0; }
    void setEnabled(bool on) {
        if (on == enabled()) return;
        if (on)
            start();
        else
            stop();
    }

private:
    void start() {
        id_ = loop_.startTimer(interval_, [this] {
            if (OnTimer) OnTimer();
        });
    }
    void stop() {
        if (id_ != 0) loop_.stopTimer(id_);
        id_ = 0;
    }

    EventLoop& loop_;
    Millis interval_;
    EventLoop::TimerId id_ = 0;
};

// A watch that removes itself when it goes out of scope.
class FdWatch {
public:
    FdWatch() = default;
    FdWatch(EventLoop& loop, int fd, unsigned events, EventLoop::WatchHandler fn)
        : loop_(&loop), id_(loop.watch(fd, events, std::move(fn))) {}
    ~FdWatch() { reset(); }
    FdWatch(FdWatch&& o) noexcept : loop_(o.loop_), id_(o.id_) { o.id_ = 0; }
    FdWatch& operator=(FdWatch&& o) noexcept {
        if (this != &o) {
            reset();
            loop_ = o.loop_;
            id_ = o.id_;
            o.id_ = 0;
        }
        return *this;
    }
    void update(unsigned events) {
        if (id_) loop_->updateWatch(id_, events);
    }
    void reset() {
        if (id_) loop_->unwatch(id_);
        id_ = 0;
    }
    bool active() const { return id_ != 0; }

private:
    EventLoop* loop_ = nullptr;
    EventLoop::WatchId id_ = 0;
};

}  // namespace ka
