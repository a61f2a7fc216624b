#include "platform/IcmpProbe.h"

#include <arpa/inet.h>
#include <errno.h>
#include <linux/errqueue.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/ip_icmp.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <cstring>

namespace ka::platform {

namespace {

constexpr std::uint16_t kUdpBasePort = 44444;  // like tracepath: high and rarely used
constexpr std::size_t kPayload = 32;

std::uint16_t checksum(const void* data, std::size_t len) {
    const auto* p = static_cast<const std::uint8_t*>(data);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i + 1 < len; i += 2) sum += std::uint32_t(p[i]) << 8 | p[i + 1];
    if (len & 1) sum += std::uint32_t(p[len - 1]) << 8;
    while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
    return htons(static_cast<std::uint16_t>(~sum));
}

std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

}  // namespace

long long tickCountMs() {
    timespec ts{};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<long long>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

const char* icmpProbeModeName(IcmpProbe::Mode mode) {
    switch (mode) {
        case IcmpProbe::Mode::Auto: return "auto";
        case IcmpProbe::Mode::IcmpDatagram: return "ICMP datagram";
        case IcmpProbe::Mode::Raw: return "raw ICMP";
        case IcmpProbe::Mode::Udp: return "UDP";
    }
    return "?";
}

bool resolveIpv4(const std::string& host, std::uint32_t& out) {
    if (host.empty()) return false;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_DGRAM;
    addrinfo* res = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &res) != 0 || !res) return false;
    out = reinterpret_cast<const sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
    ::freeaddrinfo(res);
    return true;
}

IcmpProbe::IcmpProbe(Mode mode) {
    id_ = static_cast<std::uint16_t>(::getpid() ^ reinterpret_cast<std::uintptr_t>(this));
    if (mode != Mode::Auto) {
        open(mode);
        return;
    }
    for (Mode m : {Mode::IcmpDatagram, Mode::Raw, Mode::Udp})
        if (open(m)) return;
}

IcmpProbe::~IcmpProbe() {
    if (fd_ >= 0) ::close(fd_);
}

bool IcmpProbe::open(Mode mode) {
    if (fd_ >= 0) ::close(fd_);
    mode_ = mode;
    switch (mode) {
        case Mode::IcmpDatagram: fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_ICMP); break;
        case Mode::Raw: fd_ = ::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP); break;
        case Mode::Udp: fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, IPPROTO_UDP); break;
        case Mode::Auto: fd_ = -1; break;
    }
    if (fd_ < 0) {
        openError_ = errnoText(icmpProbeModeName(mode));
        return false;
    }
    int on = 1;
    if (mode != Mode::Raw && ::setsockopt(fd_, IPPROTO_IP, IP_RECVERR, &on, sizeof on) != 0) {
        openError_ = errnoText("IP_RECVERR");
        ::close(fd_);
        fd_ = -1;
        return false;
    }
    openError_.clear();
    return true;
}

IcmpProbe::Reply IcmpProbe::probe(std::uint32_t target, int ttl, int timeoutMs) {
    Reply r;
    if (fd_ < 0) {
        r.error = openError_.empty() ? "no socket" : openError_;
        return r;
    }
    if (::setsockopt(fd_, IPPROTO_IP, IP_TTL, &ttl, sizeof ttl) != 0) {
        r.error = errnoText("IP_TTL");
        return r;
    }
    // Old errors and late answers of earlier probes must not be taken for answers to this one.
    char drain[512];
    while (mode_ != Mode::Raw && ::recv(fd_, drain, sizeof drain, MSG_ERRQUEUE | MSG_DONTWAIT) >= 0) {
    }
    while (::recv(fd_, drain, sizeof drain, MSG_DONTWAIT) >= 0) {
    }

    const std::uint16_t seq = ++seq_;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = target;
    std::uint8_t packet[8 + kPayload] = {};
    ssize_t sent;
    if (mode_ == Mode::Udp) {
        to.sin_port = htons(static_cast<std::uint16_t>(kUdpBasePort + (seq % 1000)));
        std::memcpy(packet, &id_, 2);
        std::memcpy(packet + 2, &seq, 2);
        sent = ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    } else {
        icmphdr* h = reinterpret_cast<icmphdr*>(packet);
        h->type = ICMP_ECHO;
        h->code = 0;
        h->un.echo.id = htons(id_);  // the datagram socket puts its own id here
        h->un.echo.sequence = htons(seq);
        for (std::size_t i = 0; i < kPayload; ++i) packet[8 + i] = static_cast<std::uint8_t>('a' + i % 23);
        h->checksum = 0;
        h->checksum = checksum(packet, sizeof packet);
        sent = ::sendto(fd_, packet, sizeof packet, 0, reinterpret_cast<sockaddr*>(&to), sizeof to);
    }
    const long long deadline = tickCountMs() + timeoutMs;
    if (sent < 0) {
        // A datagram socket may report an earlier ICMP error at send time; the answer to this
        // probe can still come, so only fail on errors that mean nothing went out.
        if (errno != ECONNREFUSED && errno != EHOSTUNREACH && errno != ENETUNREACH) {
            r.error = errnoText("sendto");
            return r;
        }
    }
    return waitReply(target, seq, deadline);
}

