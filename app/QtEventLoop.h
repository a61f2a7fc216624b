// The program's event loop on top of Qt's: posted calls, timers and descriptor watches all run on
// the thread that owns the QCoreApplication.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <map>
#include <memory>

#include "platform/EventLoop.h"

class QTimer;
class QSocketNotifier;

namespace ka {

class QtEventLoop : public EventLoop {
public:
    QtEventLoop();
    ~QtEventLoop() override;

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

private:
    struct WatchRec;
    QObject context_;
    QElapsedTimer clock_;
    std::map<TimerId, QTimer*> timers_;
    std::map<WatchId, std::unique_ptr<WatchRec>> watches_;
    std::uint64_t nextId_ = 1;
};

}  // namespace ka
