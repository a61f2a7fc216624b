// Termination requests (SIGTERM, SIGINT, SIGHUP) delivered as calls on the loop thread, so the
// program can close politely when its session ends or the restart helper asks it to.
#pragma once

#include <functional>

#include "platform/EventLoop.h"

namespace ka::platform {

class TerminationSignals {
public:
    // handler(signal number) runs on the loop thread. One instance per process.
    TerminationSignals(EventLoop& loop, std::function<void(int)> handler);
    ~TerminationSignals();
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    int pipe_[2] = {-1, -1};
    FdWatch watch_;
    std::function<void(int)> handler_;
};

}  // namespace ka::platform
