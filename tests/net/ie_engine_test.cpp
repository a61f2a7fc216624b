// The libcurl engine behind UseIE: its header defaults, the system's proxy settings, a
// configured proxy that demands Basic credentials, the second attempt after a 407, POST,
// redirects through the client, progress while the loop keeps turning, the time-out.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>

#include "ScriptServer.h"
#include "net/KaHTTPCL.h"
#include "net/KaHTTPIECL.h"
#include "net/KaHTTPTools.h"
#include "net/uKestruneHTTP.h"
#include "platform/PollEventLoop.h"

using namespace ka;
using namespace ka::test;
using namespace std::chrono_literals;

namespace {

constexpr Millis kWait = 10000ms;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The proxy variables of the environment, cleared for a test and put back afterwards.
class ProxyEnv {
public:
    ProxyEnv() {
        for (const char* n : kNames) {
            if (const char* v = std::getenv(n)) saved_.emplace_back(n, v);
            ::unsetenv(n);
        }
    }
    ~ProxyEnv() {
        for (const char* n : kNames) ::unsetenv(n);
        for (auto& [n, v] : saved_) ::setenv(n.c_str(), v.c_str(), 1);
    }

private:
    static constexpr const char* kNames[] = {"http_proxy", "HTTP_PROXY",  "https_proxy", "HTTPS_PROXY",
                                             "all_proxy",  "ALL_PROXY",   "no_proxy",    "NO_PROXY"};
    std::vector<std::pair<std::string, std::string>> saved_;
};

struct EngineTest : ::testing::Test {
    ProxyEnv env;
    PollEventLoop loop{PollEventLoop::ClockMode::Manual};
    std::unique_ptr<TKestruneHTTP> http = std::make_unique<TKestruneHTTP>(loop);
    std::vector<std::string> events;
    std::vector<std::string> traces;
    int progressBeforeEnd = 0;

    void SetUp() override {
        http->UseIE(true);
        http->OnStreamReceived = [this](TKestruneCustomHTTP*, Stream* s) {
            events.push_back(s ? "S:" + StreamToString(*s) : std::string("S:null"));
        };
        http->OnTextReceived = [this](TKestruneCustomHTTP*, const std::string& t) { events.push_back("T:" + t); };
        http->OnErrorReceived = [this](TKestruneCustomHTTP*, int code, const std::string& t) {
            events.push_back("E:" + std::to_string(code) + " " + t);
        };
        http->OnProgress = [this](TKestruneCustomHTTP*, std::int64_t, std::int64_t) {
            if (!finished()) ++progressBeforeEnd;
        };
        http->OnTrace = [this](const std::string& t, const std::string&, bool) { traces.push_back(t); };
        http->SetUserAgent("KA-Test/1");
        http->SetLanguage("EN");
    }
    void TearDown() override { http.reset(); }
    bool finished() const {
        return std::any_of(events.begin(), events.end(), [](const std::string& e) { return e[0] == 'T' || e[0] == 'E'; });
    }
    bool waitFinished() { return loop.runUntil([this] { return finished(); }, kWait); }
    bool traced(const std::string& part) const {
        return std::any_of(traces.begin(), traces.end(), [&](const std::string& t) { return contains(t, part); });
    }
    std::string text() const {
        for (const auto& e : events)
            if (e[0] == 'T') return e.substr(2);
        return "<none>";
    }
    void useProxy(int port, const std::string& user, const std::string& pass) {
        http->Proxy = true;
        http->SetProxyHost("127.0.0.1");
        http->SetProxyPort(static_cast<std::uint16_t>(port));
        http->SetProxyUser(user);
        http->SetProxyPass(pass);
    }
};

TEST_F(EngineTest, GetThroughTheEngineWithoutAProxy) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "engine says hi"));
        c.waitForClose();
    });
    std::string text;
    http->Get(server.url("/p/q.htm?x=1"), text);
    ASSERT_TRUE(waitFinished());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "S:engine says hi");
    EXPECT_EQ(events[1], "T:engine says hi\r\n");
    EXPECT_TRUE(traced("Using IE-Engine."));
    EXPECT_TRUE(traced("Internetexplorer Proxyeinstellung werden genommen"));
    const std::string req = server.requests().at(0);
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET /p/q.htm?x=1 HTTP/1.1");
    for (const char* line : {"\r\ncache-Control: no-cache, no-store, no-transform\r\n", "\r\nConnection: close\r\n",
                             "\r\nPragma: no-cache\r\n", "\r\nAccept: text/html; q=1.0, text/*; q=0.8\r\n",
                             "\r\nAccept-Encoding: *\r\n", "\r\nAccept-Language: en\r\n", "\r\nUser-Agent: KA-Test/1\r\n"})
        EXPECT_TRUE(contains(req, line)) << line << " in\n" << req;
    EXPECT_FALSE(http->IsBusy());
}

