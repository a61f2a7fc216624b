// The receive framing of TKaSocket as a pure state machine: the socket (or a test, or a fuzz
// target) feeds it the bytes of each receive call; it cuts them into CR LF terminated lines,
// a counted body or a chunked body according to the current kind, and keeps what it could not
// frame yet as the rest for the next feed. The rest survives between feeds and between kinds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "net/KaStream.h"

namespace ka {

// Socket kinds. Kinds 2, 3, 5 and 7 carry no name of their own in the protocol notes; the names
// here describe their role.
enum : int {
    KA_NOSOCK = 0,
    KA_COMSOCK = 1,         // receive CR LF terminated lines
    KA_CLOSEWAITSOCK = 2,   // wait for close only
    KA_LISTENSOCK = 3,      // listening
    KA_DATASOCK = 4,        // receive KA_FileSize body bytes into KA_InStream
    KA_SENDSOCK = 5,        // send KA_OutStream
    KA_CHUNKSOCK = 6,       // receive a chunked body into KA_InStream
    KA_CLOSEWAIT2SOCK = 7,  // wait for close only
};

// The name used in trace lines ("KA_COMSOCK", "KA_DATASOCK", "KA_CHUNKSOCK"; else the number).
std::string SockKindName(int kind);

class TKaFraming {
public:
    // Margin added to KA_FileSize with the first chunk, so that the body never looks complete
    // before the last chunk has arrived.
    static constexpr std::int64_t kChunkMargin = 100;
    // Largest chunk accepted; a bigger size line is treated as garbage.
    static constexpr std::int64_t kMaxChunkSize = std::int64_t(1) << 40;

    struct Hooks {
        // One line was framed (MsgComplet). Return false when the socket was closed meanwhile:
        // framing then stops at once and touches nothing more.
        std::function<bool(const std::string& line)> message;
        // Same return rule as message.
        std::function<bool(const std::string& text, int level)> trace;
        // A counted or chunked body became complete. Same return rule as message.
        std::function<bool()> bodyComplete;
        int status = 0;  // connection state, for trace lines
    };

    enum class Result {
        Done,     // every byte was framed and every step made progress
        Halted,   // a step made no progress; the unframed bytes are kept as the rest
        Stopped,  // a hook reported that the socket was closed; nothing was touched afterwards
        Failed    // garbage or a failed write; the connection should be closed
    };

    // Frames the rest followed by the given bytes. When a hook switches the kind in the step
    // that ends a body, the bytes behind it are framed with the new kind in the same pass.
    Result Feed(const char* data, std::size_t n, const Hooks& hooks);
    int SockKind() const { return kind_; }
    void SetSockKind(int kind);

    std::unique_ptr<Stream> InStream;
    std::int64_t FileSize = 0;   // KA_FileSize
    std::int64_t ByteCount = 0;  // KA_ByteCount
    std::int64_t ChunkRest = 0;
    std::size_t ReadBufferSize = 1024;
    std::string LastMessage;
    // Counts the counted and chunked bodies that came to their end; an owner compares it to
    // tell an empty chunked body (KA_FileSize stays 0) from one that has not started yet.
    std::uint64_t BodiesEnded = 0;

    const std::string& Rest() const { return rest_; }
    std::size_t RestLength() const { return rest_.size(); }
    // A line that never ends within the read buffer.
    bool RestTooLong() const { return rest_.size() > ReadBufferSize; }

    // Forget the rest and the chunk position and free InStream (the connection went away).
    void Reset();

private:
    enum class ChunkPhase { SizeLine, Data, DataEnd };

    // Each step consumes from the front of [p, p + avail) and returns whether framing may go on.
    bool GetMsg(const char* p, std::size_t avail, std::size_t& used, const Hooks& h, Result& r);
    bool GetData(const char* p, std::size_t avail, std::size_t& used, const Hooks& h, Result& r);
    bool GetChunk(const char* p, std::size_t avail, std::size_t& used, const Hooks& h, Result& r);
    bool writeIn(const char* p, std::size_t n, const Hooks& h, Result& r);

    int kind_ = KA_NOSOCK;
    std::uint64_t kindChanges_ = 0;
    ChunkPhase phase_ = ChunkPhase::SizeLine;
    std::string rest_;
};

}  // namespace ka
