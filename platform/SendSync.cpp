#include "platform/SendSync.h"

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>

namespace ka {

namespace {

struct SendState {
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
    bool ran = false;
    std::exception_ptr error;
};

// Destroyed with the queued task, whether or not it ran, so a waiting sender always wakes.
struct SendGuard {
    std::shared_ptr<SendState> st;
    explicit SendGuard(std::shared_ptr<SendState> s) : st(std::move(s)) {}
    ~SendGuard() {
        std::lock_guard<std::mutex> lk(st->m);
        st->done = true;
        st->cv.notify_all();
    }
};

}  // namespace

bool sendThroughPost(const std::function<void(std::function<void()>)>& post, std::function<void()> fn) {
    auto st = std::make_shared<SendState>();
    {
        auto guard = std::make_shared<SendGuard>(st);
        post([guard, fn = std::move(fn)] {
            try {
                fn();
            } catch (...) {
                guard->st->error = std::current_exception();
            }
            guard->st->ran = true;
        });
    }
    std::unique_lock<std::mutex> lk(st->m);
    st->cv.wait(lk, [&] { return st->done; });
    if (st->error) std::rethrow_exception(st->error);
    return st->ran;
}

}  // namespace ka
