#include "platform/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace ka::platform {

int socketErrorFromErrno(int err) {
    switch (err) {
        case 0: return 0;
        case EINTR: return SockErrInterrupted;
        case EBADF: return SockErrBadHandle;
        case EINVAL: return SockErrInvalid;
        case EAGAIN: return SockErrWouldBlock;
#if EWOULDBLOCK != EAGAIN
        case EWOULDBLOCK: return SockErrWouldBlock;
#endif
        case EINPROGRESS: return SockErrWouldBlock;
        case EALREADY: return SockErrAlready;
        case EADDRINUSE: return SockErrAddrInUse;
        case EADDRNOTAVAIL: return SockErrAddrNotAvail;
        case ENETDOWN: return SockErrNetDown;
        case ENETUNREACH: return SockErrNetUnreach;
        case ECONNABORTED: return SockErrConnAborted;
        case ECONNRESET: return SockErrConnReset;
        case EPIPE: return SockErrConnReset;
        case ENOBUFS: return SockErrNoBufs;
        case EISCONN: return SockErrIsConn;
        case ENOTCONN: return SockErrNotConn;
        case ESHUTDOWN: return SockErrShutdown;
        case ETIMEDOUT: return SockErrTimedOut;
        case ECONNREFUSED: return SockErrConnRefused;
        case EHOSTDOWN: return SockErrHostDown;
        case EHOSTUNREACH: return SockErrHostUnreach;
        default: return err;
    }
}

int lastSocketError() { return socketErrorFromErrno(errno); }

int tcpSocketCreate() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

bool parseIPv4(const std::string& text, std::uint32_t& hostOrder) {
    in_addr a {};
    if (::inet_pton(AF_INET, text.c_str(), &a) != 1) return false;
    hostOrder = ntohl(a.s_addr);
    return true;
}

std::string formatIPv4(std::uint32_t hostOrder) {
    in_addr a {};
    a.s_addr = htonl(hostOrder);
    char buf[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &a, buf, sizeof buf);
    return buf;
}

int tcpConnectStart(int fd, const std::string& dottedIp, int port, std::string* canonical) {
    std::uint32_t ip = 0;
    if (!parseIPv4(dottedIp, ip) || port < 0 || port > 65535) return SockErrAddrNotAvail;
    if (canonical) *canonical = formatIPv4(ip);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_port = htons(static_cast<std::uint16_t>(port));
    sa.sin_addr.s_addr = htonl(ip);
    int r;
    do {
        r = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    } while (r != 0 && errno == EINTR);
    if (r == 0) return 0;
    return lastSocketError();
}

int socketPendingError(int fd) {
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return lastSocketError();
    return socketErrorFromErrno(err);
}

long sockSend(int fd, const void* buf, std::size_t n, int* err) {
    ssize_t r;
    do {
        r = ::send(fd, buf, n, MSG_NOSIGNAL);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && err) *err = lastSocketError();
    return static_cast<long>(r);
}

long sockRecv(int fd, void* buf, std::size_t n, int* err) {
    ssize_t r;
    do {
        r = ::recv(fd, buf, n, 0);
    } while (r < 0 && errno == EINTR);
    if (r < 0 && err) *err = lastSocketError();
    return static_cast<long>(r);
}

int sockPeek(int fd, int* err) {
    char c;
    ssize_t r;
    do {
        r = ::recv(fd, &c, 1, MSG_PEEK | MSG_DONTWAIT);
    } while (r < 0 && errno == EINTR);
    if (r > 0) return 1;
    if (r == 0) return 0;
    if (err) *err = lastSocketError();
    return -1;
}

int sockShutdownBoth(int fd) { return ::shutdown(fd, SHUT_RDWR) == 0 ? 0 : lastSocketError(); }

int sockClose(int fd) { return ::close(fd) == 0 ? 0 : lastSocketError(); }

HostLookupResult lookupHostIPv4(const std::string& name) {
    HostLookupResult res;
    addrinfo hints {};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* list = nullptr;
    int rc = ::getaddrinfo(name.c_str(), nullptr, &hints, &list);
    if (rc != 0) {
        switch (rc) {
            case EAI_NONAME: res.error = SockErrHostNotFound; break;
            case EAI_AGAIN: res.error = SockErrTryAgain; break;
            case EAI_FAIL: res.error = SockErrNoRecovery; break;
            default: res.error = SockErrNoData; break;
        }
        return res;
    }
    for (addrinfo* p = list; p; p = p->ai_next) {
        if (p->ai_family != AF_INET || !p->ai_addr) continue;
        auto* sa = reinterpret_cast<sockaddr_in*>(p->ai_addr);
        std::string dotted = formatIPv4(ntohl(sa->sin_addr.s_addr));
        bool seen = false;
        for (const auto& a : res.addresses) seen = seen || a == dotted;
        if (!seen) res.addresses.push_back(dotted);
    }
    ::freeaddrinfo(list);
    if (res.addresses.empty()) res.error = SockErrNoData;
    return res;
}

std::string localHostName() {
    char buf[1024] = {};
    if (::gethostname(buf, sizeof buf - 1) != 0) return {};
    return buf;
}

int tcpListenLoopback(int& port) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0) return -1;
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in sa {};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sa.sin_port = 0;
    socklen_t len = sizeof sa;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
        ::close(fd);
        return -1;
    }
    port = ntohs(sa.sin_port);
    return fd;
}

}  // namespace ka::platform
