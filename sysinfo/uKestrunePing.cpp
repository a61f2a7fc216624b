#include "sysinfo/uKestrunePing.h"

#include "platform/Format.h"
#include "platform/SystemFacts.h"

#include <cctype>

namespace ka {

namespace {

// A decimal number with an optional sign; 0 for anything else.
std::int64_t partValue(const std::string& s) {
    if (s.empty()) return 0;
    size_t i = (s[0] == '-' || s[0] == '+') ? 1 : 0;
    if (i == s.size()) return 0;
    std::int64_t v = 0;
    for (; i < s.size(); ++i) {
        if (!std::isdigit(static_cast<unsigned char>(s[i]))) return 0;
        v = (v * 10 + (s[i] - '0')) & 0xffffffffLL;
    }
    return s[0] == '-' ? -v : v;
}

}  // namespace

std::uint32_t AddressToNumber(const std::string& address) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (;;) {
        size_t p = address.find('.', start);
        parts.push_back(address.substr(start, p - start));
        if (p == std::string::npos) break;
        start = p + 1;
    }
    const size_t n = parts.size();
    std::uint32_t sum = 0;
    for (size_t i = 1; i <= n; ++i) {
        const size_t shift = (n - i) * 8;
        if (shift >= 32) continue;  // multiplied by 2^32 or more: nothing left in 32 bits
        sum += static_cast<std::uint32_t>(partValue(parts[i - 1])) << shift;
    }
    return sum;
}

bool AddressInRange(const std::string& address, const std::string& low, const std::string& high) {
    const std::uint32_t a = AddressToNumber(address);
    return AddressToNumber(low) <= a && a <= AddressToNumber(high);
}

bool IsPrivateAddress(const std::string& address, const std::string& cls) {
    if (cls == "A") return AddressInRange(address, "10.0.0.0", "10.255.255.255");
    if (cls == "B") return AddressInRange(address, "172.16.0.0", "172.31.255.255");
    if (cls == "C") return AddressInRange(address, "192.168.0.0", "192.168.255.255");
    return false;
}

bool IsLocalAddress(const std::string& address) {
    return IsPrivateAddress(address, "A") || IsPrivateAddress(address, "B") || IsPrivateAddress(address, "C") ||
           address == "172.0.0.1";
}

TKestruneTraceroute::TKestruneTraceroute(std::unique_ptr<TIcmpEchoClient> client)
    : client_(client ? std::move(client) : std::make_unique<TSystemIcmpEchoClient>()) {}

void TKestruneTraceroute::TraceLocal(const std::string& target, std::string& result) { Trace(target, result, true); }

void TKestruneTraceroute::TraceAll(const std::string& target, std::string& result) { Trace(target, result, false); }

void TKestruneTraceroute::Trace(const std::string& target, std::string& result, bool localOnly) {
    lastHopAddress_.clear();
    lastHopDelay_ = 0;
    answered_ = false;
    target_ = target;
    stop_ = false;
    Hops.clear();
    localOnly_ = localOnly;
    try {
        ttl_ = 1;
        if (!platform::resolveIpv4(target, targetAddress_)) return;  // unknown host: no hops
        bool go = SendAndHandle(targetAddress_);
        while (go && !stop_) {
            ++ttl_;
            if (ttl_ >= kMaxTtl) break;
            go = SendAndHandle(targetAddress_);
            if (OnHop) OnHop(*this);
        }
        // Without any answer there is no hop to name; the caller keeps what it had.
        if (answered_) result = format("%s;%d", lastHopAddress_, lastHopDelay_);
    } catch (const std::exception&) {
        // The caller's result stays as it was.
    }
}

bool TKestruneTraceroute::SendAndHandle(std::uint32_t address) {
    sentAt_ = platform::tickCountMs();
    platform::IcmpProbe::Reply reply;
    try {
        reply = client_->Echo(address, ttl_, ReceiveTimeout);
    } catch (const std::exception&) {
        return false;  // nothing went out or came back: the missing reply ends the trace
    }
    using O = platform::IcmpProbe::Outcome;
    if (reply.outcome != O::EchoReply && reply.outcome != O::TtlExceeded) return false;

    lastHopAddress_ = platform::dottedAddress(reply.from);
    lastHopDelay_ = static_cast<int>(platform::tickCountMs() - sentAt_);
    answered_ = true;
    if (reply.outcome == O::EchoReply) {
        Hops.push_back(format("%s;%d;%s", lastHopAddress_, lastHopDelay_, "DONE"));
        return false;
    }
    Hops.push_back(format("%s;%d;%s", lastHopAddress_, lastHopDelay_, "OK"));
    return !localOnly_ || IsLocalAddress(lastHopAddress_);
}

}  // namespace ka