IcmpProbe::Reply IcmpProbe::readErrorQueue(std::uint32_t target, std::uint16_t seq, bool& mine) {
    Reply r;
    mine = false;
    std::uint8_t data[576];
    std::uint8_t control[512];
    sockaddr_in from{};
    iovec iov{data, sizeof data};
    msghdr msg{};
    msg.msg_name = &from;
    msg.msg_namelen = sizeof from;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = control;
    msg.msg_controllen = sizeof control;
    ssize_t n = ::recvmsg(fd_, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
    if (n < 0) return r;
    // The returned data is what we sent: the ICMP echo header or our UDP payload.
    if (mode_ == Mode::Udp) {
        std::uint16_t id, s;
        if (n < 4) return r;
        std::memcpy(&id, data, 2);
        std::memcpy(&s, data + 2, 2);
        if (id != id_ || s != seq) return r;
    } else {
        if (n < 8) return r;
        const auto* h = reinterpret_cast<const icmphdr*>(data);
        if (ntohs(h->un.echo.sequence) != seq) return r;
    }
    if (from.sin_addr.s_addr != target) return r;
    for (cmsghdr* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
        if (c->cmsg_level != IPPROTO_IP || c->cmsg_type != IP_RECVERR) continue;
        sock_extended_err ee;
        std::memcpy(&ee, CMSG_DATA(c), sizeof ee);
        sockaddr_in off{};
        std::memcpy(&off, reinterpret_cast<const std::uint8_t*>(CMSG_DATA(c)) + sizeof ee, sizeof off);
        mine = true;
        if (ee.ee_origin == SO_EE_ORIGIN_ICMP) {
            r.from = off.sin_addr.s_addr;
            if (ee.ee_type == ICMP_TIME_EXCEEDED) {
                r.outcome = Outcome::TtlExceeded;
            } else if (ee.ee_type == ICMP_DEST_UNREACH && ee.ee_code == ICMP_PORT_UNREACH && mode_ == Mode::Udp &&
                       r.from == target) {
                r.outcome = Outcome::EchoReply;  // the target itself refused the port: it answered
            } else {
                r.outcome = Outcome::Unreachable;
            }
        } else {
            r.outcome = Outcome::Error;
            r.error = std::string("local error: ") + std::strerror(static_cast<int>(ee.ee_errno));
        }
        return r;
    }
    return r;
}

IcmpProbe::Reply IcmpProbe::waitReply(std::uint32_t target, std::uint16_t seq, long long deadline) {
    Reply r;
    for (;;) {
        long long left = deadline - tickCountMs();
        if (left <= 0) {
            r.outcome = Outcome::Timeout;
            return r;
        }
        pollfd p{fd_, POLLIN, 0};
        int n = ::poll(&p, 1, static_cast<int>(left));
        if (n < 0) {
            if (errno == EINTR) continue;
            r.error = errnoText("poll");
            return r;
        }
        if (n == 0) continue;
        if ((p.revents & POLLERR) && mode_ != Mode::Raw) {
            bool mine = false;
            Reply e = readErrorQueue(target, seq, mine);
            if (mine) return e;
            continue;
        }
        if (!(p.revents & POLLIN)) continue;

        std::uint8_t buf[1500];
        sockaddr_in from{};
        socklen_t fl = sizeof from;
        ssize_t got = ::recvfrom(fd_, buf, sizeof buf, MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &fl);
        if (got < 0) continue;

        if (mode_ == Mode::Udp) {
            // Something listens on that port and answered: the target is reached.
            if (from.sin_addr.s_addr == target) {
                r.outcome = Outcome::EchoReply;
                r.from = target;
                return r;
            }
            continue;
        }
        if (mode_ == Mode::IcmpDatagram) {
            if (got < 8) continue;
            const auto* h = reinterpret_cast<const icmphdr*>(buf);
            if (h->type == ICMP_ECHOREPLY && ntohs(h->un.echo.sequence) == seq && from.sin_addr.s_addr == target) {
                r.outcome = Outcome::EchoReply;
                r.from = target;
                return r;
            }
            continue;
        }
        // Raw socket: every ICMP packet of the host arrives, with its IP header.
        if (got < static_cast<ssize_t>(sizeof(iphdr))) continue;
        const auto* ip = reinterpret_cast<const iphdr*>(buf);
        const std::size_t ihl = ip->ihl * 4u;
        if (ihl < sizeof(iphdr) || got < static_cast<ssize_t>(ihl + 8)) continue;
        const auto* h = reinterpret_cast<const icmphdr*>(buf + ihl);
        if (h->type == ICMP_ECHOREPLY) {
            if (ntohs(h->un.echo.id) == id_ && ntohs(h->un.echo.sequence) == seq && ip->saddr == target) {
                r.outcome = Outcome::EchoReply;
                r.from = ip->saddr;
                return r;
            }
            continue;
        }
        if (h->type != ICMP_TIME_EXCEEDED && h->type != ICMP_DEST_UNREACH) continue;
        // The error quotes our IP header and the first 8 bytes of our echo request.
        const std::uint8_t* inner = buf + ihl + 8;
        std::size_t innerLen = static_cast<std::size_t>(got) - ihl - 8;
        if (innerLen < sizeof(iphdr)) continue;
        const auto* iip = reinterpret_cast<const iphdr*>(inner);
        const std::size_t iihl = iip->ihl * 4u;
        if (iihl < sizeof(iphdr) || innerLen < iihl + 8 || iip->protocol != IPPROTO_ICMP || iip->daddr != target) continue;
        const auto* ih = reinterpret_cast<const icmphdr*>(inner + iihl);
        if (ih->type != ICMP_ECHO || ntohs(ih->un.echo.id) != id_ || ntohs(ih->un.echo.sequence) != seq) continue;
        r.from = ip->saddr;
        r.outcome = h->type == ICMP_TIME_EXCEEDED ? Outcome::TtlExceeded : Outcome::Unreachable;
        return r;
    }
}

}  // namespace ka::platform
