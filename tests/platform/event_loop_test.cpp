#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/PollEventLoop.h"

using namespace std::chrono_literals;
using ka::EventLoop;
using ka::Millis;
using ka::PollEventLoop;

TEST(PollEventLoop, SendFromWorkerBlocksUntilRunOnLoopThread) {
    PollEventLoop loop;
    std::atomic<bool> sendReturned{false};
    std::thread::id ranOn;
    bool ranBeforeReturn = false;
    std::thread worker([&] {
        loop.send([&] {
            ranOn = std::this_thread::get_id();
            std::this_thread::sleep_for(20ms);  // the worker must still be waiting here
            ranBeforeReturn = !sendReturned.load();
        });
        sendReturned = true;
    });
    ASSERT_TRUE(loop.runUntil([&] { return sendReturned.load(); }, 5000ms));
    worker.join();
    EXPECT_EQ(ranOn, std::this_thread::get_id());
    EXPECT_TRUE(ranBeforeReturn);
}

TEST(PollEventLoop, SendRethrowsTheTaskError) {
    PollEventLoop loop;
    std::atomic<int> phase{0};
    std::thread worker([&] {
        try {
            loop.send([] { throw std::runtime_error("boom"); });
        } catch (const std::runtime_error& e) {
            phase = std::string(e.what()) == "boom" ? 1 : 2;
        }
    });
    ASSERT_TRUE(loop.runUntil([&] { return phase.load() != 0; }, 5000ms));
    worker.join();
    EXPECT_EQ(phase.load(), 1);
}

TEST(PollEventLoop, SendUnblocksWhenTheLoopGoesAwayFirst) {
    auto loop = std::make_unique<PollEventLoop>();
    std::atomic<int> result{0};
    std::thread worker([&] { result = loop->send([] {}) ? 1 : 2; });
    // Wait until the task is queued, then destroy the loop without running it.
    for (int i = 0; i < 5000 && loop->pendingCount() == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(loop->pendingCount(), 1u);
    loop.reset();
    worker.join();
    EXPECT_EQ(result.load(), 2);
}

TEST(PollEventLoop, TimersFireInDueOrderUnderHandDrivenClock) {
    PollEventLoop loop(PollEventLoop::ClockMode::Manual);
    std::vector<std::string> fired;
    ka::Timer slow(loop, Millis(10000));
    ka::Timer fast(loop, Millis(3000));
    slow.OnTimer = [&] { fired.push_back("10s@" + std::to_string(loop.nowMs())); };
    fast.OnTimer = [&] { fired.push_back("3s@" + std::to_string(loop.nowMs())); };
    slow.setEnabled(true);
    fast.setEnabled(true);

    auto start = std::chrono::steady_clock::now();
    loop.advance(Millis(9999));
    EXPECT_EQ(fired, (std::vector<std::string>{"3s@3000", "3s@6000", "3s@9000"}));
    loop.advance(Millis(1));
    EXPECT_EQ(fired.back(), "10s@10000");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);  // no real waiting happened

    // A one-shot timer that disables itself fires once only.
    int shots = 0;
    ka::Timer once(loop, Millis(100));
    once.OnTimer = [&] {
        ++shots;
        once.setEnabled(false);
    };
    once.setEnabled(true);
    loop.advance(Millis(1000));
    EXPECT_EQ(shots, 1);
}

TEST(PollEventLoop, RealClockTimerAndPostedTasksKeepOrder) {
    PollEventLoop loop;
    std::vector<int> order;
    loop.post([&] { order.push_back(1); });
    loop.post([&] { order.push_back(2); });
    ka::Timer t(loop, Millis(20));
    t.OnTimer = [&] {
        order.push_back(3);
        t.setEnabled(false);
    };
    t.setEnabled(true);
    ASSERT_TRUE(loop.runUntil([&] { return order.size() == 3; }, 5000ms));
    EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(PollEventLoop, DescriptorWatchReportsReadinessAndCanBeRemovedInsideHandler) {
    PollEventLoop loop;
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, sv), 0);
    std::string got;
    ka::FdWatch w(loop, sv[0], EventLoop::Readable, [&](int fd, unsigned ev) {
        char buf[16];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) got.append(buf, static_cast<size_t>(n));
        w.reset();  // removing itself while being dispatched is allowed
    });
    ASSERT_EQ(::write(sv[1], "hi", 2), 2);
    ASSERT_TRUE(loop.runUntil([&] { return !got.empty(); }, 5000ms));
    EXPECT_EQ(got, "hi");
    EXPECT_FALSE(w.active());

    // Writable readiness only when asked for.
    int writable = 0;
    ka::FdWatch ww(loop, sv[1], 0, [&](int, unsigned ev) {
        if (ev & EventLoop::Writable) ++writable;
    });
    loop.processPending();
    EXPECT_EQ(writable, 0);
    ww.update(EventLoop::Writable);
    loop.processPending();
    EXPECT_EQ(writable, 1);
    ::close(sv[0]);
    ::close(sv[1]);
}

TEST(PollEventLoop, RunStopsOnQuitFromAnotherThread) {
    PollEventLoop loop;
    std::thread t([&] {
        std::this_thread::sleep_for(20ms);
        loop.quit();
    });
    loop.run();  // returns once quit() arrives
    t.join();
    SUCCEED();
}
