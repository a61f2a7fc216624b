// The loader with the own HTTP/1.1 client against scripted loopback servers: the exact request
// bytes, the framings of an answer, redirects, proxies, the time-out under the hand-driven
// clock, answers that are pages of errors.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "ScriptServer.h"
#include "net/KaHTTPTools.h"
#include "net/uKestruneHTTP.h"
#include "platform/PollEventLoop.h"

using namespace ka;
using namespace ka::test;
using namespace std::chrono_literals;

namespace {

constexpr Millis kWait = 5000ms;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct LoaderTest : ::testing::Test {
    PollEventLoop loop{PollEventLoop::ClockMode::Manual};
    std::unique_ptr<TKestruneHTTP> http = std::make_unique<TKestruneHTTP>(loop);
    std::vector<std::string> events;  // "S:<body>" / "S:null", "T:<text>", "E:<code> <text>"
    std::vector<std::string> traces;
    std::vector<std::pair<std::int64_t, std::int64_t>> progress;

    void SetUp() override {
        http->OnStreamReceived = [this](TKestruneCustomHTTP*, Stream* s) {
            events.push_back(s ? "S:" + StreamToString(*s) : std::string("S:null"));
        };
        http->OnTextReceived = [this](TKestruneCustomHTTP*, const std::string& t) { events.push_back("T:" + t); };
        http->OnErrorReceived = [this](TKestruneCustomHTTP*, int code, const std::string& t) {
            events.push_back("E:" + std::to_string(code) + " " + t);
        };
        http->OnProgress = [this](TKestruneCustomHTTP*, std::int64_t pos, std::int64_t max) {
            progress.emplace_back(pos, max);
        };
        http->OnTrace = [this](const std::string& t, const std::string&, bool) { traces.push_back(t); };
        http->SetUserAgent("KA-Test/1");
        http->SetLanguage("DE");
    }
    void TearDown() override {
        // No request may leave work behind that outlives the loader.
        http.reset();
    }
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
};

// ---------------------------------------------------------------- the request on the wire

TEST_F(LoaderTest, GetSendsTheFieldsInTheirOrderAndDeliversStreamThenText) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "hello"));
        c.waitForClose();
    });
    std::string text = "x";
    http->Get(server.url("/dir/page.htm?x=1"), text);
    EXPECT_EQ(text, "");
    EXPECT_TRUE(http->IsBusy());
    ASSERT_TRUE(waitFinished());

    const std::string host = "127.0.0.1:" + std::to_string(server.port());
    EXPECT_EQ(server.requests().at(0),
              "GET /dir/page.htm?x=1 HTTP/1.1\r\n"
              "Connection: close\r\n"
              "Accept: text/html; q=1.0, text/*; q=0.8\r\n"
              "Accept-Encoding: *\r\n"
              "Accept-Language: de\r\n"
              "Host: " + host + "\r\n"
              "User-Agent: KA-Test/1\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "\r\n");
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0], "S:hello");
    EXPECT_EQ(events[1], "T:hello\r\n");
    EXPECT_FALSE(http->IsBusy());
    EXPECT_EQ(http->CurrentUrl, server.url("/dir/page.htm?x=1"));
    // Trace lines carry the loader's number; received lines are indented by two blanks.
    EXPECT_TRUE(traced("HTTP (" + std::to_string(http->ProcessID()) + "): "));
    EXPECT_TRUE(std::find(traces.begin(), traces.end(), "  HTTP/1.1 200 OK") != traces.end());
}

TEST_F(LoaderTest, PostSendsOneFormParameterNamedP) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "OK"));
        c.waitForClose();
    });
    std::string encoded, text = "untouched";
    http->EncodeParam("a=1", encoded);
    http->Post(server.url("/login/auth.cfm"), encoded, text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(text, "untouched");
    std::string req = server.requests().at(0);
    // The date of Last-Modified is the moment of the request.
    req = std::regex_replace(req, std::regex("Last-Modified: [^\r]*\r\n"), "Last-Modified: *\r\n");
    EXPECT_EQ(req,
              "POST /login/auth.cfm HTTP/1.1\r\n"
              "Connection: close\r\n"
              "Accept: text/html; q=1.0, text/*; q=0.8\r\n"
              "Accept-Encoding: *\r\n"
              "Accept-Language: de\r\n"
              "Host: 127.0.0.1:" + std::to_string(server.port()) + "\r\n"
              "User-Agent: KA-Test/1\r\n"
              "Content-Length: 8\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n"
              "Last-Modified: *\r\n"
              "\r\n"
              "P=a%3D1&");
    EXPECT_EQ(text, "untouched");
    EXPECT_EQ(this->text(), "OK\r\n");
}

