#include "platform/SingleInstance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <mutex>
#include <vector>

#include "platform/Paths.h"

namespace ka::platform {

namespace {

std::mutex g_msgMutex;
std::vector<std::string> g_msgNames;

constexpr unsigned kFirstRegisteredMessage = 0xC000;
constexpr std::size_t kMaxMessageLine = 256;  // a message name never comes near this
constexpr std::size_t kMaxPendingClients = 8;

// File names may not carry '/'; anything else in a mutex or class name is kept.
std::string safeName(const std::string& s) {
    std::string out = s;
    for (char& c : out)
        if (c == '/' || c == '\0') c = '_';
    return out;
}

bool fillAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof addr.sun_path) return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool peerIsSameUser(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
    return cred.uid == ::getuid();
}

}  // namespace

unsigned RegisterWindowMessage(const std::string& name) {
    std::lock_guard<std::mutex> lk(g_msgMutex);
    for (std::size_t i = 0; i < g_msgNames.size(); ++i)
        if (g_msgNames[i] == name) return kFirstRegisteredMessage + static_cast<unsigned>(i);
    g_msgNames.push_back(name);
    return kFirstRegisteredMessage + static_cast<unsigned>(g_msgNames.size() - 1);
}

std::string RegisteredMessageName(unsigned id) {
    std::lock_guard<std::mutex> lk(g_msgMutex);
    if (id < kFirstRegisteredMessage || id - kFirstRegisteredMessage >= g_msgNames.size()) return {};
    return g_msgNames[id - kFirstRegisteredMessage];
}

NamedMutex::NamedMutex(const std::string& name) {
    std::string dir = runtimeFolder();
    if (dir.empty()) return;  // no safe place: treated like a mutex that could not be created
    std::string path = dir + safeName(name) + ".lock";
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return;
    if (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
        existed_ = (errno == EWOULDBLOCK);
        ::close(fd_);
        fd_ = -1;
    }
}

NamedMutex::~NamedMutex() {
    if (fd_ >= 0) ::close(fd_);
}

std::string WindowInboxPath(const std::string& className) {
    std::string dir = runtimeFolder();
    if (dir.empty()) return {};
    return dir + safeName(className) + ".sock";
}

struct WindowInbox::Client {
    FdWatch watch;
    std::string buffer;
};

WindowInbox::WindowInbox(EventLoop& loop, const std::string& className, Handler handler)
    : loop_(loop), handler_(std::move(handler)), path_(WindowInboxPath(className)) {
    sockaddr_un addr;
    if (!fillAddress(path_, addr)) return;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return;
    // A socket left by a copy that crashed is in the way; our folder is private, so remove it.
    ::unlink(path_.c_str());
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 8) != 0) {
        ::close(fd);
        return;
    }
    listenFd_ = fd;
    listenWatch_ = FdWatch(loop_, fd, EventLoop::Readable, [this](int, unsigned) { onAccept(); });
}

WindowInbox::~WindowInbox() {
    listenWatch_.reset();
    clients_.clear();  // watches go first, then the descriptors
    if (listenFd_ >= 0) {
        ::close(listenFd_);
        ::unlink(path_.c_str());
    }
}

void WindowInbox::dropClient(int fd) {
    auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    it->second->watch.reset();
    clients_.erase(it);
    ::close(fd);
}

void WindowInbox::onAccept() {
    for (;;) {
        int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) return;
        if (!peerIsSameUser(fd)) {  // only our own user's copies may steer us
            ::close(fd);
            continue;
        }
        if (clients_.size() >= kMaxPendingClients) dropClient(clients_.begin()->first);
        auto c = std::make_unique<Client>();
        c->watch = FdWatch(loop_, fd, EventLoop::Readable, [this](int cfd, unsigned) { onClientReadable(cfd); });
        clients_[fd] = std::move(c);
    }
}

void WindowInbox::onClientReadable(int fd) {
    auto it = clients_.find(fd);
    if (it == clients_.end()) return;
    Client& c = *it->second;
    char buf[128];
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && (errno == EAGAIN || errno == EINTR)) return;
        dropClient(fd);
        return;
    }
    c.buffer.append(buf, static_cast<std::size_t>(n));
    auto nl = c.buffer.find('\n');
    if (nl == std::string::npos) {
        if (c.buffer.size() > kMaxMessageLine) dropClient(fd);
        return;
    }
    std::string name = c.buffer.substr(0, nl);
    std::string reply = "UNKNOWN\n";
    // Only names registered in this process are messages; anything else is ignored.
    unsigned id = 0;
    {
        std::lock_guard<std::mutex> lk(g_msgMutex);
        for (std::size_t i = 0; i < g_msgNames.size(); ++i)
            if (g_msgNames[i] == name) id = kFirstRegisteredMessage + static_cast<unsigned>(i);
    }
    if (id != 0) {
        try {
            if (handler_) handler_(id);
        } catch (...) {
            // the result of a sent message is ignored by the sender
        }
        reply = "OK\n";
    }
    // The sender waits for this answer; a short blocking write on a local socket is fine.
    ssize_t w = ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    (void)w;
    dropClient(fd);
}

SendResult SendToWindow(const std::string& className, const std::string& messageName, int timeoutMs) {
    sockaddr_un addr;
    if (!fillAddress(WindowInboxPath(className), addr)) return SendResult::NoWindow;
    int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return SendResult::NoWindow;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        ::close(fd);
        return SendResult::NoWindow;  // no socket, or one left by a copy that is gone
    }
    std::string line = messageName + "\n";
    if (::send(fd, line.data(), line.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(line.size())) {
        ::close(fd);
        return SendResult::Failed;
    }
    std::string reply;
    auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{fd, POLLIN, 0};
        int r = ::poll(&p, 1, static_cast<int>(left.count()));
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        char buf[64];
        ssize_t n = ::read(fd, buf, sizeof buf);
        if (n <= 0) break;
        reply.append(buf, static_cast<std::size_t>(n));
        if (reply.find('\n') != std::string::npos || reply.size() > 64) break;
    }
    ::close(fd);
    return reply.rfind("OK\n", 0) == 0 ? SendResult::Delivered : SendResult::Failed;
}

}  // namespace ka::platform
