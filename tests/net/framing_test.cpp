#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/KaSocketFraming.h"

using namespace ka;

namespace {

// An owner that reads HTTP-like responses the way the HTTP client does: status and header
// lines as messages; at the empty line a counted or chunked body, or none.
struct Owner {
    TKaFraming fr;
    std::vector<std::string> events;
    std::int64_t contentLength = 0;
    bool chunked = false;
    bool inHeader = true;
    bool completeInHook = true;  // single-threaded style: the body completes inside the pass

    TKaFraming::Hooks hooks() {
        TKaFraming::Hooks h;
        h.message = [this](const std::string& line) {
            onLine(line);
            return true;
        };
        h.trace = [this](const std::string& text, int) {
            events.push_back("T:" + text.substr(0, 40));
            return true;
        };
        if (completeInHook)
            h.bodyComplete = [this] {
                complete();
                return true;
            };
        return h;
    }
    void onLine(const std::string& line) {
        events.push_back("L:" + line);
        if (!inHeader) return;
        if (line.rfind("Content-Length: ", 0) == 0) contentLength = std::stoll(line.substr(16));
        if (line == "Transfer-Encoding: chunked") chunked = true;
        if (!line.empty()) return;
        fr.ByteCount = fr.FileSize = fr.ChunkRest = 0;
        if (chunked) {
            fr.InStream = std::make_unique<MemoryStream>();
            fr.SetSockKind(KA_CHUNKSOCK);
        } else if (contentLength > 0) {
            fr.InStream = std::make_unique<MemoryStream>();
            fr.FileSize = contentLength;
            fr.SetSockKind(KA_DATASOCK);
        } else {
            events.push_back("B:");
        }
        contentLength = 0;
        chunked = false;
    }
    void complete() {
        if (fr.FileSize == 0 || fr.ByteCount != fr.FileSize) return;
        auto* m = static_cast<MemoryStream*>(fr.InStream.get());
        events.push_back("B:" + m->data());
        fr.InStream.reset();
        fr.FileSize = fr.ByteCount = 0;
        fr.SetSockKind(KA_COMSOCK);
    }
    TKaFraming::Result feed(const std::string& bytes) { return fr.Feed(bytes.data(), bytes.size(), hooks()); }
};

const std::string kScript =
    "HTTP/1.1 100 Continue\r\n\r\n"
    "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n5;name=v\r\npedia\r\nA\r\n in\r\n\r\nchu\r\n"
    "0\r\nX-Trailer: 1\r\n\r\n"
    "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n0\r\n\r\n"
    "HTTP/1.1 204 No Content\r\n\n\r";

const std::vector<std::string> kEvents = {
    "L:HTTP/1.1 100 Continue", "L:", "B:",
    "L:HTTP/1.1 200 OK", "L:Content-Length: 5", "L:", "B:hello",
    "L:HTTP/1.1 200 OK", "L:Transfer-Encoding: chunked", "L:", "B:Wikipedia in\r\n\r\nchu",
    "L:HTTP/1.1 200 OK", "L:Transfer-Encoding: chunked", "L:", "B:abc",
    "L:HTTP/1.1 204 No Content", "L:", "B:"};

std::vector<std::string> withoutTraces(const std::vector<std::string>& ev) {
    std::vector<std::string> out;
    for (const auto& e : ev)
        if (e.rfind("T:", 0) != 0) out.push_back(e);
    return out;
}

}  // namespace

TEST(Framing, WholeScriptInOneRead) {
    Owner o;
    o.fr.ReadBufferSize = 4096;
    o.fr.SetSockKind(KA_COMSOCK);
    o.feed(kScript);
    EXPECT_EQ(withoutTraces(o.events), kEvents);
    EXPECT_EQ(o.fr.RestLength(), 0u);
}

TEST(Framing, ScriptSplitAtEveryOffsetAndPairOfOffsets) {
    for (std::size_t a = 0; a <= kScript.size(); ++a) {
        for (std::size_t b = a; b <= kScript.size(); b += (a % 11 == 0 ? 1 : 17)) {
            Owner o;
            o.fr.ReadBufferSize = 4096;
            o.fr.SetSockKind(KA_COMSOCK);
            o.feed(kScript.substr(0, a));
            o.feed(kScript.substr(a, b - a));
            o.feed(kScript.substr(b));
            ASSERT_EQ(withoutTraces(o.events), kEvents) << "split at " << a << "," << b;
            ASSERT_EQ(o.fr.RestLength(), 0u);
        }
    }
}