TEST_F(LoaderTest, ServerCredentialsAreSentButNeverTraced) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "in"));
        c.waitForClose();
    });
    http->Client().KaHeader.UserName = "user";
    http->Client().KaHeader.UserPass = "s3cret-pw";
    http->Client().KaHeader.ProxyUser = "proxyuser";
    http->Client().KaHeader.ProxyPass = "proxy-pw";
    std::string text;
    http->Get(server.url("/"), text);
    ASSERT_TRUE(waitFinished());
    const std::string req = server.requests().at(0);
    EXPECT_TRUE(contains(req, "\r\nAuthorization: BASIC " + Base64Encode("user:s3cret-pw") + "\r\n"));
    // A direct request carries no credentials meant for a proxy.
    EXPECT_FALSE(contains(req, "Proxy-Authorization"));
    for (const auto& t : traces) {
        EXPECT_FALSE(contains(t, "s3cret")) << t;
        EXPECT_FALSE(contains(t, Base64Encode("user:s3cret-pw"))) << t;
    }
}

// ---------------------------------------------------------------- framings of the answer

struct BodyCase {
    const char* name;
    std::string answer;     // what the server sends after the request
    bool closeAfter;        // the server closes when it has sent everything
    const char* stream;     // expected OnStreamReceived ("null" = no stream)
};

std::vector<BodyCase> bodyCases() {
    return {
        {"counted", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 5\r\n\r\nabcde", false, "abcde"},
        {"chunked", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
                    "3\r\nabc\r\n1a;ext=1\r\nabcdefghijklmnopqrstuvwxyz\r\n0\r\nX-Trailer: 1\r\n\r\n", false,
         "abcabcdefghijklmnopqrstuvwxyz"},
        {"empty chunked", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n",
         false, "null"},
        {"no content type", "HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nbody", false, "body"},
        {"until close", "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\n\r\nread to the end", true, "read to the end"},
        {"zero length", "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 0\r\n\r\n", false, "null"},
        {"no content", "HTTP/1.1 204 No Content\r\n\r\n", false, "null"},
        {"continue first", "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n"
                           "Content-Length: 2\r\n\r\nok", false, "ok"},
    };
}

struct BodyTest : LoaderTest, ::testing::WithParamInterface<std::tuple<BodyCase, bool, std::size_t>> {};

TEST_P(BodyTest, AnswerIsFramedAndReportedOnce) {
    const auto& [bc, multiThread, piece] = GetParam();
    ScriptServer server([&bc = std::get<0>(GetParam()), piece = std::get<2>(GetParam())](Conn& c, int) {
        c.readRequest();
        if (piece == 0)
            c.send(bc.answer);
        else
            c.sendSlowly(bc.answer, piece);
        if (bc.closeAfter)
            c.close();
        else
            c.waitForClose();
    });
    http->Client().MultiThread = multiThread;
    std::string text;
    http->Get(server.url("/x"), text);
    ASSERT_TRUE(waitFinished()) << bc.name;
    loop.runFor(20ms);  // nothing more may come
    ASSERT_EQ(events.size(), 2u) << bc.name;
    EXPECT_EQ(events[0], std::string("S:") + bc.stream) << bc.name;
    EXPECT_FALSE(http->IsBusy());
}

INSTANTIATE_TEST_SUITE_P(Framings, BodyTest,
                         ::testing::Combine(::testing::ValuesIn(bodyCases()), ::testing::Bool(),
                                            ::testing::Values(std::size_t(0), std::size_t(7))),
                         [](const auto& info) {
                             std::string n = std::get<0>(info.param).name;
                             std::replace(n.begin(), n.end(), ' ', '_');
                             return n + (std::get<1>(info.param) ? "_threads" : "_loop") +
                                    (std::get<2>(info.param) ? "_pieces" : "_whole");
                         });

TEST_F(LoaderTest, NotFoundPageArrivesAsText) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("404 Not Found", "<html>missing</html>"));
        c.waitForClose();
    });
    std::string text;
    http->Get(server.url("/nothing.htm"), text);
    ASSERT_TRUE(waitFinished());
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[1], "T:<html>missing</html>\r\n");
    std::string dump;
    http->GetHeaderDump(dump);
    EXPECT_TRUE(contains(dump, "Antwort: 404 Not Found\r\nVersion: 1.1\r\n")) << dump;
    EXPECT_TRUE(contains(dump, "Nutz.Content_Type: text/html")) << dump;
}

