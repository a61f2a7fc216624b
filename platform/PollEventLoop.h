// poll(2) based event loop for tests and console tools. Its clock is either the real monotonic
// clock or one driven by hand (advance()), so a ten-second time-out is tested in microseconds.
#pragma once

#include <atomic>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

#include "platform/EventLoop.h"

namespace ka {

class PollEventLoop : public EventLoop {
public:
    enum class ClockMode { Real, Manual };
    explicit PollEventLoop(ClockMode mode = ClockMode::Real);
    ~PollEventLoop() override;
    PollEventLoop(const PollEventLoop&) = delete;
    PollEventLoop& operator=(const PollEventLoop&) = delete;

    void post(Task fn) override;
    bool send(Task fn) override;
    void processPending() override;
    TimerId startTimer(Millis interval, Task fn) override;
    void stopTimer(TimerId id) override;
    WatchId watch(int fd, unsigned events, WatchHandler fn) override;
    void updateWatch(WatchId id, unsigned events) override;
    void unwatch(WatchId id) override;
    void run() override;
    void quit() override;
    bool isLoopThread() const override;
    std::int64_t nowMs() const override;

    // Hand-driven clock only: move the clock forward, firing every timer that falls due on the
    // way, in due order (a timer due twice in the span fires twice).
    void advance(Millis span);

    // Wait for descriptors and posted work for at most `wall` of real time, dispatching what
    // arrives, until pred() holds. Returns pred(). Bounded: never waits longer than `wall`.
    bool runUntil(const std::function<bool()>& pred, Millis wall);
    // Dispatch for `wall` of real time.
    void runFor(Millis wall);

    // Number of posted tasks not yet run.
    size_t pendingCount();

    // Make the current thread the loop thread (for a loop handed to a worker thread).
    void adoptCurrentThread();

private:
    struct TimerRec {
        std::int64_t due;
        std::int64_t interval;
        Task fn;
    };
    struct WatchRec {
        int fd;
        unsigned events;
        WatchHandler fn;
    };

    bool runPosted();
    bool fireDueTimers(std::int64_t upTo);
    // Poll the descriptors for at most timeoutMs (-1 = no limit) and dispatch.
    void pollOnce(int timeoutMs);
    std::int64_t realNow() const;
    int nextTimerWaitMs() const;
    void wake();

    ClockMode mode_;
    std::int64_t manualNow_ = 0;
    std::int64_t origin_;
    std::thread::id loopThread_;
    std::mutex postMutex_;
    std::deque<Task> posted_;
    std::map<TimerId, TimerRec> timers_;
    std::map<WatchId, WatchRec> watches_;
    std::uint64_t nextId_ = 1;
    int wakeFd_ = -1;
    std::atomic<bool> quit_{false};
    std::atomic<bool> closing_{false};
};

}  // namespace ka
