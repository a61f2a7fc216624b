#include "sysinfo/uKestrunePing.h"

#include "platform/ProgramOutput.h"

#include <gtest/gtest.h>
#include <arpa/inet.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <deque>
#include <fstream>
#include <regex>
#include <thread>

using namespace ka;
using Outcome = platform::IcmpProbe::Outcome;
using Mode = platform::IcmpProbe::Mode;

// ---------------------------------------------------------------- address classes

TEST(AddressClasses, AddressToNumber) {
    struct Case {
        const char* address;
        std::uint32_t number;
    };
    const Case cases[] = {
        {"10.0.0.1", 167772161u},  {"0.0.0.0", 0u},         {"255.255.255.255", 0xFFFFFFFFu},
        {"192.168.1.20", 0xC0A80114u}, {"1.2", 258u},        {"7", 7u},
        {"10.x.0.1", 0x0A000001u}, {"", 0u},                {"1.2.3.4.5", 0x02030405u},  // the first part falls off 32 bits
        {"1.256.0.0", 0x02000000u},  // parts are not checked against 255
    };
    for (const auto& c : cases) EXPECT_EQ(AddressToNumber(c.address), c.number) << c.address;
}

TEST(AddressClasses, PrivateAndLocalAddresses) {
    struct Case {
        const char* address;
        const char* cls;
        bool isPrivate;
    };
    const Case cases[] = {
        {"10.0.0.0", "A", true},          {"10.255.255.255", "A", true},   {"11.0.0.0", "A", false},
        {"9.255.255.255", "A", false},    {"172.15.255.255", "B", false},  {"172.16.0.1", "B", true},
        {"172.31.255.255", "B", true},    {"172.32.0.0", "B", false},      {"192.168.0.0", "C", true},
        {"192.168.255.255", "C", true},   {"192.169.0.0", "C", false},     {"10.0.0.1", "B", false},
        {"10.0.0.1", "D", false},         {"10.0.0.1", "a", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsPrivateAddress(c.address, c.cls), c.isPrivate) << c.address << " " << c.cls;

    for (const char* local : {"10.1.2.3", "172.20.0.1", "192.168.178.1", "172.0.0.1"}) EXPECT_TRUE(IsLocalAddress(local)) << local;
    for (const char* pub : {"198.51.100.1", "8.8.8.8", "172.0.0.2", "127.0.0.1", "172.0.0.1 "}) EXPECT_FALSE(IsLocalAddress(pub)) << pub;
    EXPECT_TRUE(AddressInRange("5.5.5.5", "5.5.5.5", "5.5.5.5"));
    EXPECT_FALSE(AddressInRange("5.5.5.6", "5.5.5.5", "5.5.5.5"));
}

// ---------------------------------------------------------------- trace logic

namespace {

// Answers each request with the next scripted reply; records the time-to-live asked for.
class ScriptedEcho : public TIcmpEchoClient {
public:
    struct Step {
        Outcome outcome;
        const char* from;
    };
    explicit ScriptedEcho(std::vector<Step> steps, std::vector<int>* ttls = nullptr, std::optional<Step> forever = {})
        : steps_(steps.begin(), steps.end()), ttls_(ttls), forever_(forever) {}

    platform::IcmpProbe::Reply Echo(std::uint32_t, int ttl, int timeoutMs) override {
        if (ttls_) ttls_->push_back(ttl);
        EXPECT_EQ(timeoutMs, TKestruneTraceroute::kDefaultTimeoutMs);
        Step s{Outcome::Timeout, "0.0.0.0"};
        if (!steps_.empty()) {
            s = steps_.front();
            steps_.pop_front();
        } else if (forever_) {
            s = *forever_;
        }
        if (s.outcome == Outcome::Error && std::string(s.from) == "throw") throw std::runtime_error("send failed");
        platform::IcmpProbe::Reply r;
        r.outcome = s.outcome;
        r.from = ::inet_addr(s.from);
        return r;
    }

private:
    std::deque<Step> steps_;
    std::vector<int>* ttls_;
    std::optional<Step> forever_;
};

// "address;delay;STATE" -> "address;STATE", so scripted traces compare without the timing.
std::vector<std::string> withoutDelays(const std::vector<std::string>& hops) {
    std::vector<std::string> out;
    static const std::regex line("([0-9.]+);(\\d+);(OK|DONE)");
    for (const auto& h : hops) {
        std::smatch m;
        EXPECT_TRUE(std::regex_match(h, m, line)) << h;
        out.push_back(m[1].str() + ";" + m[3].str());
    }
    return out;
}

std::string addressOf(const std::string& result) { return result.substr(0, result.find(';')); }

}  // namespace

TEST(Traceroute, ScriptedRoutes) {
    using S = ScriptedEcho::Step;
    const S r1{Outcome::TtlExceeded, "10.0.0.1"}, r2{Outcome::TtlExceeded, "192.168.5.1"},
        pub{Outcome::TtlExceeded, "198.51.100.7"}, target{Outcome::EchoReply, "203.0.113.9"};
    struct Case {
        const char* what;
        bool localOnly;
        std::vector<S> script;
        std::vector<std::string> hops;
        const char* result;  // address of the result, or the caller's text when no hop answered
    };
    const Case cases[] = {
        {"target answers directly", false, {target}, {"203.0.113.9;DONE"}, "203.0.113.9"},
        {"whole route", false, {r1, r2, pub, target},
         {"10.0.0.1;OK", "192.168.5.1;OK", "198.51.100.7;OK", "203.0.113.9;DONE"}, "203.0.113.9"},
        {"local trace stops after the first public router", true, {r1, r2, pub, target},
         {"10.0.0.1;OK", "192.168.5.1;OK", "198.51.100.7;OK"}, "198.51.100.7"},
        {"local trace whose first router is public", true, {pub, r1, target}, {"198.51.100.7;OK"}, "198.51.100.7"},
        {"a silent router ends the trace", false, {r1, r2, {Outcome::Timeout, "0.0.0.0"}, target},
         {"10.0.0.1;OK", "192.168.5.1;OK"}, "192.168.5.1"},
        {"unreachable adds nothing", false, {r1, {Outcome::Unreachable, "10.0.0.1"}}, {"10.0.0.1;OK"}, "10.0.0.1"},
        {"no answer at all keeps the caller's result", false, {{Outcome::Timeout, "0.0.0.0"}}, {}, "previous"},
        {"a failed send ends the trace", false, {r1, {Outcome::Error, "throw"}, target}, {"10.0.0.1;OK"}, "10.0.0.1"},
    };
    for (const auto& c : cases) {
        TKestruneTraceroute t(std::make_unique<ScriptedEcho>(c.script));
        std::string result = "previous;1";
        if (c.localOnly) t.TraceLocal("203.0.113.9", result);
        else t.TraceAll("203.0.113.9", result);
        EXPECT_EQ(withoutDelays(t.Hops), c.hops) << c.what;
        EXPECT_EQ(addressOf(result), c.result) << c.what;
        if (!t.Hops.empty()) {
            // The result is the last hop's address and delay.
            EXPECT_EQ(result + ";", t.Hops.back().substr(0, result.size() + 1)) << c.what;
        }
    }
}

TEST(Traceroute, AtMost39HopsInAscendingTimeToLive) {
    std::vector<int> ttls;
    TKestruneTraceroute t(std::make_unique<ScriptedEcho>(std::vector<ScriptedEcho::Step>{}, &ttls,
                                                         ScriptedEcho::Step{Outcome::TtlExceeded, "10.9.9.9"}));
    std::string result;
    t.TraceAll("203.0.113.9", result);
    EXPECT_EQ(t.Hops.size(), 39u);
    ASSERT_EQ(ttls.size(), 39u);
    for (int i = 0; i < 39; ++i) EXPECT_EQ(ttls[i], i + 1);
    EXPECT_EQ(addressOf(result), "10.9.9.9");
}

TEST(Traceroute, OnHopAfterEachHopBeyondTheFirstAndStop) {
    using S = ScriptedEcho::Step;
    const std::vector<S> route = {{Outcome::TtlExceeded, "10.0.0.1"}, {Outcome::TtlExceeded, "10.0.0.2"},
                                  {Outcome::TtlExceeded, "10.0.0.3"}, {Outcome::EchoReply, "10.0.0.4"}};
    {
        TKestruneTraceroute t(std::make_unique<ScriptedEcho>(route));
        std::vector<std::size_t> seen;
        t.OnHop = [&](TKestruneTraceroute& sender) { seen.push_back(sender.Hops.size()); };
        std::string result;
        t.TraceAll("10.0.0.4", result);
        EXPECT_EQ(seen, (std::vector<std::size_t>{2, 3, 4}));
    }
    {
        TKestruneTraceroute t(std::make_unique<ScriptedEcho>(route));
        t.OnHop = [](TKestruneTraceroute& sender) { sender.Stop(); };
        std::string result;
        t.TraceAll("10.0.0.4", result);
        EXPECT_EQ(withoutDelays(t.Hops), (std::vector<std::string>{"10.0.0.1;OK", "10.0.0.2;OK"}));
        EXPECT_EQ(addressOf(result), "10.0.0.2");
        // A new trace starts afresh.
        t.OnHop = nullptr;
        t.TraceAll("10.0.0.4", result);
        EXPECT_EQ(withoutDelays(t.Hops), (std::vector<std::string>{"10.0.0.3;OK", "10.0.0.4;DONE"}));
    }
}

TEST(Traceroute, UnresolvableTargetGivesNoHops) {
    std::vector<int> ttls;
    TKestruneTraceroute t(std::make_unique<ScriptedEcho>(std::vector<ScriptedEcho::Step>{{Outcome::EchoReply, "1.2.3.4"}}, &ttls));
    std::string result = "k.a.";
    t.TraceAll("", result);
    EXPECT_TRUE(t.Hops.empty());
    EXPECT_TRUE(ttls.empty());
    EXPECT_EQ(result, "k.a.");
}

// ---------------------------------------------------------------- real probes on loopback

TEST(Traceroute, LoopbackAnswersInOneHop) {
    int tried = 0;
    for (Mode mode : {Mode::Auto, Mode::IcmpDatagram, Mode::Raw, Mode::Udp}) {
        auto client = std::make_unique<TSystemIcmpEchoClient>(mode);
        if (!client->Probe().isOpen()) continue;  // this process may not use that way
        ++tried;
        const std::string name = platform::icmpProbeModeName(client->Probe().mode());
        TKestruneTraceroute t(std::move(client));
        std::string result;
        t.TraceAll("127.0.0.1", result);
        ASSERT_EQ(t.Hops.size(), 1u) << name;
        EXPECT_TRUE(std::regex_match(t.Hops[0], std::regex("127\\.0\\.0\\.1;\\d+;DONE"))) << name << ": " << t.Hops[0];
        EXPECT_TRUE(std::regex_match(result, std::regex("127\\.0\\.0\\.1;\\d+"))) << name << ": " << result;
        t.TraceLocal("localhost", result);
        EXPECT_EQ(withoutDelays(t.Hops), (std::vector<std::string>{"127.0.0.1;DONE"})) << name;
    }
    EXPECT_GT(tried, 0) << "not even UDP probes could be opened";
}

// ---------------------------------------------------------------- routes through network namespaces

namespace {

bool runOk(const std::vector<std::string>& argv) {
    std::string out;
    return platform::runProgramOutput(argv, 10000, out) == 0;
}

// Runs fn on a thread that has entered the named network namespace; sockets made there live in it.
template <class Fn>
void inNamespace(const std::string& ns, Fn fn) {
    std::string error;
    std::thread th([&] {
        int fd = ::open(("/run/netns/" + ns).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0 || ::setns(fd, CLONE_NEWNET) != 0) {
            error = "cannot enter " + ns;
            if (fd >= 0) ::close(fd);
            return;
        }
        ::close(fd);
        fn();
    });
    th.join();
    ASSERT_TRUE(error.empty()) << error;
}

void writeSysctl(const std::string& ns, const std::string& key, const std::string& value) {
    inNamespace(ns, [&] {
        std::ofstream f("/proc/sys/" + key);
        f << value;
    });
}

// src -- r1 -- r2 -- dst. The link between the routers uses public documentation addresses
// (198.51.100.0/24), the rest private ones; no address leaves these namespaces.
//   src  10.61.1.2  -> r1 10.61.1.1 | 198.51.100.1 -> r2 198.51.100.2 | 10.61.3.1 -> dst 10.61.3.2
// r2 silently drops 10.61.9.0/24 and answers 10.61.8.0/24 with "unreachable".
class NamespaceRoute : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "building a route in network namespaces needs root";
        const std::string p = "kasi" + std::to_string(::getpid());
        src_ = p + "src";
        r1_ = p + "r1";
        r2_ = p + "r2";
        dst_ = p + "dst";
        removeNamespaces();
        for (const auto& n : {src_, r1_, r2_, dst_}) {
            if (!runOk({"ip", "netns", "add", n})) GTEST_SKIP() << "cannot create network namespaces (ip netns add failed)";
            created_ = true;
        }
        struct Link {
            std::string nsA, devA, addrA, nsB, devB, addrB;
        };
        const Link links[] = {{src_, "s0", "10.61.1.2/24", r1_, "a0", "10.61.1.1/24"},
                              {r1_, "b0", "198.51.100.1/24", r2_, "b1", "198.51.100.2/24"},
                              {r2_, "c0", "10.61.3.1/24", dst_, "c1", "10.61.3.2/24"}};
        for (const auto& l : links) {
            ASSERT_TRUE(runOk({"ip", "-n", l.nsA, "link", "add", l.devA, "type", "veth", "peer", "name", l.devB, "netns", l.nsB}));
            ASSERT_TRUE(runOk({"ip", "-n", l.nsA, "addr", "add", l.addrA, "dev", l.devA}));
            ASSERT_TRUE(runOk({"ip", "-n", l.nsB, "addr", "add", l.addrB, "dev", l.devB}));
            ASSERT_TRUE(runOk({"ip", "-n", l.nsA, "link", "set", l.devA, "up"}));
            ASSERT_TRUE(runOk({"ip", "-n", l.nsB, "link", "set", l.devB, "up"}));
        }
        for (const auto& n : {src_, r1_, r2_, dst_}) {
            ASSERT_TRUE(runOk({"ip", "-n", n, "link", "set", "lo", "up"}));
            // Answer every probe: no rate limit on ICMP errors inside the test route.
            writeSysctl(n, "net/ipv4/icmp_ratelimit", "0");
        }
        writeSysctl(r1_, "net/ipv4/ip_forward", "1");
        writeSysctl(r2_, "net/ipv4/ip_forward", "1");
        // Let the source use unprivileged ICMP datagram sockets, to test that way too.
        writeSysctl(src_, "net/ipv4/ping_group_range", "0 2147483647");
        ASSERT_TRUE(runOk({"ip", "-n", src_, "route", "add", "default", "via", "10.61.1.1"}));
        ASSERT_TRUE(runOk({"ip", "-n", r1_, "route", "add", "default", "via", "198.51.100.2"}));
        ASSERT_TRUE(runOk({"ip", "-n", r2_, "route", "add", "10.61.1.0/24", "via", "198.51.100.1"}));
        ASSERT_TRUE(runOk({"ip", "-n", r2_, "route", "add", "blackhole", "10.61.9.0/24"}));
        ASSERT_TRUE(runOk({"ip", "-n", r2_, "route", "add", "unreachable", "10.61.8.0/24"}));
        ASSERT_TRUE(runOk({"ip", "-n", dst_, "route", "add", "default", "via", "10.61.3.1"}));
    }

    void TearDown() override {
        if (created_) removeNamespaces();
    }

    void removeNamespaces() {
        for (const auto& n : {src_, r1_, r2_, dst_}) {
            std::string out;
            platform::runProgramOutput({"ip", "netns", "del", n}, 10000, out);
        }
    }

    struct Trace {
        std::vector<std::string> hops;
        std::string result;
        bool opened = false;
    };
    Trace trace(Mode mode, const std::string& target, bool localOnly, int timeoutMs = 2000) {
        Trace r;
        inNamespace(src_, [&] {
            auto client = std::make_unique<TSystemIcmpEchoClient>(mode);
            r.opened = client->Probe().isOpen();
            if (!r.opened) return;
            TKestruneTraceroute t(std::move(client));
            t.ReceiveTimeout = timeoutMs;
            if (localOnly) t.TraceLocal(target, r.result);
            else t.TraceAll(target, r.result);
            r.hops = t.Hops;
        });
        return r;
    }

    std::string src_, r1_, r2_, dst_;
    bool created_ = false;
};

}  // namespace