TEST_F(LoaderTest, LargeBodyReportsProgressUpToItsSize) {
    const std::string body(300000, 'z');
    ScriptServer server([&](Conn& c, int) {
        c.readRequest();
        // Three parts with pauses, so that the client sees the body grow.
        std::string all = Answer("200 OK", body, "Content-Type: application/octet-stream\r\n");
        for (std::size_t off = 0; off < all.size(); off += 100000) {
            c.send(all.substr(off, 100000));
            std::this_thread::sleep_for(30ms);
        }
        c.waitForClose();
    });
    http->OnTextReceived = nullptr;
    std::size_t got = 0;
    http->OnStreamReceived = [&](TKestruneCustomHTTP*, Stream* s) { got = static_cast<std::size_t>(s->size()); };
    std::string text;
    http->Get(server.url("/big.bin"), text);
    ASSERT_TRUE(loop.runUntil([&] { return got > 0; }, kWait));
    EXPECT_EQ(got, body.size());
    ASSERT_FALSE(progress.empty());
    for (auto [pos, max] : progress) {
        EXPECT_EQ(max, static_cast<std::int64_t>(body.size()));
        EXPECT_LE(pos, max);
    }
}

TEST_F(LoaderTest, GetToStreamFillsTheCallersStreamAndReportsACopy) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "file contents"));
        c.waitForClose();
    });
    char tmpl[] = "/tmp/ka_loader_XXXXXX";
    int fd = ::mkstemp(tmpl);
    ASSERT_GE(fd, 0);
    ::close(fd);
    const std::string path = tmpl;
    http->GetToStream(server.url("/f.txt"), FileStream::open(path, FileStream::Mode::Create));
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(events.at(0), "S:file contents");
    auto in = FileStream::open(path, FileStream::Mode::Read);
    ASSERT_TRUE(in);
    EXPECT_EQ(StreamToString(*in), "file contents");
    ::unlink(path.c_str());
}

// ---------------------------------------------------------------- redirects

TEST_F(LoaderTest, RedirectChainIsFollowedAcrossHosts) {
    ScriptServer b([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "arrived"));
        c.waitForClose();
    });
    ScriptServer a([&b](Conn& c, int i) {
        c.readRequest();
        if (i == 0)
            c.send(Answer("302 Found", "", "Location: /second.htm\r\n"));  // relative: same host
        else
            c.send(Answer("303 See Other", "", "Location: " + b.url("/final.htm") + "\r\n"));
        c.waitForClose();
    });
    http->Client().KaHeader.UserName = "u";
    http->Client().KaHeader.UserPass = "p";
    std::string text;
    http->Get(a.url("/first.htm"), text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(text, "");
    EXPECT_EQ(this->text(), "arrived\r\n");
    ASSERT_EQ(a.requestCount(), 2u);
    EXPECT_TRUE(contains(a.requests()[1], "GET /second.htm HTTP/1.1\r\n"));
    EXPECT_TRUE(contains(a.requests()[1], "Authorization: BASIC"));
    ASSERT_EQ(b.requestCount(), 1u);
    EXPECT_TRUE(contains(b.requests()[0], "GET /final.htm HTTP/1.1\r\n"));
    // The server's credentials do not travel to another host.
    EXPECT_FALSE(contains(b.requests()[0], "Authorization"));
}

