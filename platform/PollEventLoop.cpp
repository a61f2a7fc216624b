#include "platform/PollEventLoop.h"
#include "platform/SendSync.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <stdexcept>
#include <vector>

namespace ka {


PollEventLoop::PollEventLoop(ClockMode mode) : mode_(mode), loopThread_(std::this_thread::get_id()) {
    origin_ = std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch()).count();
    wakeFd_ = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    if (wakeFd_ < 0) throw std::runtime_error("eventfd failed");
}

PollEventLoop::~PollEventLoop() {
    closing_ = true;
    std::deque<Task> drop;
    {
        std::lock_guard<std::mutex> lk(postMutex_);
        drop.swap(posted_);
    }
    drop.clear();  // wakes senders whose tasks never ran
    if (wakeFd_ >= 0) ::close(wakeFd_);
}

std::int64_t PollEventLoop::realNow() const {
    return std::chrono::duration_cast<Millis>(std::chrono::steady_clock::now().time_since_epoch()).count() -
           origin_;
}

std::int64_t PollEventLoop::nowMs() const { return mode_ == ClockMode::Manual ? manualNow_ : realNow(); }

bool PollEventLoop::isLoopThread() const { return std::this_thread::get_id() == loopThread_; }

size_t PollEventLoop::pendingCount() {
    std::lock_guard<std::mutex> lk(postMutex_);
    return posted_.size();
}

void PollEventLoop::adoptCurrentThread() { loopThread_ = std::this_thread::get_id(); }

void PollEventLoop::wake() {
    std::uint64_t one = 1;
    ssize_t r = ::write(wakeFd_, &one, sizeof one);
    (void)r;  // a full counter still wakes the loop
}

void PollEventLoop::post(Task fn) {
    if (closing_) return;
    {
        std::lock_guard<std::mutex> lk(postMutex_);
        posted_.push_back(std::move(fn));
    }
    wake();
}

bool PollEventLoop::send(Task fn) {
    if (isLoopThread()) {
        fn();
        return true;
    }
    return sendThroughPost([this](Task t) { post(std::move(t)); }, std::move(fn));
}

bool PollEventLoop::runPosted() {
    std::deque<Task> batch;
    {
        std::lock_guard<std::mutex> lk(postMutex_);
        batch.swap(posted_);
    }
    bool any = !batch.empty();
    while (!batch.empty()) {
        Task t = std::move(batch.front());
        batch.pop_front();
        t();
    }
    return any;
}

bool PollEventLoop::fireDueTimers(std::int64_t upTo) {
    bool any = false;
    for (;;) {
        // The earliest due timer; ties go to the older timer.
        TimerId best = 0;
        std::int64_t bestDue = 0;
        for (auto& [id, t] : timers_) {
            if (t.due <= upTo && (best == 0 || t.due < bestDue)) {
                best = id;
                bestDue = t.due;
            }
        }
        if (best == 0) return any;
        if (mode_ == ClockMode::Manual && bestDue > manualNow_) manualNow_ = bestDue;
        auto& rec = timers_.at(best);
        const std::int64_t step = std::max<std::int64_t>(rec.interval, 1);
        // A late real-clock timer fires once and then keeps its rhythm from now on.
        rec.due = mode_ == ClockMode::Manual ? bestDue + step : std::max(rec.due + step, upTo + 1);
        Task fn = rec.fn;  // the handler may stop its own timer
        fn();
        any = true;
        runPosted();
    }
}

EventLoop::TimerId PollEventLoop::startTimer(Millis interval, Task fn) {
    TimerId id = nextId_++;
    std::int64_t iv = std::max<std::int64_t>(interval.count(), 0);
    timers_[id] = TimerRec{nowMs() + iv, iv, std::move(fn)};
    return id;
}

void PollEventLoop::stopTimer(TimerId id) { timers_.erase(id); }