TEST(Framing, ScriptOneByteAtATime) {
    Owner o;
    o.fr.SetSockKind(KA_COMSOCK);
    for (char c : kScript) o.feed(std::string(1, c));
    EXPECT_EQ(withoutTraces(o.events), kEvents);
}

TEST(Framing, StatusHeaderAndEmptyLineLeaveTheBodyAsRest) {
    Owner o;
    o.fr.SetSockKind(KA_COMSOCK);
    TKaFraming::Hooks h;
    std::vector<std::string> lines;
    h.message = [&](const std::string& l) {
        lines.push_back(l);
        return true;
    };
    std::string in = "HTTP/1.1 200 OK\r\nA: b\r\n\r\nBODY";
    EXPECT_EQ(o.fr.Feed(in.data(), in.size(), h), TKaFraming::Result::Halted);
    EXPECT_EQ(lines, (std::vector<std::string>{"HTTP/1.1 200 OK", "A: b", ""}));
    EXPECT_EQ(o.fr.Rest(), "BODY");
    EXPECT_EQ(o.fr.LastMessage, "");
}

TEST(Framing, LineTerminators) {
    struct Case {
        std::string in;
        std::vector<std::string> lines;
        std::string rest;
    } cases[] = {
        {"x\r\n", {"x"}, ""},
        {"a\n\rb\n\r", {"a", "b"}, ""},
        {"a\n\rb\r\n", {"a\n\rb"}, ""},  // CR LF anywhere wins over an earlier LF CR
        {"\r\n\r\n", {"", ""}, ""},
        {"no end\n", {}, "no end\n"},
        {"half\r", {}, "half\r"},
    };
    for (const auto& c : cases) {
        TKaFraming fr;
        fr.SetSockKind(KA_COMSOCK);
        std::vector<std::string> lines;
        TKaFraming::Hooks h;
        h.message = [&](const std::string& l) {
            lines.push_back(l);
            return true;
        };
        fr.Feed(c.in.data(), c.in.size(), h);
        EXPECT_EQ(lines, c.lines) << c.in;
        EXPECT_EQ(fr.Rest(), c.rest) << c.in;
    }
}

TEST(Framing, CountedBodyLeavesTheNextResponseAsRest) {
    // The body completes only when the owner looks (threaded mode): the framing stays in kind 4.
    Owner o;
    o.completeInHook = false;
    o.fr.SetSockKind(KA_COMSOCK);
    o.feed("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloHTTP/1.1 404");
    EXPECT_EQ(o.fr.ByteCount, 5);
    EXPECT_EQ(o.fr.FileSize, 5);
    EXPECT_EQ(o.fr.Rest(), "HTTP/1.1 404");
    EXPECT_EQ(static_cast<MemoryStream*>(o.fr.InStream.get())->data(), "hello");
}

TEST(Framing, ChunkedBodyCountsWithItsMargin) {
    TKaFraming fr;
    fr.InStream = std::make_unique<MemoryStream>();
    fr.SetSockKind(KA_CHUNKSOCK);
    TKaFraming::Hooks h;
    std::string a = "4\r\n";
    EXPECT_EQ(fr.Feed(a.data(), a.size(), h), TKaFraming::Result::Done);
    EXPECT_EQ(fr.FileSize, 104);
    std::string b = "Wiki\r\n0\r\n\r\n";
    EXPECT_EQ(fr.Feed(b.data(), b.size(), h), TKaFraming::Result::Halted);
    EXPECT_EQ(fr.FileSize, 4);
    EXPECT_EQ(fr.ByteCount, 4);
    EXPECT_EQ(fr.RestLength(), 0u);
    EXPECT_EQ(static_cast<MemoryStream*>(fr.InStream.get())->data(), "Wiki");
}

