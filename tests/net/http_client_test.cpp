// TKaHTTPCL on its own (without the loader): header groups, the response-header event without
// AutoRequest, the kinds of POST bodies, refusals while a request runs, host names that cannot
// be resolved, servers that go away in the middle.
#include <gtest/gtest.h>

#include <algorithm>

#include "ScriptServer.h"
#include "net/KaHTTPCL.h"
#include "net/KaHTTPTools.h"
#include "platform/PollEventLoop.h"

using namespace ka;
using namespace ka::test;
using namespace std::chrono_literals;

namespace {

constexpr Millis kWait = 5000ms;

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

struct ClientTest : ::testing::Test {
    PollEventLoop loop;
    TKaHTTPCL client{loop};
    std::vector<std::string> events;  // "H:<status>", "C:<status> <body or null>", "D", "X"
    std::vector<std::string> traces;
    THTTPResponceHeader last;

    void SetUp() override {
        client.OnTrace = [this](TKaSocket*, const std::string& t, int) { traces.push_back(t); };
        client.OnResponceHeader = [this](TKaSocket*, THTTPResponceHeader h) {
            events.push_back("H:" + std::to_string(h.StatusCode));
        };
        client.OnResponceComplete = [this](TKaSocket*, THTTPResponceHeader h, const std::string&, MemoryStream* s) {
            last = h;
            events.push_back("C:" + std::to_string(h.StatusCode) + " " + (s ? s->data() : std::string("null")));
        };
        client.OnDNSError = [this](TKaSocket*) { events.push_back("D"); };
        client.OnClose = [this](TKaSocket*, int) { events.push_back("X"); };
    }
    bool completed() const {
        return std::any_of(events.begin(), events.end(), [](const std::string& e) { return e[0] == 'C' || e[0] == 'D'; });
    }
    bool traced(const std::string& part) const {
        return std::any_of(traces.begin(), traces.end(), [&](const std::string& t) { return contains(t, part); });
    }
    void get(const std::string& url) {
        client.Close();
        events.clear();
        client.SetCmdGet(url);
        client.SendRequest();
    }
};

TEST_F(ClientTest, HeaderEventComesBeforeTheBodyOnlyWithoutAutoRequest) {
    ScriptServer server([](Conn& c, int i) {
        c.readRequest();
        if (i == 0)
            c.send(Answer("200 OK", "page", "Content-Type: text/html\r\nPublic: GET, POST\r\nWWW-Authenticate: Basic\r\n"
                                            "Connnection: odd\r\nHost: me\r\nX-Unknown: 1\r\n"));
        else
            c.send(Answer("302 Found", "", "Location: /elsewhere\r\n"));
        c.waitForClose();
    });
    get(server.url("/"));
    ASSERT_TRUE(loop.runUntil([&] { return completed(); }, kWait));
    EXPECT_EQ(events.at(0), "H:200");
    EXPECT_EQ(events.at(1), "C:200 page");
    EXPECT_EQ(last.Antwort.xPublic, "GET, POST");
    EXPECT_EQ(last.Antwort.WWW_Authenticate, "");  // the name is in no group: traced only
    EXPECT_TRUE(traced("unbekannter Header --> WWW-AUTHENTICATE"));
    EXPECT_TRUE(traced("Nicht gefunden in GeneralString! G_Po = "));
    EXPECT_TRUE(traced("Request-Header bei Responce! (HOST)"));
    EXPECT_EQ(last.Version, "1.1");
    EXPECT_EQ(last.StatusText, "200 OK");

    // Without AutoRequest a redirect is reported as it is, and without a header event.
    get(server.url("/"));
    ASSERT_TRUE(loop.runUntil([&] { return completed(); }, kWait));
    EXPECT_EQ(events.front(), "C:302 null");
    EXPECT_EQ(last.Antwort.Location, "/elsewhere");

    // With AutoRequest the header event never comes.
    client.AutoRequest = true;
    ScriptServer plain([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "x"));
        c.waitForClose();
    });
    get(plain.url("/"));
    ASSERT_TRUE(loop.runUntil([&] { return completed(); }, kWait));
    EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e[0] == 'H'; }), 0);
}