TEST_F(EngineTest, HeaderDefaultsOfABareRequest) {
    TIeHttpClient engine(loop);
    engine.SetCmdGet("http://h/x");
    const std::vector<std::string> expected{"cache-Control: no-cache, no-store, no-transform",
                                            "Connection: close",
                                            "Pragma: no-cache",
                                            "Accept: */*",
                                            "Accept-Encoding: *",
                                            "User-Agent: KAHTTP32"};
    EXPECT_EQ(engine.HeaderLines(), expected);
    EXPECT_EQ(engine.Host(), "h");
    EXPECT_EQ(engine.Port(), 80);
    EXPECT_EQ(engine.Target(), "x");
    engine.SetCmdGet("https://secure.example:8443/a/b.cfm?q=1");
    EXPECT_EQ(engine.Scheme(), "https");
    EXPECT_EQ(engine.Port(), 8443);
    EXPECT_EQ(engine.FileName(), "a/b.cfm");
    EXPECT_EQ(TIeHttpClient::ErrorText(7).rfind("No:7 / Message:", 0), 0u);
}

TEST_F(EngineTest, SystemProxySettingsApplyWithoutAConfiguredProxy) {
    ScriptServer proxy([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "from the system proxy"));
        c.waitForClose();
    });
    ::setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(proxy.port())).c_str(), 1);
    std::string text;
    http->Get("http://origin.invalid/page.htm", text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(text, "");
    EXPECT_EQ(this->text(), "from the system proxy\r\n");
    const std::string req = proxy.requests().at(0);
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET http://origin.invalid/page.htm HTTP/1.1");
}

// A proxy that lets through only requests with the right Basic credentials.
void basicProxy(Conn& c, const std::string& credentials) {
    for (;;) {
        std::string req = c.readRequest();
        if (req.empty()) return;
        if (contains(req, "\r\nProxy-Authorization: Basic " + Base64Encode(credentials) + "\r\n")) {
            c.send(Answer("200 OK", "through the proxy"));
            c.waitForClose();
            return;
        }
        c.send(Answer("407 Proxy Authentication Required", "who are you",
                      "Content-Type: text/plain\r\nProxy-Authenticate: Basic realm=\"corp\"\r\nConnection: close\r\n"));
        return;
    }
}

TEST_F(EngineTest, ConfiguredProxyGetsItsBasicCredentials) {
    ScriptServer proxy([](Conn& c, int) { basicProxy(c, "puser:p4ss-word"); });
    // The environment's proxy must not be taken when one is configured.
    ::setenv("http_proxy", "http://127.0.0.1:1", 1);
    ::setenv("no_proxy", "127.0.0.1,origin.invalid", 1);
    useProxy(proxy.port(), "puser", "p4ss-word");
    std::string text;
    http->Get("http://origin.invalid/", text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "through the proxy\r\n");
    EXPECT_TRUE(traced("Konfigurierte Proxyeinstellung werden genommen"));
    EXPECT_TRUE(traced("Proxyuser und Passwort für Internetexplorer wurden gesetzt."));
    for (const auto& t : traces) {
        EXPECT_FALSE(contains(t, "p4ss")) << t;
        EXPECT_FALSE(contains(t, Base64Encode("puser:p4ss-word"))) << t;
    }
}

