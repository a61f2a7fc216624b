// Route trace: echo requests with a growing time-to-live record every router that answers, to
// show support how this machine reaches a host. Also the classes of private IPv4 addresses.
#pragma once

#include "platform/IcmpProbe.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace ka {

// ---------------------------------------------------------------- address classes

// "a.b.c.d" -> its big-endian value; parts that are not numbers count 0, nothing is range-checked.
std::uint32_t AddressToNumber(const std::string& address);
bool AddressInRange(const std::string& address, const std::string& low, const std::string& high);
// Class "A" 10.0.0.0/8, "B" 172.16.0.0/12, "C" 192.168.0.0/16; any other class gives false.
bool IsPrivateAddress(const std::string& address, const std::string& addressClass);
// Private (class A, B or C) or exactly "172.0.0.1".
bool IsLocalAddress(const std::string& address);

// ---------------------------------------------------------------- echo client

// Sends one echo request and reports what came back. The trace owns one.
class TIcmpEchoClient {
public:
    virtual ~TIcmpEchoClient() = default;
    virtual platform::IcmpProbe::Reply Echo(std::uint32_t target, int ttl, int timeoutMs) = 0;
};

// The system's echo client (ICMP datagram socket, raw socket or UDP probes; see IcmpProbe).
class TSystemIcmpEchoClient : public TIcmpEchoClient {
public:
    explicit TSystemIcmpEchoClient(platform::IcmpProbe::Mode mode = platform::IcmpProbe::Mode::Auto) : probe_(mode) {}
    platform::IcmpProbe::Reply Echo(std::uint32_t target, int ttl, int timeoutMs) override {
        return probe_.probe(target, ttl, timeoutMs);
    }
    const platform::IcmpProbe& Probe() const { return probe_; }

private:
    platform::IcmpProbe probe_;
};

// ---------------------------------------------------------------- trace

class TKestruneTraceroute {
public:
    static constexpr int kMaxTtl = 40;              // hops 1..39
    static constexpr int kDefaultTimeoutMs = 5000;  // per hop

    explicit TKestruneTraceroute(std::unique_ptr<TIcmpEchoClient> client = nullptr);

    // Traces while the routers answering are local addresses; the result becomes
    // "address;delay" of the last hop that answered and is left alone when none did.
    void TraceLocal(const std::string& target, std::string& result);
    // Traces the whole route.
    void TraceAll(const std::string& target, std::string& result);
    // Ends a trace after the hop being handled (callable from OnHop).
    void Stop() { stop_ = true; }

    // One line per answering hop: "address;delay;OK" for a router, "address;delay;DONE" for the target.
    std::vector<std::string> Hops;
    // Raised after each hop beyond the first has been handled.
    std::function<void(TKestruneTraceroute& sender)> OnHop;
    // Time to wait for each reply.
    int ReceiveTimeout = kDefaultTimeoutMs;

    int TimeToLive() const { return ttl_; }
    const std::string& Target() const { return target_; }
    const std::string& LastHopAddress() const { return lastHopAddress_; }
    int LastHopDelay() const { return lastHopDelay_; }

private:
    void Trace(const std::string& target, std::string& result, bool localOnly);
    // Sends the request of the current time-to-live and handles its reply; true to go on.
    bool SendAndHandle(std::uint32_t address);

    std::unique_ptr<TIcmpEchoClient> client_;
    std::string target_;
    std::uint32_t targetAddress_ = 0;
    int ttl_ = 0;
    long long sentAt_ = 0;
    bool stop_ = false;
    bool answered_ = false;
    std::string lastHopAddress_;
    int lastHopDelay_ = 0;
    bool localOnly_ = false;
};

}  // namespace ka
