// A scripted HTTP peer for the transport tests: listens on 127.0.0.1 (free port), accepts the
// connections one after the other on its own thread and hands each to the test's script, which
// reads the request and writes whatever bytes it likes. Every wait is bounded.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/Socket.h"

namespace ka::test {

class ScriptServer;

// One accepted connection, seen from the server's script.
class Conn {
public:
    Conn(int fd, ScriptServer& server) : fd_(fd), server_(server) {}
    ~Conn() { close(); }

    // Reads one request: the header up to the blank line and, with Content-Length, its body.
    // Returns what arrived (possibly less after 5 s or when the peer closed).
    std::string readRequest();
    bool send(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            long n = ::send(fd_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Sends in pieces of `piece` bytes with a short pause between them.
    bool sendSlowly(const std::string& bytes, std::size_t piece) {
        for (std::size_t off = 0; off < bytes.size(); off += piece) {
            if (!send(bytes.substr(off, piece))) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }
    // Waits until the peer closes or the server stops (bounded by `ms`).
    void waitForClose(int ms = 5000);
    void close() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }
    int fd() const { return fd_; }

private:
    int fd_;
    ScriptServer& server_;
};

class ScriptServer {
public:
    using Script = std::function<void(Conn& c, int index)>;

    explicit ScriptServer(Script script) : script_(std::move(script)) {
        lfd_ = ka::platform::tcpListenLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~ScriptServer() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (lfd_ >= 0) ::close(lfd_);
    }
    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    int port() const { return port_; }
    std::string url(const std::string& path = "/") const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    bool stopping() const { return stop_; }
    void stop() { stop_ = true; }

    // The requests read by scripts, in order.
    std::vector<std::string> requests() {
        std::lock_guard<std::mutex> g(m_);
        return requests_;
    }
    std::size_t requestCount() {
        std::lock_guard<std::mutex> g(m_);
        return requests_.size();
    }
    void record(const std::string& r) {
        std::lock_guard<std::mutex> g(m_);
        requests_.push_back(r);
    }
    int connections() const { return connections_; }

private:
    void run() {
        int index = 0;
        while (!stop_) {
            pollfd p{lfd_, POLLIN, 0};
            if (::poll(&p, 1, 20) != 1) continue;
            int fd = ::accept(lfd_, nullptr, nullptr);
            if (fd < 0) continue;
            ++connections_;
            Conn c(fd, *this);
            script_(c, index++);
        }
    }

    Script script_;
    int lfd_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<int> connections_{0};
    std::mutex m_;
    std::vector<std::string> requests_;
};

inline std::string Conn::readRequest() {
    std::string out;
    char buf[65536];
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    std::size_t need = std::string::npos;
    while (std::chrono::steady_clock::now() < until && !server_.stopping()) {
        if (need == std::string::npos) {
            std::size_t end = out.find("\r\n\r\n");
            if (end != std::string::npos) {
                std::size_t len = 0;
                std::string head = out.substr(0, end);
                for (const char* name : {"\r\nContent-Length: ", "\r\ncontent-length: "}) {
                    auto p = head.find(name);
                    if (p != std::string::npos) len = std::stoul(head.substr(p + std::strlen(name)));
                }
                need = end + 4 + len;
            }
        }
        if (need != std::string::npos && out.size() >= need) break;
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        long n = ::recv(fd_, buf, sizeof buf, 0);
        if (n <= 0) break;
        out.append(buf, static_cast<std::size_t>(n));
    }
    server_.record(out);
    return out;
}

inline void Conn::waitForClose(int ms) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    char buf[4096];
    while (std::chrono::steady_clock::now() < until && !server_.stopping()) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        if (::recv(fd_, buf, sizeof buf, 0) <= 0) return;
    }
}

// A complete answer with a counted body.
inline std::string Answer(const std::string& status, const std::string& body,
                          const std::string& extra = "Content-Type: text/html\r\n") {
    return "HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

}  // namespace ka::test