TEST_F(ClientTest, PostBodiesOfEachKind) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send(Answer("200 OK", "ok"));
        c.waitForClose();
    });
    char tmpl[] = "/tmp/ka_post_XXXXXX.gif";
    int fd = ::mkstemps(tmpl, 4);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "GIF89a", 6), 6);
    ::close(fd);

    struct Case {
        const char* type;
        std::string data;
        std::vector<std::string> expect;
    } cases[] = {
        {"txt", "a=1&b=2", {"Content-Length: 7\r\n", "Content-Type: application/x-www-form-urlencoded\r\n", "\r\n\r\na=1&b=2"}},
        {"FILE", tmpl, {"Content-Length: 6\r\n", "Content-Type: image/gif\r\n", "\r\n\r\nGIF89a"}},
        {"MULTIPART", "", {"Content-Type: multipart/form-data; boundary=--"}},
        // Bigger than a socket takes at once: sent in several passes of the write thread.
        {"TXT", std::string(3000000, 'q'), {"Content-Length: 3000000\r\n", "\r\n\r\n" + std::string(3000000, 'q')}},
    };
    for (const auto& k : cases) {
        client.Close();
        events.clear();
        client.SetCmdPost(server.url("/up.cfm"), "http://ref/", k.data, k.type);
        client.SendRequest();
        ASSERT_TRUE(loop.runUntil([&] { return completed(); }, kWait)) << k.type;
        const std::string req = server.requests().back();
        EXPECT_TRUE(contains(req, "POST /up.cfm HTTP/1.1\r\n")) << k.type;
        EXPECT_TRUE(contains(req, "\r\nReferer: http://ref/\r\n")) << k.type;
        for (const auto& e : k.expect) EXPECT_TRUE(contains(req, e)) << k.type << ": " << e << "\n" << req;
    }
    ::unlink(tmpl);

    client.Close();
    traces.clear();
    client.SetCmdPost(server.url("/"), "", "x", "XML");
    EXPECT_TRUE(traced("TKaHTTPCL.SetCmdPost: Unbekannter Typ"));
    client.SetCmdPost(server.url("/"), "", "/no/such/file.txt", "FILE");
    EXPECT_TRUE(traced("File not found(/no/such/file.txt)"));
}

TEST_F(ClientTest, RunningRequestRefusesANewOne) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.waitForClose();
    });
    get(server.url("/"));
    EXPECT_TRUE(client.KA_ConnectionLaeuft());
    client.SetCmdGet(server.url("/other"));
    client.SendRequest();
    EXPECT_TRUE(traced("TKaHTTPCL.SetCmdGet: KA_ConnectionLaeuft = True"));
    EXPECT_TRUE(traced("TKaHTTPCL.SendRequest: KA_ConnectionLaeuft = True"));
    client.Close();
    EXPECT_FALSE(client.KA_ConnectionLaeuft());
}

TEST_F(ClientTest, UnknownHostRaisesTheDnsError) {
    get("http://no-such-host.invalid/");
    ASSERT_TRUE(loop.runUntil([&] { return completed(); }, 15000ms));
    EXPECT_EQ(events.back(), "D");
    EXPECT_TRUE(traced("DNS Auflösung von no-such-host.invalid"));
    EXPECT_FALSE(client.KA_ConnectionLaeuft());
}

TEST_F(ClientTest, ServerGoneInTheMiddleOfABodyEndsWithoutCompletion) {
    ScriptServer server([](Conn& c, int) {
        c.readRequest();
        c.send("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nonly a part");
        c.close();
    });
    get(server.url("/"));
    ASSERT_TRUE(loop.runUntil([&] { return client.KA_Socket() < 0 && !events.empty(); }, kWait));
    loop.runFor(20ms);
    EXPECT_FALSE(completed());
    EXPECT_TRUE(traced("Socket wurde vom Server geschlossen!"));
    EXPECT_FALSE(client.KA_ConnectionLaeuft());
}

TEST_F(ClientTest, ProxyTargetDropsPort80AndCredentialsOfTheUrl) {
    client.Proxy = true;
    client.ProxyAdr = "10.1.2.3";
    client.ProxyPort = 3128;
    client.SetCmdGet("http://user:pw@www.example.com:80/a/b.htm?q=1");
    EXPECT_EQ(client.RequestHeader().Target, "http://www.example.com/a/b.htm?q=1");
    EXPECT_EQ(client.RequestHeader().Anfrage.Host, "www.example.com");
    EXPECT_EQ(client.ConnectHost(), "10.1.2.3");
    EXPECT_EQ(client.Port, 3128);
    client.SetCmdGet("http://www.example.com:8080/");
    EXPECT_EQ(client.RequestHeader().Target, "http://www.example.com:8080/");
    EXPECT_EQ(client.RequestHeader().Anfrage.Host, "www.example.com:8080");

    client.SetProxy(false);
    client.SetCmdGet("http://www.example.com/x.htm");
    EXPECT_EQ(client.RequestHeader().Target, "/x.htm");
    EXPECT_EQ(client.ConnectHost(), "www.example.com");
    EXPECT_EQ(client.Port, 80);
    EXPECT_EQ(client.FileName(), "x.htm");
    client.SetCmdGet("http://www.example.com/");
    EXPECT_EQ(client.FileName(), "index.htm");
}

TEST_F(ClientTest, SetCmdIsRefusedByTheOtherEngine) {
    client.UseIE(true);
    EXPECT_TRUE(client.IsIE());
    std::string doc;
    EXPECT_THROW(client.SetCmd("http://h/", doc), std::exception);
    client.UseIE(false);
    EXPECT_FALSE(client.IsIE());
}

}  // namespace
