// Echo requests with a chosen time-to-live, for the route trace.
//
// Three ways to send them, tried in this order:
//  - an unprivileged ICMP datagram socket (allowed when net.ipv4.ping_group_range holds our
//    group); router answers arrive through IP_RECVERR;
//  - a raw ICMP socket (needs root or CAP_NET_RAW); every ICMP answer is read and matched;
//  - UDP datagrams to an unused high port with IP_RECVERR, as tracepath does: routers answer
//    "time exceeded", the target answers "port unreachable", which counts as its echo.
#pragma once

#include <cstdint>
#include <string>

namespace ka::platform {

class IcmpProbe {
public:
    enum class Mode { Auto, IcmpDatagram, Raw, Udp };
    enum class Outcome { EchoReply, TtlExceeded, Timeout, Unreachable, Error };

    struct Reply {
        Outcome outcome = Outcome::Error;
        std::uint32_t from = 0;  // answering address, network byte order (0 when none)
        std::string error;       // what went wrong, for Outcome::Error
    };

    // Mode::Auto picks the first way this process is allowed to use. The socket is opened here;
    // isOpen() tells whether that worked.
    explicit IcmpProbe(Mode mode = Mode::Auto);
    ~IcmpProbe();
    IcmpProbe(const IcmpProbe&) = delete;
    IcmpProbe& operator=(const IcmpProbe&) = delete;

    bool isOpen() const { return fd_ >= 0; }
    Mode mode() const { return mode_; }
    const std::string& openError() const { return openError_; }

    // Sends one probe to target (network byte order) with this time-to-live and waits at most
    // timeoutMs for the answer that belongs to it; answers to other probes are skipped.
    Reply probe(std::uint32_t target, int ttl, int timeoutMs);

private:
    bool open(Mode mode);
    Reply waitReply(std::uint32_t target, std::uint16_t seq, long long deadline);
    Reply readErrorQueue(std::uint32_t target, std::uint16_t seq, bool& mine);

    int fd_ = -1;
    Mode mode_ = Mode::Auto;
    std::string openError_;
    std::uint16_t id_ = 0;
    std::uint16_t seq_ = 0;
};

const char* icmpProbeModeName(IcmpProbe::Mode mode);

// Resolves a host name or dotted address to an IPv4 address (network byte order).
bool resolveIpv4(const std::string& host, std::uint32_t& out);

// Milliseconds of a monotonic clock (the tick count of the trace).
long long tickCountMs();

}  // namespace ka::platform