TEST_F(LoaderTest, RedirectLoopIsStoppedAtTheSecondVisitAndReported) {
    int portA = 0;
    ScriptServer b([&portA](Conn& c, int) {
        c.readRequest();
        c.send(Answer("302 Found", "back to A",
                      "Content-Type: text/plain\r\nLocation: http://127.0.0.1:" + std::to_string(portA) + "/a\r\n"));
        c.waitForClose();
    });
    ScriptServer a([&b](Conn& c, int) {
        c.readRequest();
        c.send(Answer("302 Found", "to B", "Content-Type: text/plain\r\nLocation: " + b.url("/b") + "\r\n"));
        c.waitForClose();
    });
    portA = a.port();
    std::string text;
    http->Get(a.url("/a"), text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(a.requestCount(), 1u);
    EXPECT_EQ(b.requestCount(), 1u);
    EXPECT_EQ(this->text(), "back to A\r\n");
    EXPECT_TRUE(traced("Move Location LOOP!! Aborted"));
    std::string dump;
    http->GetHeaderDump(dump);
    EXPECT_TRUE(contains(dump, "Antwort: 302 Found")) << dump;
}

// ---------------------------------------------------------------- proxies

TEST_F(LoaderTest, ProxyReceivesTheAbsoluteTargetAndItsCredentials) {
    ScriptServer proxy([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "via proxy"));
        c.waitForClose();
    });
    http->Proxy = true;
    http->SetProxyHost("127.0.0.1");
    http->SetProxyPort(static_cast<std::uint16_t>(proxy.port()));
    http->SetProxyUser("pu");
    http->SetProxyPass("pp");
    std::string text;
    http->Get("http://origin.invalid:80/dir/doc.htm?q=1", text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "via proxy\r\n");
    const std::string req = proxy.requests().at(0);
    EXPECT_EQ(req.substr(0, req.find("\r\n")), "GET http://origin.invalid/dir/doc.htm?q=1 HTTP/1.1");
    EXPECT_TRUE(contains(req, "\r\nHost: origin.invalid\r\n"));
    EXPECT_TRUE(contains(req, "\r\nProxy-Authorization: BASIC " + Base64Encode("pu:pp") + "\r\n"));
}

TEST_F(LoaderTest, ProxyAuthenticationFailureArrivesAsTextNotAsTimeOut) {
    ScriptServer proxy([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("407 Proxy Authentication Required", "denied",
                      "Content-Type: text/plain\r\nProxy-Authenticate: Basic realm=\"corp\"\r\n"));
        c.waitForClose();
    });
    http->Proxy = true;
    http->SetProxyHost("127.0.0.1");
    http->SetProxyPort(static_cast<std::uint16_t>(proxy.port()));
    std::string text;
    http->Get("http://origin.invalid/", text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "denied\r\n");
    EXPECT_EQ(proxy.requestCount(), 1u);
    std::string dump;
    http->GetHeaderDump(dump);
    EXPECT_TRUE(contains(dump, "Response.Proxy_Authenticate: Basic realm=\"corp\"")) << dump;
}

// ---------------------------------------------------------------- the inactivity time-out

TEST_F(LoaderTest, ServerThatNeverAnswersEndsWithTimeOut) {
    std::atomic<bool> got{false};
    ScriptServer server([&](Conn& c, int) {
        c.readRequest();
        got = true;
        c.waitForClose(10000);
    });
    std::string text;
    http->Get(server.url("/silent"), text);
    ASSERT_TRUE(loop.runUntil([&] { return got.load(); }, kWait));
    loop.runFor(10ms);
    loop.advance(9999ms);
    EXPECT_TRUE(events.empty());
    EXPECT_TRUE(http->IsBusy());
    loop.advance(1ms);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0], "E:408 TIMEOUT");
    EXPECT_FALSE(http->IsBusy());
    server.stop();
}

TEST_F(LoaderTest, SlowDownloadThatKeepsSendingNeverTimesOut) {
    std::atomic<int> allowed{0};
    std::atomic<int> sent{0};
    const int pieces = 5;
    ScriptServer server([&](Conn& c, int) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(pieces) + "\r\n\r\n");
        for (int i = 0; i < pieces; ++i) {
            auto until = std::chrono::steady_clock::now() + 5s;
            while (allowed <= i && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
            c.send("x");
            ++sent;
        }
        c.waitForClose();
    });
    http->SetTimeOut(10);
    std::string text;
    http->Get(server.url("/slow"), text);
    for (int i = 0; i < pieces; ++i) {
        // Six seconds pass between two pieces: more than half the time-out, twice in a row.
        loop.advance(6000ms);
        ASSERT_TRUE(events.empty()) << "piece " << i;
        std::size_t before = progress.size();
        allowed = i + 1;
        ASSERT_TRUE(loop.runUntil([&] { return progress.size() > before || finished(); }, kWait));
    }
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "xxxxx\r\n");
}

