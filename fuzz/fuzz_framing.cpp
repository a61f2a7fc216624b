// Receive framing: arbitrary bytes, cut into arbitrary reads, with an owner that switches
// between every kind on command lines. Driven without sockets.
//
// Input: byte 0 picks the read buffer size, byte 1 the owner's style; then records of
// [length byte][that many bytes] are fed as single reads.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/KaSocketFraming.h"

using namespace ka;

namespace {

struct Owner {
    TKaFraming fr;
    bool completeInHook = true;
    bool dropStream = false;
    std::int64_t bodyStart = 0;
    bool cleanChunk = false;  // the chunked body started with the counters at 0

    void check() {
        if (fr.InStream && (fr.SockKind() == KA_DATASOCK || fr.SockKind() == KA_CHUNKSOCK)) {
            if (fr.InStream->size() != fr.ByteCount - bodyStart) std::abort();
        }
        if (fr.SockKind() == KA_DATASOCK && fr.ByteCount > fr.FileSize && bodyStart <= fr.FileSize) std::abort();
        if (fr.ChunkRest < 0) std::abort();
    }
    void onLine(const std::string& line) {
        if (line.size() > fr.ReadBufferSize) std::abort();  // never longer than the buffer
        check();
        if (line.size() < 2 || line[0] != '!') return;
        // "!D<n>": counted body of n bytes; "!C": chunked; "!K<k>": plain kind switch
        long n = std::strtol(line.c_str() + 2, nullptr, 10);
        switch (line[1]) {
            case 'D':
                fr.FileSize = n < 0 ? 0 : n % 5000;
                fr.ByteCount = bodyStart = 0;
                fr.InStream = dropStream ? nullptr : std::make_unique<MemoryStream>();
                fr.SetSockKind(KA_DATASOCK);
                break;
            case 'C':
                fr.FileSize = fr.ByteCount = fr.ChunkRest = bodyStart = 0;
                cleanChunk = true;
                fr.InStream = dropStream ? nullptr : std::make_unique<MemoryStream>();
                fr.SetSockKind(KA_CHUNKSOCK);
                break;
            case 'K':
                fr.SetSockKind(static_cast<int>(n & 7));
                cleanChunk = false;
                break;
            default: break;
        }
    }
    void complete() {
        check();
        if (cleanChunk && fr.SockKind() == KA_CHUNKSOCK && fr.ByteCount != fr.FileSize) std::abort();
        cleanChunk = false;
        fr.InStream.reset();
        fr.FileSize = fr.ByteCount = 0;
        fr.SetSockKind(KA_COMSOCK);
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Owner o;
    o.fr.ReadBufferSize = 4 + data[0] % 200;
    o.completeInHook = data[1] & 1;
    o.dropStream = (data[1] & 6) == 6;
    o.fr.SetSockKind(1 + (data[1] >> 3) % 7);
    if (o.fr.SockKind() == KA_DATASOCK || o.fr.SockKind() == KA_CHUNKSOCK) {
        o.fr.InStream = std::make_unique<MemoryStream>();
        o.fr.FileSize = o.fr.SockKind() == KA_DATASOCK ? data[1] : 0;
        o.cleanChunk = o.fr.SockKind() == KA_CHUNKSOCK;
    }
    TKaFraming::Hooks h;
    h.message = [&](const std::string& line) {
        o.onLine(line);
        return true;
    };
    h.trace = [](const std::string&, int) { return true; };
    if (o.completeInHook)
        h.bodyComplete = [&] {
            o.complete();
            return true;
        };
    std::size_t pos = 2;
    while (pos < size) {
        std::size_t len = data[pos++];
        if (len > size - pos) len = size - pos;
        std::size_t restBefore = o.fr.RestLength();
        auto r = o.fr.Feed(reinterpret_cast<const char*>(data + pos), len, h);
        pos += len;
        o.check();
        if (r == TKaFraming::Result::Failed && o.fr.RestLength() != 0) std::abort();
        if (o.fr.RestLength() > restBefore + len) std::abort();
        if (r == TKaFraming::Result::Failed || o.fr.RestTooLong()) {
            // What the socket does: the connection is closed, a new one starts.
            o.fr.Reset();
            o.fr.SetSockKind(KA_COMSOCK);
            o.fr.FileSize = o.fr.ByteCount = o.fr.ChunkRest = 0;
        } else if (!o.completeInHook && (o.fr.SockKind() == KA_DATASOCK || o.fr.SockKind() == KA_CHUNKSOCK) &&
                   o.fr.FileSize != 0 && o.fr.ByteCount == o.fr.FileSize) {
            // Threaded style: the owner looks at the end of the pass.
            o.complete();
        }
    }
    return 0;
}