EventLoop::WatchId PollEventLoop::watch(int fd, unsigned events, WatchHandler fn) {
    WatchId id = nextId_++;
    watches_[id] = WatchRec{fd, events, std::move(fn)};
    return id;
}

void PollEventLoop::updateWatch(WatchId id, unsigned events) {
    auto it = watches_.find(id);
    if (it != watches_.end()) it->second.events = events;
}

void PollEventLoop::unwatch(WatchId id) { watches_.erase(id); }

int PollEventLoop::nextTimerWaitMs() const {
    if (mode_ == ClockMode::Manual || timers_.empty()) return -1;
    std::int64_t now = realNow(), best = INT64_MAX;
    for (auto& [id, t] : timers_) best = std::min(best, t.due);
    return static_cast<int>(std::clamp<std::int64_t>(best - now, 0, 1000000));
}

void PollEventLoop::pollOnce(int timeoutMs) {
    std::vector<pollfd> fds;
    std::vector<WatchId> ids;
    fds.push_back(pollfd{wakeFd_, POLLIN, 0});
    ids.push_back(0);
    for (auto& [id, w] : watches_) {
        short ev = 0;
        if (w.events & Readable) ev |= POLLIN;
        if (w.events & Writable) ev |= POLLOUT;
        fds.push_back(pollfd{w.fd, ev, 0});
        ids.push_back(id);
    }
    int n = ::poll(fds.data(), fds.size(), timeoutMs);
    if (n <= 0) return;
    if (fds[0].revents & POLLIN) {
        std::uint64_t v;
        while (::read(wakeFd_, &v, sizeof v) > 0) {
        }
    }
    for (size_t i = 1; i < fds.size(); ++i) {
        if (!fds[i].revents) continue;
        auto it = watches_.find(ids[i]);
        if (it == watches_.end()) continue;  // removed by an earlier handler
        unsigned ev = 0;
        if (fds[i].revents & POLLIN) ev |= Readable;
        if (fds[i].revents & POLLOUT) ev |= Writable;
        if (fds[i].revents & (POLLERR | POLLNVAL)) ev |= Error;
        if (fds[i].revents & POLLHUP) ev |= HangUp;
        // Only report what is asked for, plus errors and hang-ups.
        ev &= (it->second.events | Error | HangUp);
        if (!ev) continue;
        WatchHandler fn = it->second.fn;
        fn(it->second.fd, ev);
    }
}

void PollEventLoop::processPending() {
    runPosted();
    pollOnce(0);
    runPosted();
    fireDueTimers(nowMs());
}

void PollEventLoop::advance(Millis span) {
    if (mode_ != ClockMode::Manual) throw std::logic_error("advance() needs the hand-driven clock");
    std::int64_t target = manualNow_ + std::max<std::int64_t>(span.count(), 0);
    runPosted();
    fireDueTimers(target);
    manualNow_ = target;
    runPosted();
}

bool PollEventLoop::runUntil(const std::function<bool()>& pred, Millis wall) {
    const std::int64_t end = realNow() + wall.count();
    for (;;) {
        runPosted();
        fireDueTimers(nowMs());
        if (pred && pred()) return true;
        std::int64_t left = end - realNow();
        if (left <= 0) return pred ? pred() : false;
        int wait = static_cast<int>(std::min<std::int64_t>(left, 50));
        int t = nextTimerWaitMs();
        if (t >= 0) wait = std::min(wait, t);
        pollOnce(wait);
    }
}

void PollEventLoop::runFor(Millis wall) { runUntil(nullptr, wall); }

void PollEventLoop::run() {
    adoptCurrentThread();
    quit_ = false;
    while (!quit_) {
        runPosted();
        fireDueTimers(nowMs());
        if (quit_) break;
        bool more;
        {
            std::lock_guard<std::mutex> lk(postMutex_);
            more = !posted_.empty();
        }
        pollOnce(more ? 0 : nextTimerWaitMs());
    }
}

void PollEventLoop::quit() {
    quit_ = true;
    wake();
}

}  // namespace ka
