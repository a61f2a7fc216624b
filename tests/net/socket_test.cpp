#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/KaSocket.h"
#include "platform/PollEventLoop.h"
#include "platform/Socket.h"

using namespace ka;
using namespace std::chrono_literals;

namespace {

constexpr Millis kWait = 5000ms;

// The far end of a connection: a loopback listener and the accepted connection, driven from
// the test thread with blocking calls bounded by poll.
class Peer {
public:
    explicit Peer(int rcvBuf = 0) {
        lfd_ = platform::tcpListenLoopback(port_);
        if (rcvBuf > 0) setsockopt(lfd_, SOL_SOCKET, SO_RCVBUF, &rcvBuf, sizeof rcvBuf);
    }
    ~Peer() {
        if (conn_ >= 0) ::close(conn_);
        if (lfd_ >= 0) ::close(lfd_);
    }
    int port() const { return port_; }
    bool accept() {
        pollfd p{lfd_, POLLIN, 0};
        if (::poll(&p, 1, 5000) != 1) return false;
        conn_ = ::accept(lfd_, nullptr, nullptr);
        return conn_ >= 0;
    }
    bool send(const std::string& bytes) {
        std::size_t off = 0;
        while (off < bytes.size()) {
            long n = ::send(conn_, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
            if (n <= 0) return false;
            off += static_cast<std::size_t>(n);
        }
        return true;
    }
    // Reads until n bytes arrived or the wait ran out.
    std::string read(std::size_t n, int waitMs = 5000) {
        std::string out;
        char buf[65536];
        while (out.size() < n) {
            pollfd p{conn_, POLLIN, 0};
            if (::poll(&p, 1, waitMs) != 1) break;
            long r = ::recv(conn_, buf, sizeof buf, 0);
            if (r <= 0) break;
            out.append(buf, static_cast<std::size_t>(r));
        }
        return out;
    }
    void close() {
        ::close(conn_);
        conn_ = -1;
    }
    void reset() {
        linger l{1, 0};
        setsockopt(conn_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
        close();
    }
    int fd() const { return conn_; }

private:
    int lfd_ = -1;
    int port_ = 0;
    int conn_ = -1;
};

// The socket with an owner that reads HTTP-like responses the way the HTTP client does.
struct Client {
    PollEventLoop loop;
    std::unique_ptr<TKaSocket> sock = std::make_unique<TKaSocket>(loop);
    std::vector<std::string> events;
    std::vector<std::pair<std::string, int>> traces;
    int closes = 0;
    int connectResult = -1;
    std::int64_t contentLength = 0;
    bool chunked = false;

    explicit Client(bool multiThread) {
        sock->MultiThread = multiThread;
        sock->OnTrace = [this](TKaSocket*, const std::string& t, int level) { traces.emplace_back(t, level); };
        sock->OnClose = [this](TKaSocket*, int) { ++closes; };
        sock->OnConnected = [this](TKaSocket* s, int err) {
            connectResult = err;
            if (err != 0) return;
            s->SetSockKind(KA_COMSOCK);
            s->Select(s->EventMask());
        };
        sock->OnMessage = [this](TKaSocket* s, const std::string& line) { onLine(s, line); };
        sock->OnChange = [this](TKaSocket* s) { onChange(s); };
    }
    void onLine(TKaSocket* s, const std::string& line) {
        events.push_back("L:" + line);
        if (line.rfind("Content-Length: ", 0) == 0) contentLength = std::stoll(line.substr(16));
        if (line == "Transfer-Encoding: chunked") chunked = true;
        if (!line.empty()) return;
        s->SetKA_ByteCount(0);
        s->SetChunkRest(0);
        s->SetKA_InStream(std::make_unique<MemoryStream>());
        if (chunked) {
            s->SetKA_FileSize(0);
            s->SetSockKind(KA_CHUNKSOCK);
        } else if (contentLength > 0) {
            s->SetKA_FileSize(contentLength);
            s->SetSockKind(KA_DATASOCK);
        } else {
            events.push_back("B:");
        }
        contentLength = 0;
        chunked = false;
    }
    void onChange(TKaSocket* s) {
        int kind = s->SockKind();
        if ((kind != KA_DATASOCK && kind != KA_CHUNKSOCK) || s->KA_FileSize() == 0 ||
            s->KA_ByteCount() != s->KA_FileSize())
            return;
        auto in = s->TakeKA_InStream();
        events.push_back("B:" + StreamToString(*in));
        s->SetKA_FileSize(0);
        s->SetKA_ByteCount(0);
        s->SetSockKind(KA_COMSOCK);
        s->Select(s->EventMask());
    }
    bool connect(Peer& peer) {
        sock->Address = "127.0.0.1";
        sock->Port = peer.port();
        if (!sock->Connect()) return false;
        if (!peer.accept()) return false;
        return loop.runUntil([&] { return connectResult == 0; }, kWait);
    }
    bool traced(const std::string& part) const {
        for (const auto& t : traces)
            if (t.first.find(part) != std::string::npos) return true;
        return false;
    }
};

const std::string kScript =
    "HTTP/1.1 100 Continue\r\n\r\n"
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;name=v\r\npedia\r\n0\r\n\r\n"
    "HTTP/1.1 204 No Content\r\n\r\n";

const std::vector<std::string> kEvents = {
    "L:HTTP/1.1 100 Continue", "L:", "B:",
    "L:HTTP/1.1 200 OK", "L:Content-Length: 5", "L:", "B:hello",
    "L:HTTP/1.1 200 OK", "L:Transfer-Encoding: chunked", "L:", "B:Wikipedia",
    "L:HTTP/1.1 204 No Content", "L:", "B:"};

class SocketModes : public ::testing::TestWithParam<bool> {};

}  // namespace

TEST_P(SocketModes, ResponsesSplitAtEveryOffset) {
    for (std::size_t cut = 0; cut <= kScript.size(); ++cut) {
        Peer peer;
        Client c(GetParam());
        ASSERT_TRUE(c.connect(peer)) << cut;
        ASSERT_TRUE(peer.send(kScript.substr(0, cut)));
        ASSERT_TRUE(c.loop.runUntil([&] { return c.sock->Total() >= static_cast<std::int64_t>(cut); }, kWait));
        ASSERT_TRUE(peer.send(kScript.substr(cut)));
        ASSERT_TRUE(c.loop.runUntil([&] { return c.events.size() >= kEvents.size(); }, kWait))
            << "cut " << cut << ": " << ::testing::PrintToString(c.events) << ::testing::PrintToString(c.traces);
        c.loop.runFor(2ms);
        ASSERT_EQ(c.events, kEvents) << "cut " << cut;
        EXPECT_EQ(c.sock->KA_InMsgLength(), 0u);
    }
}

TEST_P(SocketModes, PeerThatClosesDeliversItsLastLinesThenCloses) {
    Peer peer;
    Client c(GetParam());
    ASSERT_TRUE(c.connect(peer));
    peer.send("a\r\nb\r\n");
    peer.close();
    ASSERT_TRUE(c.loop.runUntil([&] { return c.closes > 0; }, kWait));
    EXPECT_EQ(c.events, (std::vector<std::string>{"L:a", "L:b"}));
    EXPECT_EQ(c.sock->KA_Status(), KACLOSED);
    EXPECT_TRUE(c.traced("TKaSocket.EventClose : ausgelöst"));
}

TEST_P(SocketModes, OwnerThatKeepsAClosedConnectionOpenIsNotWokenAgain) {
    // An owner whose close handler does nothing (as the HTTP client may): after the peer's end
    // the socket must stop asking for readiness, or the loop would spin.
    struct Quiet : TKaSocket {
        using TKaSocket::TKaSocket;
        int closeEvents = 0;
        void EventClose(int) override { ++closeEvents; }
    };
    Peer peer;
    Client c(GetParam());
    auto quiet = std::make_unique<Quiet>(c.loop);
    Quiet* q = quiet.get();
    quiet->MultiThread = GetParam();
    quiet->OnConnected = c.sock->OnConnected;
    quiet->OnMessage = c.sock->OnMessage;
    c.sock = std::move(quiet);
    ASSERT_TRUE(c.connect(peer));
    peer.send("last\r\n");
    peer.close();
    ASSERT_TRUE(c.loop.runUntil([&] { return q->closeEvents > 0; }, kWait));
    c.loop.runFor(30ms);
    EXPECT_EQ(q->closeEvents, 1);
    EXPECT_FALSE(q->IsWatched());
    EXPECT_EQ(c.events, (std::vector<std::string>{"L:last"}));
    EXPECT_NE(q->KA_Status(), KACLOSED);
}

TEST_P(SocketModes, PeerThatResetsInTheMiddleOfABody) {
    Peer peer;
    Client c(GetParam());
    ASSERT_TRUE(c.connect(peer));
    std::string head = "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nhalf";
    peer.send(head);
    ASSERT_TRUE(c.loop.runUntil([&] { return c.sock->KA_ByteCount() == 4; }, kWait));
    peer.reset();
    ASSERT_TRUE(c.loop.runUntil([&] { return c.closes > 0; }, kWait));
    EXPECT_EQ(c.sock->KA_Status(), KACLOSED);
    EXPECT_EQ(c.sock->KA_Socket(), -1);
    EXPECT_EQ(c.sock->KA_InStream(), nullptr);  // freed with the connection
    EXPECT_EQ(c.events.back(), "L:");           // no body was reported
}

TEST_P(SocketModes, LineLongerThanTheReadBufferClosesTheConnection) {
    Peer peer;
    Client c(GetParam());
    c.sock->SetReadBufferSize(8192);
    ASSERT_TRUE(c.connect(peer));
    peer.send("HTTP/1.1 200 OK\r\nX-Long: " + std::string(9000, 'x') + "\r\n\r\n");
    ASSERT_TRUE(c.loop.runUntil([&] { return c.closes > 0; }, kWait));
    EXPECT_TRUE(c.traced("TKaSocket.ReadThreadTerminated: Command-Message zu lang! (KA_COMSOCK)"));
    EXPECT_EQ(c.events, (std::vector<std::string>{"L:HTTP/1.1 200 OK"}));
    EXPECT_EQ(c.sock->KA_Status(), KACLOSED);
}

TEST_P(SocketModes, StreamIsSentInWriteBufferPieces) {
    // Records the size of every read the socket makes.
    struct SpyStream : MemoryStream {
        using MemoryStream::MemoryStream;
        std::vector<std::size_t>* reads;
        std::size_t read(void* b, std::size_t n) override {
            std::size_t k = MemoryStream::read(b, n);
            if (k) reads->push_back(k);
            return k;
        }
    };
    Peer peer;
    Client c(GetParam());
    ASSERT_TRUE(c.connect(peer));
    std::vector<std::size_t> reads;
    std::string body(10000, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i * 7);
    auto spy = std::make_unique<SpyStream>(body);
    spy->reads = &reads;
    std::vector<int> sended;
    c.sock->OnStreamSended = [&](TKaSocket*, int err) { sended.push_back(err); };
    c.sock->SetKA_OutStream(std::move(spy));
    c.sock->SetKA_FileSize(10000);
    c.sock->SetKA_ByteCount(0);
    c.sock->SetSockKind(KA_SENDSOCK);
    c.sock->EventWrite();
    EXPECT_EQ(peer.read(body.size()), body);
    ASSERT_TRUE(c.loop.runUntil([&] { return !sended.empty(); }, kWait));
    EXPECT_EQ(reads, (std::vector<std::size_t>{4096, 4096, 1808}));
    EXPECT_EQ(sended, (std::vector<int>{-1}));
    EXPECT_EQ(c.sock->KA_ByteCount(), 10000);
}

TEST_P(SocketModes, SendsThatWouldBlockAreResumed) {
    Peer peer(4096);
    Client c(GetParam());
    ASSERT_TRUE(c.connect(peer));
    int small = 4096;
    setsockopt(c.sock->KA_Socket(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);

    // A line far larger than the socket takes at once, then a body behind it.
    std::string line(1 << 20, 'L');
    std::string body(1 << 20, '\0');
    for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>(i % 251);
    std::string received;
    std::thread reader([&] {
        std::this_thread::sleep_for(50ms);  // let the sender run into a full socket first
        received = peer.read(line.size() + 2 + body.size(), 10000);
    });
    EXPECT_TRUE(c.sock->MsgSend(line));
    std::vector<int> sended;
    c.sock->OnStreamSended = [&](TKaSocket*, int err) { sended.push_back(err); };
    c.sock->SetKA_OutStream(std::make_unique<MemoryStream>(body));
    c.sock->SetKA_FileSize(static_cast<std::int64_t>(body.size()));
    c.sock->SetKA_ByteCount(0);
    c.sock->SetSockKind(KA_SENDSOCK);
    c.sock->EventWrite();
    bool done = c.loop.runUntil([&] { return !sended.empty(); }, 10000ms);
    reader.join();
    ASSERT_TRUE(done);
    EXPECT_EQ(sended.size(), 1u);
    ASSERT_EQ(received.size(), line.size() + 2 + body.size());
    EXPECT_TRUE(received == line + "\r\n" + body);
}

INSTANTIATE_TEST_SUITE_P(Threads, SocketModes, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "MultiThread" : "SingleThread"; });

TEST(KaSocket, LinesAreSentInTracedPiecesWithoutSecrets) {
    Peer peer;
    Client c(false);
    ASSERT_TRUE(c.connect(peer));
    c.traces.clear();
    std::string line(2500, 'a');
    ASSERT_TRUE(c.sock->MsgSend(line));
    ASSERT_TRUE(c.sock->MsgSend("user=x&PASS=secret"));
    ASSERT_TRUE(c.sock->MsgSend("Authorization: BASIC dXNlcjpwYXNz"));
    ASSERT_TRUE(c.sock->MsgSend(""));
    std::string want = line + "\r\nuser=x&PASS=secret\r\nAuthorization: BASIC dXNlcjpwYXNz\r\n\r\n";
    EXPECT_EQ(peer.read(want.size()), want);
    std::vector<std::string> sent;
    for (const auto& t : c.traces)
        if (t.second == TKaSocket::TraceSent) sent.push_back(t.first);
    ASSERT_EQ(sent.size(), 5u);
    EXPECT_EQ(sent[0].size(), 1022u);
    EXPECT_EQ(sent[1].size(), 1022u);
    EXPECT_EQ(sent[2].size(), 452u);
    EXPECT_EQ(sent[3], "Authorization: *****");
    EXPECT_EQ(sent[4], "");
}

TEST(KaSocket, CheckIPIsACheapShapeTest) {
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {{"localhost", false}, {"10.0.0.1", true}, {"1.2.3", false}, {"127.0.0.1", true},
                 {"...1.2.", true},    {"a.b.c.d.e", false}, {"255.255.255.2555", false}, {"", false}};
    for (const auto& c : cases) EXPECT_EQ(TKaSocket::CheckIP(c.text), c.ok) << c.text;
}

TEST(KaSocket, ConnectRefusesABusySocketAndAHostName) {
    Peer peer;
    Client c(false);
    ASSERT_TRUE(c.connect(peer));
    EXPECT_FALSE(c.sock->Connect());
    EXPECT_TRUE(c.traced("TKaSocket.Connect: Socket wird schon benutzt!"));

    Client d(false);
    d.sock->Address = "localhost";
    d.sock->Port = peer.port();
    EXPECT_FALSE(d.sock->Connect());
    EXPECT_TRUE(d.traced("TKaSocket.Connect: IPAdresse ist ungültig!"));
    EXPECT_EQ(d.sock->KA_Socket(), -1);
}

TEST(KaSocket, RefusedConnectionIsReportedThroughOnConnected) {
    int port = 0;
    int lfd = platform::tcpListenLoopback(port);
    ::close(lfd);  // nobody listens there any more
    Client c(false);
    c.sock->Address = "127.0.0.1";
    c.sock->Port = port;
    ASSERT_TRUE(c.sock->Connect());
    EXPECT_EQ(c.sock->KA_Status(), KA_STATUS_CONNECTING);
    ASSERT_TRUE(c.loop.runUntil([&] { return c.connectResult != -1; }, kWait));
    EXPECT_EQ(c.connectResult, platform::SockErrConnRefused);
    EXPECT_NE(c.sock->KA_Status(), KA_STATUS_CONNECTED);
    c.loop.runFor(20ms);
    EXPECT_EQ(c.closes, 0);  // a failed connect is no close event
}

TEST(KaSocket, HostLookupArrivesOnTheLoopThread) {
    Client c(false);
    struct Result {
        std::string ip, name;
        bool ok;
        bool onLoop;
    };
    std::vector<Result> got;
    c.sock->OnDNSEvent = [&](TKaSocket* s, const std::string& ip, const std::string& name, bool ok) {
        got.push_back({ip, name, ok, s->Loop().isLoopThread()});
    };
    ASSERT_TRUE(c.sock->HostIPGet("localhost"));
    ASSERT_TRUE(c.loop.runUntil([&] { return got.size() == 1; }, kWait));
    EXPECT_EQ(got[0].ip, "127.0.0.1");
    EXPECT_EQ(got[0].name, "localhost");
    EXPECT_TRUE(got[0].ok);
    EXPECT_TRUE(got[0].onLoop);
    EXPECT_EQ(c.sock->Address, "127.0.0.1");

    c.sock->Address = "kept";
    ASSERT_TRUE(c.sock->HostIPGet(""));
    ASSERT_TRUE(c.loop.runUntil([&] { return got.size() == 2; }, kWait));
    EXPECT_FALSE(got[1].ok);
    EXPECT_EQ(got[1].ip, "255.255.255.255");
    EXPECT_EQ(c.sock->Address, "kept");
}

TEST(KaSocket, SocketCloseWithFailingShutdownStillCloses) {
    Client c(false);
    int changes = 0;
    c.sock->OnChange = [&](TKaSocket*) { ++changes; };
    ASSERT_TRUE(c.sock->SocketCreate());
    EXPECT_EQ(c.sock->KA_Status(), KA_STATUS_CREATED);
    EXPECT_TRUE(c.sock->SocketClose());  // not connected: shutdown fails
    EXPECT_TRUE(c.traced("KaSocket.SocketClose: WSAEWOULDBLOCK bei Shutdown"));
    EXPECT_EQ(c.sock->KA_Status(), KACLOSED);
    EXPECT_EQ(c.sock->KA_Socket(), -1);
    EXPECT_EQ(c.sock->SockKind(), 0);
    c.sock->Change();
    EXPECT_EQ(changes, 0);
    EXPECT_FALSE(c.sock->SocketClose());
    EXPECT_FALSE(c.sock->MsgSend("x"));
    EXPECT_TRUE(c.traced("TKaSocket.MsgSend:  > InvalidSocket!"));
}

TEST(KaSocket, OwnerThatClosesFromAMessageStopsTheReadThread) {
    Peer peer;
    Client c(true);
    ASSERT_TRUE(c.connect(peer));
    c.sock->OnMessage = [&](TKaSocket* s, const std::string& line) {
        c.events.push_back(line);
        s->Close();
    };
    peer.send("one\r\ntwo\r\nthree\r\n");
    ASSERT_TRUE(c.loop.runUntil([&] { return c.closes > 0; }, kWait));
    c.loop.runFor(20ms);
    EXPECT_EQ(c.events, (std::vector<std::string>{"one"}));
    EXPECT_EQ(c.sock->KA_InMsgLength(), 0u);
    // The socket can be used again at once.
    Peer peer2;
    c.connectResult = -1;
    ASSERT_TRUE(c.connect(peer2));
}

TEST(KaSocket, DestroyedWhileItsReadThreadWorks) {
    Peer peer;
    auto c = std::make_unique<Client>(true);
    ASSERT_TRUE(c->connect(peer));
    std::string many;
    for (int i = 0; i < 2000; ++i) many += "line " + std::to_string(i) + "\r\n";
    peer.send(many);
    ASSERT_TRUE(c->loop.runUntil([&] { return !c->events.empty(); }, kWait));
    c->sock.reset();  // threads of the socket may still wait for the loop
    c->loop.runFor(20ms);
    EXPECT_LT(c->events.size(), 2001u);
}
