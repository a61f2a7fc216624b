// Throughput of the own HTTP client against the curl command-line tool: a loopback server sends
// a body of 50 MB (counted, application/octet-stream); the loader (own socket, the program's
// settings) and `curl -o /dev/null` each fetch it several times in alternating turns; best and
// median count (the curl figure is its own time_total, without starting the process).
// Prints both rates, their ratio (goal: at least 0.8) and how much the process's peak memory
// grew over the body's own size while the own client ran.
//
// Run from a Release build: build-bench/bench/http_bench [megabytes] [runs]
#include <netinet/in.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>
#include <algorithm>

#include "net/uKestruneHTTP.h"
#include "platform/PollEventLoop.h"
#include "platform/Socket.h"

using namespace ka;
using Clock = std::chrono::steady_clock;

namespace {

long peakRssKb() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Answers every connection with the same body and closes.
class BodyServer {
public:
    explicit BodyServer(std::size_t size) : body_(size, 'k') {
        for (std::size_t i = 0; i < size; i += 4096) body_[i] = static_cast<char>('a' + (i / 4096) % 26);
        head_ = "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
                std::to_string(size) + "\r\nConnection: close\r\n\r\n";
        lfd_ = platform::tcpListenLoopback(port_);
        thread_ = std::thread([this] { run(); });
    }
    ~BodyServer() {
        stop_ = true;
        thread_.join();
        ::close(lfd_);
    }
    int port() const { return port_; }

private:
    void run() {
        while (!stop_) {
            pollfd p{lfd_, POLLIN, 0};
            if (::poll(&p, 1, 50) != 1) continue;
            int fd = ::accept(lfd_, nullptr, nullptr);
            if (fd < 0) continue;
            // Read the request head.
            std::string req;
            char buf[4096];
            while (req.find("\r\n\r\n") == std::string::npos) {
                long n = ::recv(fd, buf, sizeof buf, 0);
                if (n <= 0) break;
                req.append(buf, static_cast<std::size_t>(n));
            }
            sendAll(fd, head_);
            sendAll(fd, body_);
            ::shutdown(fd, SHUT_WR);
            while (::recv(fd, buf, sizeof buf, 0) > 0) {
            }
            ::close(fd);
        }
    }
    static void sendAll(int fd, const std::string& s) {
        std::size_t off = 0;
        while (off < s.size()) {
            long n = ::send(fd, s.data() + off, s.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return;
            off += static_cast<std::size_t>(n);
        }
    }
    std::string head_, body_;
    int lfd_ = -1, port_ = 0;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

double ownClient(const std::string& url, std::size_t size, bool& ok) {
    PollEventLoop loop;
    TKestruneHTTP http(loop);
    http.SetTimeOut(60);
    std::int64_t got = -1;
    http.OnStreamReceived = [&](TKestruneCustomHTTP*, Stream* s) { got = s ? s->size() : 0; };
    auto t0 = Clock::now();
    std::string text;
    http.Get(url, text);
    loop.runUntil([&] { return got >= 0; }, std::chrono::milliseconds(120000));
    double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    ok = got == static_cast<std::int64_t>(size);
    return secs;
}

// The curl tool's own figure of the transfer (time_total), so that starting the process does
// not count against it.
double curlTool(const std::string& url, bool& ok) {
    const std::string cmd = "curl -s -o /dev/null --noproxy '*' -w '%{time_total} %{size_download}' '" + url + "'";
    FILE* p = popen(cmd.c_str(), "r");
    ok = false;
    if (!p) return 0;
    double secs = 0;
    long long bytes = 0;
    ok = std::fscanf(p, "%lf %lld", &secs, &bytes) == 2 && bytes > 0;
    ok = pclose(p) == 0 && ok;
    return secs;
}

}  // namespace

int main(int argc, char** argv) {
    const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 50;
    const int runs = argc > 2 ? std::atoi(argv[2]) : 9;
    const std::size_t size = mb * 1024 * 1024;
    BodyServer server(size);
    const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/big.bin";

    const long rssBefore = peakRssKb();
    std::vector<double> own, curl;
    // Turns alternate, so that a change in the machine's load hits both alike.
    for (int i = 0; i < runs; ++i) {
        bool ok = false;
        double t = ownClient(url, size, ok);
        if (!ok) {
            std::fprintf(stderr, "own client: incomplete body\n");
            return 1;
        }
        own.push_back(t);
        t = curlTool(url, ok);
        if (!ok) {
            std::fprintf(stderr, "curl: failed (is the curl tool installed?)\n");
            return 1;
        }
        curl.push_back(t);
    }
    // The curl tool runs in a child process: the peak below is the own client's.
    const long rssAfter = peakRssKb();
    std::sort(own.begin(), own.end());
    std::sort(curl.begin(), curl.end());
    const double bestOwn = own.front(), bestCurl = curl.front();
    const double medOwn = own[own.size() / 2], medCurl = curl[curl.size() / 2];
    const double m = static_cast<double>(mb);
    std::printf("body                 %zu MB, %d runs each, turns alternating\n", mb, runs);
    std::printf("own client           best %8.1f MB/s   median %8.1f MB/s\n", m / bestOwn, m / medOwn);
    std::printf("curl tool            best %8.1f MB/s   median %8.1f MB/s\n", m / bestCurl, m / medCurl);
    std::printf("ratio own/curl       best %8.2f        median %8.2f   (goal >= 0.80)\n", bestCurl / bestOwn,
                medCurl / medOwn);
    const double growthMb = static_cast<double>(rssAfter - rssBefore) / 1024.0;
    std::printf("peak memory growth   %8.1f MB  (body %zu MB; %.2f x the body)\n", growthMb, mb,
                growthMb / static_cast<double>(mb));
    return 0;
}