TEST(Framing, ChunkDataEndingAtAReadBoundaryIsNoLastChunk) {
    TKaFraming fr;
    fr.InStream = std::make_unique<MemoryStream>();
    fr.SetSockKind(KA_CHUNKSOCK);
    TKaFraming::Hooks h;
    int completions = 0;
    h.bodyComplete = [&] {
        ++completions;
        return true;
    };
    const std::vector<std::string> pieces = {"4\r\nWiki", "\r\n", "3\r\nabc", "\r", "\n0\r\n", "\r\n"};
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        fr.Feed(pieces[i].data(), pieces[i].size(), h);
        if (i + 1 < pieces.size()) {
            EXPECT_EQ(completions, 0) << i;
            EXPECT_LT(fr.ByteCount, fr.FileSize) << i;
        }
    }
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(fr.FileSize, 7);
    EXPECT_EQ(fr.ByteCount, 7);
    EXPECT_EQ(static_cast<MemoryStream*>(fr.InStream.get())->data(), "Wikiabc");
}

TEST(Framing, GarbageAndMissingStreamFail) {
    struct Case {
        int kind;
        bool stream;
        std::string in;
    } cases[] = {
        {KA_CHUNKSOCK, true, "zz\r\n"},
        {KA_CHUNKSOCK, true, "\r\n"},                   // an empty size line
        {KA_CHUNKSOCK, true, "-5\r\n"},
        {KA_CHUNKSOCK, true, "FFFFFFFFFFFF\r\n"},       // beyond the largest chunk
        {KA_CHUNKSOCK, true, "2\r\nabXY"},              // no CR LF behind the data
        {KA_CHUNKSOCK, false, "2\r\nab\r\n"},
        {KA_DATASOCK, false, "abc"},
    };
    for (const auto& c : cases) {
        TKaFraming fr;
        if (c.stream) fr.InStream = std::make_unique<MemoryStream>();
        fr.SetSockKind(c.kind);
        fr.FileSize = c.kind == KA_DATASOCK ? 3 : 0;
        std::vector<std::string> traces;
        TKaFraming::Hooks h;
        h.trace = [&](const std::string& t, int) {
            traces.push_back(t);
            return true;
        };
        EXPECT_EQ(fr.Feed(c.in.data(), c.in.size(), h), TKaFraming::Result::Failed) << c.in;
        EXPECT_FALSE(traces.empty());
        EXPECT_EQ(fr.RestLength(), 0u);
    }
}

TEST(Framing, MoreBytesCountedThanExpectedAreDropped) {
    TKaFraming fr;
    fr.InStream = std::make_unique<MemoryStream>();
    fr.SetSockKind(KA_DATASOCK);
    fr.FileSize = 2;
    fr.ByteCount = 3;
    std::string in = "xyz";
    EXPECT_EQ(fr.Feed(in.data(), in.size(), {}), TKaFraming::Result::Halted);
    EXPECT_EQ(fr.RestLength(), 0u);
    EXPECT_EQ(fr.InStream->size(), 0);
}

TEST(Framing, LongLineIsReportedAsTooLong) {
    TKaFraming fr;
    fr.ReadBufferSize = 8;
    fr.SetSockKind(KA_COMSOCK);
    std::string a = "12345678";
    fr.Feed(a.data(), a.size(), {});
    EXPECT_FALSE(fr.RestTooLong());  // a line of ReadBufferSize bytes may still end
    std::string b = "9";
    fr.Feed(b.data(), b.size(), {});
    EXPECT_TRUE(fr.RestTooLong());
}

TEST(Framing, HookThatReportsCloseStopsAtOnce) {
    TKaFraming fr;
    fr.SetSockKind(KA_COMSOCK);
    int seen = 0;
    TKaFraming::Hooks h;
    h.message = [&](const std::string&) {
        ++seen;
        fr.Reset();  // what SocketClose does
        return false;
    };
    std::string in = "a\r\nb\r\nc";
    EXPECT_EQ(fr.Feed(in.data(), in.size(), h), TKaFraming::Result::Stopped);
    EXPECT_EQ(seen, 1);
    EXPECT_EQ(fr.RestLength(), 0u);  // nothing written back after the close
}