TEST_F(NamespaceRoute, TracesEveryHopWithEachProbeKind) {
    for (Mode mode : {Mode::IcmpDatagram, Mode::Raw, Mode::Udp}) {
        const std::string name = platform::icmpProbeModeName(mode);
        Trace all = trace(mode, "10.61.3.2", false);
        ASSERT_TRUE(all.opened) << name;
        EXPECT_EQ(withoutDelays(all.hops), (std::vector<std::string>{"10.61.1.1;OK", "198.51.100.2;OK", "10.61.3.2;DONE"})) << name;
        EXPECT_EQ(addressOf(all.result), "10.61.3.2") << name;

        Trace local = trace(mode, "10.61.3.2", true);
        EXPECT_EQ(withoutDelays(local.hops), (std::vector<std::string>{"10.61.1.1;OK", "198.51.100.2;OK"})) << name;
        EXPECT_EQ(addressOf(local.result), "198.51.100.2") << name;
    }
}

TEST_F(NamespaceRoute, SilentAndUnreachableRoutersEndTheTrace) {
    Trace silent = trace(Mode::Auto, "10.61.9.9", false, 300);
    EXPECT_EQ(withoutDelays(silent.hops), (std::vector<std::string>{"10.61.1.1;OK"}));
    EXPECT_EQ(addressOf(silent.result), "10.61.1.1");

    Trace refused = trace(Mode::Auto, "10.61.8.8", false);
    EXPECT_EQ(withoutDelays(refused.hops), (std::vector<std::string>{"10.61.1.1;OK"}));
    EXPECT_EQ(addressOf(refused.result), "10.61.1.1");
}
