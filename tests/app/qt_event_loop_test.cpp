#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QCoreApplication>
#include <atomic>
#include <thread>

#include "app/QtEventLoop.h"

using namespace std::chrono_literals;

namespace {
QCoreApplication& app() {
    static int argc = 1;
    static char name[] = "qt_event_loop_test";
    static char* argv[] = {name, nullptr};
    static QCoreApplication a(argc, argv);
    return a;
}

// Dispatches Qt events until pred holds or the wall-clock bound passes.
bool pumpUntil(ka::EventLoop& loop, const std::function<bool()>& pred, std::chrono::milliseconds bound) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!pred()) {
        if (std::chrono::steady_clock::now() > end) return false;
        loop.processPending();
        std::this_thread::sleep_for(1ms);
    }
    return true;
}
}  // namespace

TEST(QtEventLoop, SendFromWorkerRunsOnTheGuiThreadAndBlocks) {
    app();
    ka::QtEventLoop loop;
    std::atomic<bool> returned{false};
    bool onLoop = false, waited = false;
    std::thread worker([&] {
        loop.send([&] {
            onLoop = loop.isLoopThread();
            std::this_thread::sleep_for(10ms);
            waited = !returned.load();
        });
        returned = true;
    });
    ASSERT_TRUE(pumpUntil(loop, [&] { return returned.load(); }, 10s));
    worker.join();
    EXPECT_TRUE(onLoop);
    EXPECT_TRUE(waited);
}

TEST(QtEventLoop, TimersWatchesAndPostedCallsArrive) {
    app();
    ka::QtEventLoop loop;
    std::vector<std::string> events;
    loop.post([&] { events.push_back("posted"); });
    ka::Timer t(loop, ka::Millis(10));
    t.OnTimer = [&] {
        events.push_back("timer");
        t.setEnabled(false);  // stopping itself inside its own handler is allowed
    };
    t.setEnabled(true);
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    ka::FdWatch w(loop, sv[0], ka::EventLoop::Readable, [&](int fd, unsigned) {
        char c;
        if (::read(fd, &c, 1) == 1) events.push_back(std::string("read ") + c);
        w.reset();
    });
    ASSERT_EQ(::write(sv[1], "x", 1), 1);
    ASSERT_TRUE(pumpUntil(loop, [&] { return events.size() >= 3; }, 10s));
    EXPECT_EQ(events.front(), "posted");
    EXPECT_NE(std::find(events.begin(), events.end(), "timer"), events.end());
    EXPECT_NE(std::find(events.begin(), events.end(), "read x"), events.end());
    ::close(sv[0]);
    ::close(sv[1]);
}
