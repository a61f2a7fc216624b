#include "platform/Signals.h"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>

namespace ka::platform {

namespace {
volatile int g_writeFd = -1;

void onSignal(int sig) {
    int fd = g_writeFd;
    if (fd >= 0) {
        unsigned char b = static_cast<unsigned char>(sig);
        ssize_t r = ::write(fd, &b, 1);
        (void)r;
    }
}
}  // namespace

TerminationSignals::TerminationSignals(EventLoop& loop, std::function<void(int)> handler)
    : handler_(std::move(handler)) {
    if (::pipe2(pipe_, O_NONBLOCK | O_CLOEXEC) != 0) return;
    g_writeFd = pipe_[1];
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
    watch_ = FdWatch(loop, pipe_[0], EventLoop::Readable, [this](int fd, unsigned) {
        unsigned char b;
        while (::read(fd, &b, 1) == 1)
            if (handler_) handler_(b);
    });
}

TerminationSignals::~TerminationSignals() {
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    sigemptyset(&sa.sa_mask);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) ::sigaction(s, &sa, nullptr);
    g_writeFd = -1;
    watch_.reset();
    if (pipe_[0] >= 0) ::close(pipe_[0]);
    if (pipe_[1] >= 0) ::close(pipe_[1]);
}

}  // namespace ka::platform