TEST_F(LoaderTest, NewTimeOutAppliesToTheNextRequest) {
    ScriptServer server([&](Conn& c, int) {
        c.readRequest();
        c.waitForClose(10000);
    });
    std::string text;
    http->Get(server.url("/a"), text);
    loop.runFor(20ms);
    http->SetTimeOut(30);  // the running request keeps its ten seconds
    loop.advance(10000ms);
    ASSERT_EQ(events.size(), 1u);
    http->Get(server.url("/b"), text);
    loop.runFor(20ms);
    loop.advance(29999ms);
    EXPECT_EQ(events.size(), 1u);
    loop.advance(1ms);
    EXPECT_EQ(events.size(), 2u);
    server.stop();
}

TEST_F(LoaderTest, RefusedConnectionAndUnknownHostEndByTheTimeOut) {
    int freePort = 0;
    int fd = ka::platform::tcpListenLoopback(freePort);
    ::close(fd);  // nobody listens there now
    for (std::string url : {"http://127.0.0.1:" + std::to_string(freePort) + "/", std::string("http://no-such-host.invalid/")}) {
        events.clear();
        std::string text;
        http->Get(url, text);
        loop.runFor(200ms);
        EXPECT_TRUE(events.empty()) << url;
        loop.advance(10000ms);
        ASSERT_EQ(events.size(), 1u) << url;
        EXPECT_EQ(events[0], "E:408 TIMEOUT");
    }
}

// ---------------------------------------------------------------- small things

TEST_F(LoaderTest, PropertiesAndIdleAbort) {
    EXPECT_EQ(TKestruneHTTP::EngineName(), "KaHTTP-Ctrl v1");
    EXPECT_EQ(http->Language(), "de");
    EXPECT_GE(http->ProcessID(), 0);
    EXPECT_LE(http->ProcessID(), 998);
    EXPECT_FALSE(http->IsBusy());
    EXPECT_FALSE(http->Abort());  // no connection to close
    loop.runFor(10ms);
    EXPECT_TRUE(events.empty());
    std::string link;
    http->BuildLink("http://h/a/b.htm?x=1", "sub/c.htm", link);
    EXPECT_EQ(link, "http://h/sub/c.htm?x=1");
    std::string enc, dec;
    http->EncodeParam("a b&-", enc);
    EXPECT_EQ(enc, "a+b%26%2D");
    http->DecodeParam(enc, dec);
    EXPECT_EQ(dec, "a b&-");
    EXPECT_EQ(TKestruneHTTP::SplitUrl("http://h:81/p/d.htm").Port, "81");
}

TEST_F(LoaderTest, HostNameIsResolvedBeforeConnecting) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "named"));
        c.waitForClose();
    });
    std::string text;
    http->Get("http://localhost:" + std::to_string(server.port()) + "/", text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "named\r\n");
    auto dns = std::find_if(traces.begin(), traces.end(), [](auto& t) { return contains(t, "DNS Auflösung von localhost"); });
    auto conn = std::find_if(traces.begin(), traces.end(), [](auto& t) { return contains(t, "Verbindung wird hergestellt!"); });
    ASSERT_NE(dns, traces.end());
    ASSERT_NE(conn, traces.end());
    EXPECT_LT(dns - traces.begin(), conn - traces.begin());
    EXPECT_TRUE(contains(server.requests().at(0), "\r\nHost: localhost:" + std::to_string(server.port()) + "\r\n"));
}

TEST_F(LoaderTest, ExceptionInTheStreamHandlerIsTracedAndTextStillArrives) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "t"));
        c.waitForClose();
    });
    http->OnStreamReceived = [](TKestruneCustomHTTP*, Stream*) { throw std::runtime_error("boom"); };
    std::string text;
    http->Get(server.url("/"), text);
    ASSERT_TRUE(waitFinished());
    EXPECT_EQ(this->text(), "t\r\n");
    EXPECT_TRUE(traced("  CANNOT HANDLE FOnStreamReceived"));
}

}  // namespace
