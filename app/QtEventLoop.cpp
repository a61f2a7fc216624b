#include "app/QtEventLoop.h"
#include "platform/SendSync.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QThread>
#include <QTimer>
#include <exception>
#include <mutex>

namespace ka {


struct QtEventLoop::WatchRec {
    int fd;
    WatchHandler fn;
    std::unique_ptr<QSocketNotifier> read, write;
};

QtEventLoop::QtEventLoop() { clock_.start(); }

QtEventLoop::~QtEventLoop() {
    for (auto& [id, t] : timers_) delete t;
    timers_.clear();
    watches_.clear();
}

void QtEventLoop::post(Task fn) { QMetaObject::invokeMethod(&context_, std::move(fn), Qt::QueuedConnection); }

bool QtEventLoop::send(Task fn) {
    if (isLoopThread()) {
        fn();
        return true;
    }
    return sendThroughPost([this](Task t) { post(std::move(t)); }, std::move(fn));
}

void QtEventLoop::processPending() { QCoreApplication::processEvents(QEventLoop::AllEvents); }

EventLoop::TimerId QtEventLoop::startTimer(Millis interval, Task fn) {
    TimerId id = nextId_++;
    auto* t = new QTimer(&context_);
    t->setInterval(static_cast<int>(interval.count()));
    QObject::connect(t, &QTimer::timeout, &context_, [this, id, fn = std::move(fn)] {
        if (timers_.count(id)) fn();
    });
    timers_[id] = t;
    t->start();
    return id;
}

void QtEventLoop::stopTimer(TimerId id) {
    auto it = timers_.find(id);
    if (it == timers_.end()) return;
    it->second->stop();
    it->second->deleteLater();  // the timer may be stopping itself from its own handler
    timers_.erase(it);
}

EventLoop::WatchId QtEventLoop::watch(int fd, unsigned events, WatchHandler fn) {
    WatchId id = nextId_++;
    auto rec = std::make_unique<WatchRec>();
    rec->fd = fd;
    rec->fn = std::move(fn);
    rec->read = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    rec->write = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Write);
    auto fire = [this, id](unsigned ev) {
        auto it = watches_.find(id);
        if (it == watches_.end()) return;
        WatchHandler h = it->second->fn;  // the handler may remove its own watch
        h(it->second->fd, ev);
    };
    QObject::connect(rec->read.get(), &QSocketNotifier::activated, &context_, [fire] { fire(Readable); });
    QObject::connect(rec->write.get(), &QSocketNotifier::activated, &context_, [fire] { fire(Writable); });
    rec->read->setEnabled(events & Readable);
    rec->write->setEnabled(events & Writable);
    watches_[id] = std::move(rec);
    return id;
}

void QtEventLoop::updateWatch(WatchId id, unsigned events) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    it->second->read->setEnabled(events & Readable);
    it->second->write->setEnabled(events & Writable);
}

void QtEventLoop::unwatch(WatchId id) {
    auto it = watches_.find(id);
    if (it == watches_.end()) return;
    it->second->read->setEnabled(false);
    it->second->write->setEnabled(false);
    // Notifiers may be inside their own signal right now: let Qt delete them later.
    it->second->read.release()->deleteLater();
    it->second->write.release()->deleteLater();
    watches_.erase(it);
}

void QtEventLoop::run() { QCoreApplication::exec(); }

void QtEventLoop::quit() { QMetaObject::invokeMethod(QCoreApplication::instance(), [] { QCoreApplication::quit(); }, Qt::QueuedConnection); }

bool QtEventLoop::isLoopThread() const { return QThread::currentThread() == context_.thread(); }

std::int64_t QtEventLoop::nowMs() const { return clock_.elapsed(); }

}  // namespace ka
