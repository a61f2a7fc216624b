#include "net/KaSocketFraming.h"

#include <cstring>

#include "net/KaHTTPTools.h"

namespace ka {
namespace {

// Offset of the first occurrence of a two-byte terminator, or npos.
std::size_t find2(const char* p, std::size_t n, char a, char b) {
    for (std::size_t i = 0; i + 1 < n; ++i) {
        const void* hit = std::memchr(p + i, a, n - 1 - i);
        if (!hit) return std::string::npos;
        i = static_cast<std::size_t>(static_cast<const char*>(hit) - p);
        if (p[i + 1] == b) return i;
    }
    return std::string::npos;
}

std::size_t findBlankLine(const char* p, std::size_t n, std::size_t from) {
    for (std::size_t i = from; i + 3 < n; ++i)
        if (p[i] == '\r' && p[i + 1] == '\n' && p[i + 2] == '\r' && p[i + 3] == '\n') return i;
    return std::string::npos;
}

// A trace line; when the hook reports the socket closed meanwhile, the pass ends untouched.
void trace(const TKaFraming::Hooks& h, const std::string& text, int level, TKaFraming::Result& r) {
    if (h.trace && !h.trace(text, level)) r = TKaFraming::Result::Stopped;
}

}  // namespace

std::string SockKindName(int kind) {
    switch (kind) {
        case KA_COMSOCK: return "KA_COMSOCK";
        case KA_DATASOCK: return "KA_DATASOCK";
        case KA_CHUNKSOCK: return "KA_CHUNKSOCK";
        default: return std::to_string(kind);
    }
}

void TKaFraming::SetSockKind(int kind) {
    // A new chunked body starts with a size line.
    if (kind == KA_CHUNKSOCK && kind_ != KA_CHUNKSOCK) phase_ = ChunkPhase::SizeLine;
    if (kind != kind_) ++kindChanges_;
    kind_ = kind;
}

void TKaFraming::Reset() {
    rest_.clear();
    rest_.shrink_to_fit();
    phase_ = ChunkPhase::SizeLine;
    InStream.reset();
}

TKaFraming::Result TKaFraming::Feed(const char* data, std::size_t n, const Hooks& hooks) {
    // Work on a private buffer: a hook may reset the framing (the socket was closed).
    std::string buf;
    buf.swap(rest_);
    if (n > 0) buf.append(data, n);
    std::size_t pos = 0;
    Result r = Result::Done;
    while (pos < buf.size()) {
        std::size_t used = 0;
        bool more;
        const std::uint64_t changes = kindChanges_;
        const char* p = buf.data() + pos;
        std::size_t avail = buf.size() - pos;
        if (kind_ == KA_DATASOCK)
            more = GetData(p, avail, used, hooks, r);
        else if (kind_ == KA_CHUNKSOCK)
            more = GetChunk(p, avail, used, hooks, r);
        else
            more = GetMsg(p, avail, used, hooks, r);
        if (r == Result::Stopped) return r;
        if (r == Result::Failed) {
            rest_.clear();
            return r;
        }
        pos += used;
        if (!more || used == 0) {
            // The owner switched the kind in this very step (a body became complete): the
            // bytes behind it belong to the new kind.
            if (kindChanges_ != changes && used > 0 && pos < buf.size()) continue;
            r = Result::Halted;
            break;
        }
    }
    rest_.assign(buf, pos, std::string::npos);
    return r;
}

bool TKaFraming::GetMsg(const char* p, std::size_t avail, std::size_t& used, const Hooks& h, Result& r) {
    std::size_t n = find2(p, avail, '\r', '\n');
    if (n == std::string::npos) n = find2(p, avail, '\n', '\r');
    // A line longer than the read buffer is never delivered; it stays as an over-long rest.
    if (n == std::string::npos || n > ReadBufferSize) return false;
    LastMessage.assign(p, n);
    used = n + 2;
    if (h.message && !h.message(LastMessage)) {
        r = Result::Stopped;
        return false;
    }
    return true;
}

bool TKaFraming::writeIn(const char* p, std::size_t n, const Hooks& h, Result& r) {
    if (n == 0) return true;
    if (InStream->write(p, n) != n) {
        r = Result::Failed;
        trace(h, "TReadThread.DataGet: KA_InStream.Write (Status = " + std::to_string(h.status) + ")!", 1, r);
        return false;
    }
    ByteCount += static_cast<std::int64_t>(n);
    return true;
}

bool TKaFraming::GetData(const char* p, std::size_t avail, std::size_t& used, const Hooks& h, Result& r) {
    if (!InStream) {
        // The body has nowhere to go; rather than writing a stray file, give up the connection.
        r = Result::Failed;
        trace(h, "TKaSocket.GetData: KA_InStream fehlt, Daten können nicht gespeichert werden!", 1, r);
        return false;
    }
    if (FileSize < ByteCount) {
        trace(h, "TReadThread.GetDate: LSocket.KA_FileSize < LSocket.KA_ByteCount, wie geht denn das???", 1, r);
        used = avail;
        return false;
    }
    std::int64_t missing = FileSize - ByteCount;
    std::size_t k = static_cast<std::uint64_t>(missing) < avail ? static_cast<std::size_t>(missing) : avail;
    if (!writeIn(p, k, h, r)) return false;
    used = k;
    if (k > 0 && ByteCount == FileSize) ++BodiesEnded;
    if (k > 0 && ByteCount == FileSize && h.bodyComplete && !h.bodyComplete()) {
        r = Result::Stopped;
        return false;
    }
    return true;
}

bool TKaFraming::GetChunk(const char* p, std::size_t avail, std::size_t& used, const Hooks& h, Result& r) {
    if (!InStream) {
        r = Result::Failed;
        trace(h, "TKaSocket.GetChunk: KA_InStream fehlt, Daten können nicht gespeichert werden!", 1, r);
        return false;
    }
    switch (phase_) {
        case ChunkPhase::Data: {
            std::size_t k = static_cast<std::uint64_t>(ChunkRest) < avail ? static_cast<std::size_t>(ChunkRest) : avail;
            if (!writeIn(p, k, h, r)) return false;
            ChunkRest -= static_cast<std::int64_t>(k);
            used = k;
            if (ChunkRest == 0) phase_ = ChunkPhase::DataEnd;
            return true;
        }
        case ChunkPhase::DataEnd: {
            // The CR LF behind the chunk's data; it may arrive in a later read.
            if (p[0] == '\n') {
                used = 1;
            } else if (p[0] == '\r' && avail < 2) {
                return false;
            } else if (p[0] == '\r' && p[1] == '\n') {
                used = 2;
            } else {
                r = Result::Failed;
                trace(h, "TKaSocket.GetChunk: CRLF nach den Chunk-Daten fehlt!", 1, r);
                return false;
            }
            phase_ = ChunkPhase::SizeLine;
            return true;
        }
        case ChunkPhase::SizeLine: break;
    }

    std::size_t eol = find2(p, avail, '\r', '\n');
    if (eol == std::string::npos) {
        trace(h, "TReadThread.GetDate: CRLF nicht gefunden. (Rest=" + std::to_string(avail) + ")", 16, r);
        if (avail > 0 && r != Result::Stopped) trace(h, "TReadThread.GetDate: Rest-String=" + std::string(p, avail), 16, r);
        return false;
    }
    // The size, without a chunk extension (";name=value").
    std::string line(p, eol);
    if (auto semi = line.find(';'); semi != std::string::npos) line.resize(semi);
    std::int64_t size = Trim(line).empty() ? -1 : HexToInt(line);
    if (size < 0 || size > kMaxChunkSize || FileSize > INT64_MAX - kMaxChunkSize - kChunkMargin) {
        r = Result::Failed;
        trace(h, "TKaSocket.GetChunk: ungültige Chunk-Größe (" + std::string(p, eol < 64 ? eol : 64) + ")", 1, r);
        return false;
    }
    if (size != 0) {
        FileSize += size;
        if (ByteCount == 0) FileSize += kChunkMargin;
        ChunkRest = size;
        phase_ = ChunkPhase::Data;
        used = eol + 2;
        return true;
    }
    // Last chunk: the body ends with an empty line, possibly after trailer fields. Wait until it
    // is here, so that nothing of this body is left for the next framing.
    std::size_t end = findBlankLine(p, avail, eol);
    if (end == std::string::npos) return false;
    if (FileSize > 0) FileSize -= kChunkMargin;
    used = end + 4;
    ++BodiesEnded;
    if (h.bodyComplete && !h.bodyComplete()) {
        r = Result::Stopped;
        return false;
    }
    return false;
}

}  // namespace ka