TEST_F(EngineTest, ProxyThatRefusesEveryAttemptIsReportedWithItsPage) {
    ScriptServer proxy([](Conn& c, int) { basicProxy(c, "somebody:else"); });
    useProxy(proxy.port(), "puser", "wrong");
    std::string text;
    http->Get("http://origin.invalid/", text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "who are you\r\n");
    EXPECT_TRUE(traced("Rückgabewert = 407 noch mal aufruf mit Proxyautorisierung."));
    const auto reqs = proxy.requests();
    EXPECT_TRUE(std::any_of(reqs.begin(), reqs.end(), [](auto& r) { return contains(r, "\r\nProxy-Connection: Keep-Alive\r\n"); }));
    std::string dump;
    http->GetHeaderDump(dump);
    EXPECT_TRUE(contains(dump, "Antwort: 407 Proxy Authentication Required")) << dump;
}

TEST_F(EngineTest, PostSendsTheFormBody) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "posted"));
        c.waitForClose();
    });
    std::string enc, text;
    http->EncodeParam("a=1", enc);
    http->Post(server.url("/login/auth.cfm"), enc, text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "posted\r\n");
    const std::string req = server.requests().at(0);
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "POST /login/auth.cfm HTTP/1.1");
    EXPECT_TRUE(contains(req, "\r\nContent-Type: application/x-www-form-urlencoded\r\n"));
    EXPECT_TRUE(contains(req, "\r\nContent-Length: 8\r\n"));
    EXPECT_EQ(req.substr(req.size() - 8), "P=a%3D1&");
}

TEST_F(EngineTest, RedirectIsFollowedByTheClient) {
    ScriptServer b([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "second host"));
        c.waitForClose();
    });
    ScriptServer a([&b](Conn& c, int) {
        c.readRequest();
        c.send(Answer("302 Found", "", "Location: " + b.url("/b.htm") + "\r\n"));
        c.waitForClose();
    });
    std::string text;
    http->Get(a.url("/a.htm"), text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "second host\r\n");
    EXPECT_EQ(b.requestCount(), 1u);
    EXPECT_TRUE(contains(b.requests().at(0), "GET /b.htm HTTP/1.1\r\n"));
}

TEST_F(EngineTest, LoopKeepsTurningWhileABodyArrives) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        std::string all = Answer("200 OK", std::string(200000, 'b'), "Content-Type: application/octet-stream\r\n");
        for (std::size_t off = 0; off < all.size(); off += 20000) {
            c.send(all.substr(off, 20000));
            std::this_thread::sleep_for(25ms);
        }
        c.waitForClose();
    });
    std::string text;
    http->Get(server.url("/slow.bin"), text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(events.at(0).size(), 2u + 200000u);
    // Progress arrived on the loop thread while the transfer still ran.
    EXPECT_GT(progressBeforeEnd, 1);
}

TEST_F(EngineTest, SilentServerEndsWithTheTimeOut) {
    std::atomic<bool> got{false};
    ScriptServer server([&](Conn& c, int) {
        c.readRequest();
        got = true;
        c.waitForClose(10000);
    });
    std::string text;
    http->Get(server.url("/silent"), text);
    ASSERT_TRUE(loop.runUntil([&] { return got.load(); }, kWait));
    loop.advance(9999ms);
    EXPECT_TRUE(events.empty());
    loop.advance(1ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "E:408 TIMEOUT");
    EXPECT_FALSE(http->Client().IeEngine()->Busy());
    loop.runFor(20ms);
    EXPECT_EQ(events.size(), 1u);
}

TEST_F(EngineTest, SwitchingBackUsesTheOwnSocketAgain) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "own"));
        c.waitForClose();
    });
    http->UseIE(false);
    EXPECT_FALSE(http->IsIE());
    std::string text;
    http->Get(server.url("/"), text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "own\r\n");
    EXPECT_FALSE(traced("Using IE-Engine."));
}

}  // namespace
