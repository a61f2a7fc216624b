#include "net/KaSocket.h"

#include <chrono>
#include <exception>
#include <mutex>

#include "net/KaHTTPTools.h"
#include "platform/Socket.h"

namespace ka {

namespace sock = ka::platform;

// Everything the worker threads touch lives here, guarded by one lock, and is kept alive by
// the threads' references even when the socket object is gone. The generation changes with
// every close: a worker of an older generation stops and touches nothing more.
struct TKaSocket::Core {
    std::recursive_mutex m;
    std::atomic<std::uint64_t> gen{1};
    TKaSocket* owner = nullptr;  // loop thread only
    int fd = -1;
    std::atomic<int> status{KA_STATUS_NONE};
    TKaFraming framing;
    std::unique_ptr<Stream> outStream;
    std::string pendingOut;  // line bytes the socket could not take yet
    std::uint32_t writeBufferSize = 4096;
    std::atomic<std::int64_t> total{0};
    bool peerClosed = false;  // the close event of this connection was raised
    bool eof = false;         // the peer closed or reset: nothing more is to come

    std::mutex lookupMutex;  // lookup threads post only while the socket lives
    bool alive = true;
};

namespace {

using Lock = std::unique_lock<std::recursive_mutex>;

bool containsNoCase(const std::string& text, std::string_view sub) {
    return FindText(sub, text.data(), text.size()) >= 0;
}

bool startsWithNoCase(const std::string& text, std::string_view prefix) {
    return text.size() >= prefix.size() && FindText(prefix, text.data(), prefix.size()) == 0;
}

// One step of stream sending: first the line bytes still waiting, then up to
// WriteBufferSize bytes of KA_OutStream. -1 = end of stream, 0 = sent, else an error code.
int sendStep(TKaSocket* /*unused*/, std::recursive_mutex&, int fd, std::string& pendingOut, Stream* out,
             std::uint32_t wbs, TKaFraming& fr, std::atomic<std::int64_t>& total,
             const std::function<void(const std::string&)>& threadTrace) {
    if (!pendingOut.empty()) {
        int err = 0;
        long n = sock::sockSend(fd, pendingOut.data(), pendingOut.size(), &err);
        if (n < 0) return err;
        total += n;
        pendingOut.erase(0, static_cast<std::size_t>(n));
        if (!pendingOut.empty()) return sock::SockErrWouldBlock;
    }
    if (!out) return -1;
    std::vector<char> buf(wbs == 0 ? 1 : wbs);
    std::size_t got = out->read(buf.data(), buf.size());
    if (got == 0) return -1;
    int err = 0;
    long n = sock::sockSend(fd, buf.data(), got, &err);
    if (n < 0) {
        if (threadTrace && err != sock::SockErrWouldBlock && err != sock::SockErrConnReset)
            threadTrace("TWriteThread.StreamSend: Winsock-Error " + std::to_string(err));
        out->seek(-static_cast<std::int64_t>(got), Stream::Origin::Current);
        return err;
    }
    if (static_cast<std::size_t>(n) < got) out->seek(-static_cast<std::int64_t>(got - n), Stream::Origin::Current);
    fr.ByteCount += n;
    total += n;
    return 0;
}

}  // namespace

unsigned EventMaskForKind(int kind) {
    switch (kind) {
        case KA_COMSOCK: return KA_FD_READ | KA_FD_CLOSE;
        case KA_CLOSEWAITSOCK: return KA_FD_CLOSE;
        case KA_LISTENSOCK: return KA_FD_ACCEPT | KA_FD_CLOSE;
        case KA_DATASOCK: return KA_FD_READ | KA_FD_CLOSE;
        case KA_SENDSOCK: return KA_FD_WRITE | KA_FD_CLOSE;
        case KA_CHUNKSOCK: return KA_FD_READ | KA_FD_CLOSE;
        case KA_CLOSEWAIT2SOCK: return KA_FD_CLOSE;
        default: return 0;
    }
}

TKaSocket::TKaSocket(EventLoop& loop) : loop_(loop), core_(std::make_shared<Core>()) {
    core_->owner = this;
    LocalHost = sock::localHostName();
    workDirectory_ = CurrentDirSlash();
}

TKaSocket::~TKaSocket() {
    {
        std::lock_guard<std::mutex> g(core_->lookupMutex);
        core_->alive = false;
    }
    {
        Lock lk(core_->m);
        core_->owner = nullptr;
        core_->gen++;
        watch_.reset();
        if (core_->fd >= 0) sock::sockClose(core_->fd);
        core_->fd = -1;
        core_->status = KACLOSED;
    }
    reapWorkers(true);
}

// ---------------------------------------------------------------- properties and state

std::uint32_t TKaSocket::ReadBufferSize() const {
    Lock lk(core_->m);
    return static_cast<std::uint32_t>(core_->framing.ReadBufferSize);
}
void TKaSocket::SetReadBufferSize(std::uint32_t n) {
    Lock lk(core_->m);
    core_->framing.ReadBufferSize = n == 0 ? 1 : n;
}
std::uint32_t TKaSocket::WriteBufferSize() const {
    Lock lk(core_->m);
    return core_->writeBufferSize;
}
void TKaSocket::SetWriteBufferSize(std::uint32_t n) {
    Lock lk(core_->m);
    core_->writeBufferSize = n == 0 ? 1 : n;
}
int TKaSocket::KA_Status() const { return core_->status; }
void TKaSocket::SetKA_Status(int status) { core_->status = status; }
int TKaSocket::KA_Socket() const {
    Lock lk(core_->m);
    return core_->fd;
}
int TKaSocket::SockKind() const {
    Lock lk(core_->m);
    return core_->framing.SockKind();
}
void TKaSocket::SetSockKind(int kind) {
    Lock lk(core_->m);
    core_->framing.SetSockKind(kind);
    eventMask_ = EventMaskForKind(kind);
}
unsigned TKaSocket::EventMask() const { return eventMask_; }
std::int64_t TKaSocket::KA_FileSize() const {
    Lock lk(core_->m);
    return core_->framing.FileSize;
}
void TKaSocket::SetKA_FileSize(std::int64_t v) {
    Lock lk(core_->m);
    core_->framing.FileSize = v;
}
std::int64_t TKaSocket::KA_ByteCount() const {
    Lock lk(core_->m);
    return core_->framing.ByteCount;
}
void TKaSocket::SetKA_ByteCount(std::int64_t v) {
    Lock lk(core_->m);
    core_->framing.ByteCount = v;
}
std::int64_t TKaSocket::ChunkRest() const {
    Lock lk(core_->m);
    return core_->framing.ChunkRest;
}
void TKaSocket::SetChunkRest(std::int64_t v) {
    Lock lk(core_->m);
    core_->framing.ChunkRest = v;
}
std::uint64_t TKaSocket::BodiesEnded() const {
    Lock lk(core_->m);
    return core_->framing.BodiesEnded;
}
Stream* TKaSocket::KA_InStream() const {
    Lock lk(core_->m);
    return core_->framing.InStream.get();
}
void TKaSocket::SetKA_InStream(std::unique_ptr<Stream> s) {
    Lock lk(core_->m);
    core_->framing.InStream = std::move(s);
}
std::unique_ptr<Stream> TKaSocket::TakeKA_InStream() {
    Lock lk(core_->m);
    return std::move(core_->framing.InStream);
}
Stream* TKaSocket::KA_OutStream() const {
    Lock lk(core_->m);
    return core_->outStream.get();
}
void TKaSocket::SetKA_OutStream(std::unique_ptr<Stream> s) {
    Lock lk(core_->m);
    core_->outStream = std::move(s);
}
std::unique_ptr<Stream> TKaSocket::TakeKA_OutStream() {
    Lock lk(core_->m);
    return std::move(core_->outStream);
}
std::unique_ptr<Stream>& TKaSocket::KA_OutStreamRef() { return core_->outStream; }
std::string TKaSocket::LastMessage() const {
    Lock lk(core_->m);
    return core_->framing.LastMessage;
}
std::size_t TKaSocket::KA_InMsgLength() const {
    Lock lk(core_->m);
    return core_->framing.RestLength();
}
std::string TKaSocket::InMsgRest() const {
    Lock lk(core_->m);
    return core_->framing.Rest();
}
std::int64_t TKaSocket::Total() const { return core_->total; }
bool TKaSocket::IsWatched() const { return watch_.active(); }

std::int64_t TKaSocket::GetFileSize() { return KA_FileSize(); }
std::int64_t TKaSocket::GetByteCount() { return KA_ByteCount(); }
std::string TKaSocket::GetAddress() { return Address; }

// ---------------------------------------------------------------- events of the owner

void TKaSocket::Trace(const std::string& text, int level) {
    try {
        if (OnTrace) OnTrace(this, text, level);
    } catch (...) {
        // A failing trace handler must not take the socket down.
    }
}

void TKaSocket::Change() {
    try {
        if (core_->status != KACLOSED && OnChange) OnChange(this);
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.Change: ") + e.what(), TraceError);
    } catch (...) {
        Trace("TKaSocket.Change: unbekannte Exception", TraceError);
    }
}

void TKaSocket::MsgComplet() {
    try {
        if (OnMessage) OnMessage(this, LastMessage());
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.MsgComplet: ") + e.what(), TraceError);
    } catch (...) {
        Trace("TKaSocket.MsgComplet: unbekannte Exception", TraceError);
    }
}

void TKaSocket::StreamSended(int error) {
    try {
        Trace("TKaSocket.StreamSended", TraceInfo);
        if (OnStreamSended) OnStreamSended(this, error);
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.StreamSended: ") + e.what(), TraceError);
    } catch (...) {
    }
}

void TKaSocket::EventAccept() {
    try {
        if (OnSessionAvailable)
            OnSessionAvailable(this);
        else
            Trace("TKaSocket.EventAccept: KA_OnSessionAvailable ist nicht Assigned", TraceError);
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.EventAccept: ") + e.what(), TraceError);
    } catch (...) {
    }
}

void TKaSocket::EventConnect(int error) {
    try {
        if (KA_Socket() < 0) return;
        if (error == 0) core_->status = KA_STATUS_CONNECTED;
        if (OnConnected) OnConnected(this, error);
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.EventConnect: ") + e.what(), TraceError);
    } catch (...) {
        Trace("TKaSocket.EventConnect: unbekannte Exception", TraceError);
    }
}

// ---------------------------------------------------------------- connecting

bool TKaSocket::CheckIP(const std::string& text) {
    if (text.size() < 7 || text.size() > 15) return false;
    if (!((text[0] >= '0' && text[0] <= '9') || text[0] == '.')) return false;
    int dots = 0;
    for (char c : text) dots += c == '.';
    return dots >= 3;
}

bool TKaSocket::Connect() {
    try {
        if (KA_Socket() >= 0) {
            Trace("TKaSocket.Connect: Socket wird schon benutzt!", TraceError);
            return false;
        }
        // Checked before the socket is made, so that a refused address leaves no socket behind.
        if (!CheckIP(GetAddress())) {
            Trace("TKaSocket.Connect: IPAdresse ist ungültig!", TraceError);
            return false;
        }
        SocketCreate();
        return SocketConnect(GetAddress(), Port);
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.Connect: ") + e.what(), TraceError);
        return false;
    }
}

bool TKaSocket::SocketCreate() {
    Lock lk(core_->m);
    int fd = sock::tcpSocketCreate();
    if (fd < 0) {
        Trace("KaSocket.create: Winsock2.socket", TraceError);
        return false;
    }
    core_->fd = fd;
    core_->status = KA_STATUS_CREATED;
    core_->peerClosed = false;
    core_->eof = false;
    closeRequested_ = false;
    Select(KA_FD_CLOSE);
    return true;
}

bool TKaSocket::SocketConnect(const std::string& address, int port) {
    try {
        Lock lk(core_->m);
        if (core_->fd < 0) {
            Trace("TKaSocket.SocketConnect: no Socket", TraceError);
            return false;
        }
        if (!CheckIP(address)) {
            Trace("TKaSocket.SocketConnect: is not a valid IP-Address", TraceError);
            return false;
        }
        std::string canonical;
        int r = sock::tcpConnectStart(core_->fd, address, port, &canonical);
        if (r != 0 && r != sock::SockErrWouldBlock) {
            Trace("TKaSocket.SocketConnect: Winsock2.Connect:" + std::to_string(r), TraceError);
            SocketClose();
            return false;
        }
        core_->status = KA_STATUS_CONNECTING;
        Address = canonical;
        Select(KA_FD_CONNECT | KA_FD_CLOSE);
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.SocketConnect: ") + e.what(), TraceError);
        return false;
    }
    Change();
    return true;
}

bool TKaSocket::HostIPGet(const std::string& hostName) {
    try {
        lookupName_ = hostName;
        auto core = core_;
        EventLoop* loop = &loop_;
        std::thread([core, loop, hostName] {
            sock::HostLookupResult res = sock::lookupHostIPv4(hostName);
            std::lock_guard<std::mutex> g(core->lookupMutex);
            if (!core->alive) return;
            loop->post([core, res, hostName] {
                if (core->owner) core->owner->lookupDone(res.error, res.addresses, hostName);
            });
        }).detach();
        return true;
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.HostIPGet: ") + e.what(), TraceError);
        return false;
    }
}

void TKaSocket::lookupDone(int error, const std::vector<std::string>& addresses, const std::string& name) {
    lookupName_ = name;
    lookupResult_ = addresses;
    EventAysnGetHostByName(error != 0 ? error : addresses.empty() ? sock::SockErrNoData : 0);
}

void TKaSocket::EventAysnGetHostByName(int error) {
    try {
        std::string dotted = "255.255.255.255";  // "no address"
        if (error == 0 && !lookupResult_.empty()) {
            dotted = lookupResult_.front();
            Address = dotted;
        }
        lookupResult_.clear();
        if (OnDNSEvent) OnDNSEvent(this, dotted, lookupName_, error == 0);
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.EventAysnGetHostByName: ") + e.what(), TraceError);
    } catch (...) {
    }
}

// ---------------------------------------------------------------- readiness

bool TKaSocket::Select(unsigned mask) {
    try {
        Lock lk(core_->m);
        appliedMask_ = mask;
        peekSuppressed_ = false;
        if (core_->fd < 0) {
            watch_.reset();
            watchedFd_ = -1;
            return false;
        }
        applyWatch();
        return true;
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.Select: ") + e.what(), TraceError);
        SocketClose();
        return false;
    }
}

// Turns the asked-for events into a descriptor watch. "Closed" without "readable" is watched
// as readable too and told apart by peeking; the loop reports hang-ups and errors always.
void TKaSocket::applyWatch() {
    int fd = core_->fd;
    unsigned mask = appliedMask_;
    bool pending = !core_->pendingOut.empty();
    // After the peer's end nothing more can arrive; a level-triggered watch would only spin.
    if (fd < 0 || core_->status == KA_STATUS_CREATED || core_->eof || (mask == 0 && !pending)) {
        watch_.reset();
        watchedFd_ = -1;
        return;
    }
    unsigned ev = 0;
    if (mask & (KA_FD_READ | KA_FD_ACCEPT))
        ev |= EventLoop::Readable;
    else if ((mask & KA_FD_CLOSE) && !peekSuppressed_)
        ev |= EventLoop::Readable;
    if ((mask & (KA_FD_WRITE | KA_FD_CONNECT)) || pending) ev |= EventLoop::Writable;
    if (watch_.active() && watchedFd_ == fd) {
        watch_.update(ev);
    } else {
        watch_ = FdWatch(loop_, fd, ev, [this](int f, unsigned e) { onReady(f, e); });
        watchedFd_ = fd;
    }
}

void TKaSocket::raiseClose(int error) {
    {
        Lock lk(core_->m);
        core_->eof = true;
        if (core_->peerClosed) return;
        core_->peerClosed = true;
    }
    EventClose(error);
}

void TKaSocket::onReady(int fd, unsigned events) {
    const std::uint64_t gen = core_->gen;
    auto same = [&] { return core_->gen == gen && core_->fd == fd; };
    if (!same()) return;

    if (appliedMask_ & KA_FD_CONNECT) {
        if (!(events & (EventLoop::Writable | EventLoop::Error | EventLoop::HangUp))) return;
        int err = sock::socketPendingError(fd);
        // The connect notification comes once; a failed connect asks for nothing more.
        Select(err == 0 ? (appliedMask_ & ~KA_FD_CONNECT) : 0);
        EventConnect(err);
        return;
    }
    if ((events & EventLoop::Writable) && !core_->pendingOut.empty() && !writeThreadRunning_) {
        flushPending();
        if (!same()) return;
    }
    if (events & EventLoop::Readable) {
        if (appliedMask_ & KA_FD_ACCEPT) {
            EventAccept();
        } else if (appliedMask_ & KA_FD_READ) {
            EventRead(0);
        } else if (appliedMask_ & KA_FD_CLOSE) {
            int err = 0;
            int r = sock::sockPeek(fd, &err);
            if (r == 0) {
                raiseClose(0);
            } else if (r < 0 && err != sock::SockErrWouldBlock) {
                raiseClose(err);
            } else if (r > 0) {
                // Data that this kind does not read: wait for hang-up or a new kind.
                peekSuppressed_ = true;
                applyWatch();
            }
        }
        if (!same()) return;
    }
    if ((events & EventLoop::Writable) && (appliedMask_ & KA_FD_WRITE) && core_->pendingOut.empty()) {
        EventWrite();
        if (!same()) return;
    }
    if ((events & (EventLoop::Error | EventLoop::HangUp)) && (appliedMask_ & KA_FD_CLOSE)) {
        raiseClose(sock::socketPendingError(fd));
    }
}

// ---------------------------------------------------------------- sending

void TKaSocket::tracePiece(const std::string& piece) {
    // Nothing that carries a password or credentials reaches the trace.
    if (containsNoCase(piece, "PASS")) return;
    std::string text = piece.size() >= 2 ? piece.substr(0, piece.size() - 2) : std::string();
    for (std::string_view name : {"Authorization:", "Proxy-Authorization:"}) {
        if (startsWithNoCase(text, name)) {
            text = std::string(name) + " *****";
            break;
        }
    }
    Trace(text, TraceSent);
}

bool TKaSocket::MsgSend(const std::string& line) {
    try {
        const std::uint64_t gen = core_->gen;
        std::string data = line + "\r\n";
        for (std::size_t off = 0; off < data.size(); off += 1024) {
            std::string piece = data.substr(off, 1024);
            {
                Lock lk(core_->m);
                int fd = core_->fd;
                if (fd < 0 || core_->status == KACLOSED || core_->gen != gen) {
                    Trace("TKaSocket.MsgSend:  > InvalidSocket!", TraceError);
                    return false;
                }
                if (core_->pendingOut.empty() && !writeThreadRunning_) {
                    int err = 0;
                    long n = sock::sockSend(fd, piece.data(), piece.size(), &err);
                    if (n < 0 && err != sock::SockErrWouldBlock) {
                        Trace("TKaSocket.MsgSend: SocketError (" + std::to_string(err) + ") KA_Socket = " + std::to_string(fd),
                              TraceError);
                        return false;
                    }
                    std::size_t sent = n < 0 ? 0 : static_cast<std::size_t>(n);
                    if (sent < piece.size()) {
                        // The socket is full: the rest goes out on the next writable notification.
                        core_->pendingOut.append(piece, sent, std::string::npos);
                        applyWatch();
                    }
                } else {
                    core_->pendingOut += piece;
                }
            }
            tracePiece(piece);
            core_->total += static_cast<std::int64_t>(piece.size());
            Change();
        }
        return true;
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.MsgSend: ") + e.what(), TraceError);
        return false;
    }
}

void TKaSocket::flushPending() {
    Lock lk(core_->m);
    if (core_->fd < 0 || core_->pendingOut.empty()) return;
    int err = 0;
    long n = sock::sockSend(core_->fd, core_->pendingOut.data(), core_->pendingOut.size(), &err);
    if (n < 0) {
        if (err == sock::SockErrWouldBlock) return;
        Trace("TKaSocket.MsgSend: SocketError (" + std::to_string(err) + ") KA_Socket = " + std::to_string(core_->fd),
              TraceError);
        core_->pendingOut.clear();
    } else {
        core_->pendingOut.erase(0, static_cast<std::size_t>(n));
    }
    if (core_->pendingOut.empty()) applyWatch();
}

void TKaSocket::EventWrite() {
    try {
        if (core_->status == KACLOSED) return;
        Select(0);
        if (SockKind() != KA_SENDSOCK) {
            Select(eventMask_);
            return;
        }
        if (!KA_OutStream()) return;
        if (!MultiThread) {
            const std::uint64_t gen = core_->gen;
            int r;
            do {
                {
                    Lock lk(core_->m);
                    if (core_->gen != gen) return;
                    r = sendStep(this, core_->m, core_->fd, core_->pendingOut, core_->outStream.get(),
                                 core_->writeBufferSize, core_->framing, core_->total, {});
                }
                if (r == 0) Change();
                if (core_->gen != gen) return;
            } while (r == 0);
            if (r != sock::SockErrWouldBlock) StreamSended(r);
            if (core_->gen == gen) Select(eventMask_);
        } else if (!writeThreadRunning_) {
            if (!startWriteThread()) {
                Trace("TKaSocket.EventWrite: *** exception *** bei TWriteThread.create!", TraceError);
                MultiThread = false;
                Select(eventMask_);
            }
        }
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.EventWrite: ") + e.what(), TraceError);
    }
}

bool TKaSocket::startWriteThread() {
    reapWorkers(false);
    try {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t(writeThreadBody, core_, &loop_, core_->gen.load(), done);
        workers_.push_back({std::move(t), done});
        writeThreadRunning_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

void TKaSocket::writeThreadBody(std::shared_ptr<Core> core, EventLoop* loop, std::uint64_t gen,
                                std::shared_ptr<std::atomic<bool>> done) {
    int result = 0;
    std::string error;
    try {
        Lock lk(core->m);
        auto traceMain = [&](const std::string& text) {
            lk.unlock();
            loop->send([core, gen, text] {
                if (core->owner && core->gen == gen) core->owner->Trace(text, TraceError);
            });
            lk.lock();
        };
        for (;;) {
            if (core->gen != gen) break;
            result = sendStep(nullptr, core->m, core->fd, core->pendingOut, core->outStream.get(),
                              core->writeBufferSize, core->framing, core->total, traceMain);
            if (result != 0) break;
            // Let the loop thread in between two pieces.
            lk.unlock();
            lk.lock();
        }
    } catch (const std::exception& e) {
        result = sock::SockErrNoBufs;
        error = std::string("TWriteThread.execute: ") + e.what();
    }
    if (!error.empty())
        loop->send([core, gen, error] {
            if (core->owner && core->gen == gen) core->owner->Trace(error, TraceError);
        });
    if (result == sock::SockErrWouldBlock) result = 0;
    loop->post([core, gen, result] {
        if (core->owner) core->owner->WriteThreadTerminated(gen, result);
    });
    *done = true;
}

void TKaSocket::WriteThreadTerminated(std::uint64_t gen, int result) {
    if (gen != core_->gen) return;  // a thread of a connection that is closed already
    writeThreadRunning_ = false;
    reapWorkers(false);
    if (core_->status == KACLOSED) return;
    // The end of the stream (-1) counts as complete even when the expected size was wrong;
    // asking for more writable notifications would only spin.
    if (KA_ByteCount() == KA_FileSize() || result > 0 || result == -1)
        StreamSended(result);
    else
        Change();
    if (gen != core_->gen) return;
    Select(eventMask_);
    if (closeRequested_) Close();
}

// ---------------------------------------------------------------- receiving

void TKaSocket::EventRead(int error) { startRead(false, error); }

void TKaSocket::startRead(bool reframe, int error) {
    try {
        Select(0);
        int kind = SockKind();
        if (MultiThread && (kind == KA_COMSOCK || kind == KA_DATASOCK || kind == KA_CHUNKSOCK)) {
            if ((kind == KA_DATASOCK || kind == KA_CHUNKSOCK) && !KA_InStream()) {
                try {
                    SetKA_InStream(std::make_unique<MemoryStream>());
                } catch (const std::exception& e) {
                    Trace(std::string("TKaSocket.EventRead: KA_InStream.create! ") + e.what(), TraceError);
                }
            }
            if (error != 0) Trace("EventRead ErrorCode == " + std::to_string(error), TraceError);
            if (readThreadRunning_) return;
            if (!startReadThread(reframe)) {
                Trace("TKaSocket.EventRead: ReadThread.Create fehlgeschlagen", TraceError);
                const std::uint64_t gen = core_->gen;
                readPass(reframe);
                if (gen == core_->gen) Select(eventMask_);
            }
        } else if (!MultiThread) {
            const std::uint64_t gen = core_->gen;
            readPass(reframe);
            if (gen == core_->gen) Select(eventMask_);
        } else {
            Select(eventMask_);
        }
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.EventRead: ") + e.what(), TraceError);
        if (core_->status != KACLOSED) Close();
    }
}

bool TKaSocket::tooLongGuard() {
    std::size_t len;
    int kind;
    std::uint32_t rbs;
    {
        Lock lk(core_->m);
        if (!core_->framing.RestTooLong()) return false;
        len = core_->framing.RestLength();
        kind = core_->framing.SockKind();
        rbs = static_cast<std::uint32_t>(core_->framing.ReadBufferSize);
    }
    (void)rbs;
    Trace("TKaSocket.ReadThreadTerminated: Command-Message zu lang! (" + SockKindName(kind) + ")" +
              FormatThousands(static_cast<std::int64_t>(len)),
          TraceError);
    Close();
    return true;
}

void TKaSocket::ReadAsynchron() { readPass(false); }

void TKaSocket::readPass(bool reframe) {
    const std::uint64_t gen = core_->gen;
    auto alive = [&] { return core_->gen == gen; };
    if (tooLongGuard()) return;

    bool eof = false, failed = false;
    int resetError = 0;
    {
        Lock lk(core_->m);
        if (core_->fd < 0) return;
        std::vector<char> buf(core_->framing.ReadBufferSize);
        int err = 0;
        long n = sock::sockRecv(core_->fd, buf.data(), buf.size(), &err);
        std::size_t got = 0;
        if (n > 0) {
            got = static_cast<std::size_t>(n);
            core_->total += n;
        } else if (n == 0) {
            eof = true;
            core_->eof = true;
        } else if (err == sock::SockErrConnReset || err == sock::SockErrConnAborted) {
            resetError = err;
        } else if (err != sock::SockErrWouldBlock) {
            Trace("ByteGet ERROR: Fehler (" + std::to_string(err) + ")", TraceError);
        }
        if (got > 0 || (reframe && core_->framing.RestLength() > 0)) {
            TKaFraming::Hooks hooks;
            hooks.status = core_->status;
            hooks.message = [&](const std::string&) {
                MsgComplet();
                return alive();
            };
            hooks.trace = [&](const std::string& text, int level) {
                Trace(text, level);
                return alive();
            };
            hooks.bodyComplete = [&] {
                Change();
                return alive();
            };
            auto r = core_->framing.Feed(buf.data(), got, hooks);
            if (r == TKaFraming::Result::Stopped) return;
            failed = r == TKaFraming::Result::Failed;
        }
    }
    if (!alive()) return;
    if (failed || resetError != 0) {
        Close();
        return;
    }
    if (tooLongGuard()) return;
    if (eof) {
        std::shared_ptr<Core> core = core_;
        {
            Lock lk(core_->m);
            if (core_->peerClosed) return;
            core_->peerClosed = true;
        }
        loop_.post([core, gen] {
            if (core->owner && core->gen == gen) core->owner->EventClose(0);
        });
    }
}

bool TKaSocket::startReadThread(bool reframe) {
    reapWorkers(false);
    try {
        auto done = std::make_shared<std::atomic<bool>>(false);
        std::thread t(readThreadBody, core_, &loop_, core_->gen.load(), reframe, done);
        workers_.push_back({std::move(t), done});
        readThreadRunning_ = true;
        return true;
    } catch (...) {
        return false;
    }
}

void TKaSocket::readThreadBody(std::shared_ptr<Core> core, EventLoop* loop, std::uint64_t gen, bool reframe,
                               std::shared_ptr<std::atomic<bool>> done) {
    bool failed = false, eof = false;
    int resetError = 0;
    std::string error;
    try {
        Lock lk(core->m);
        auto alive = [&] { return core->gen == gen; };
        // Hands a call to the loop thread and waits for it; the lock is given up meanwhile, so
        // the owner may change the kind, take the stream or close the socket.
        auto callMain = [&](std::function<void(TKaSocket&)> fn) {
            lk.unlock();
            loop->send([core, gen, fn] {
                if (core->owner && core->gen == gen) fn(*core->owner);
            });
            lk.lock();
            return alive();
        };
        TKaFraming::Hooks hooks;
        hooks.message = [&](const std::string&) { return callMain([](TKaSocket& s) { s.MsgComplet(); }); };
        hooks.trace = [&](const std::string& text, int level) {
            return callMain([text, level](TKaSocket& s) { s.Trace(text, level); });
        };
        std::vector<char> buf;
        bool first = true;
        for (;;) {
            if (!alive() || core->fd < 0) break;
            if (core->framing.RestTooLong()) break;  // the end handler closes
            buf.resize(core->framing.ReadBufferSize);
            int err = 0;
            long n = sock::sockRecv(core->fd, buf.data(), buf.size(), &err);
            std::size_t got = 0;
            if (n > 0) {
                got = static_cast<std::size_t>(n);
                core->total += n;
            } else if (n == 0) {
                eof = true;
                core->eof = true;
            } else if (err == sock::SockErrConnReset || err == sock::SockErrConnAborted) {
                resetError = err;
            } else if (err != sock::SockErrWouldBlock) {
                int kind = core->framing.SockKind();
                if (!callMain([err, kind](TKaSocket& s) {
                        s.Trace("TReadThread.GetByte ERROR: Winsock2.Recv Fehler = " + std::to_string(err) +
                                    " SockType = " + std::to_string(kind),
                                TraceError);
                    }))
                    break;
            }
            bool frameRest = first && reframe && core->framing.RestLength() > 0;
            first = false;
            if (got == 0 && !frameRest) break;
            hooks.status = core->status;
            auto r = core->framing.Feed(buf.data(), got, hooks);
            if (r == TKaFraming::Result::Stopped) break;
            if (r == TKaFraming::Result::Failed) {
                failed = true;
                break;
            }
            if (r == TKaFraming::Result::Halted || got == 0) break;
            // Let the loop thread in between two reads.
            lk.unlock();
            lk.lock();
        }
    } catch (const std::exception& e) {
        // Nothing may leave the thread; the connection cannot be trusted any more.
        failed = true;
        error = std::string("TReadThread.execute: ") + e.what();
    }
    if (!error.empty())
        loop->send([core, gen, error] {
            if (core->owner && core->gen == gen) core->owner->Trace(error, TraceError);
        });
    loop->post([core, gen, failed, eof, resetError] {
        if (core->owner) core->owner->ReadThreadTerminated(gen, failed, eof, resetError);
    });
    *done = true;
}

void TKaSocket::ReadThreadTerminated(std::uint64_t gen, bool failed, bool peerEof, int resetError) {
    if (gen != core_->gen) return;  // a thread of a connection that is closed already
    readThreadRunning_ = false;
    reapWorkers(false);
    if (tooLongGuard()) return;
    if (failed || resetError != 0) {
        Close();
        return;
    }
    if (core_->status == KACLOSED) return;
    const int kindBefore = SockKind();
    Change();
    if (gen != core_->gen) return;
    Select(eventMask_);
    if (closeRequested_) {
        Close();
        return;
    }
    if (peerEof) {
        raiseClose(0);
        return;
    }
    // The owner switched the kind while bytes of the next framing wait in the rest: frame them
    // now, no further readable notification may come for them.
    int kind = SockKind();
    if (kind != kindBefore && KA_InMsgLength() > 0 &&
        (kind == KA_COMSOCK || kind == KA_DATASOCK || kind == KA_CHUNKSOCK))
        startRead(true, 0);
}

void TKaSocket::EventClose(int error) {
    try {
        Trace("TKaSocket.EventClose : ausgelöst", TraceInfo);
        Select(0);
        const std::uint64_t gen = core_->gen;
        if (!readThreadRunning_) {
            // Take what the peer sent last.
            startRead(false, 0);
            if (gen != core_->gen) return;
        }
        closeRequested_ = true;
        // With no worker left to act on the request, close now.
        if (!readThreadRunning_ && !writeThreadRunning_ && core_->status != KACLOSED) Close();
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.EventClose: ") + e.what(), TraceError);
    }
}

// ---------------------------------------------------------------- closing

bool TKaSocket::SocketClose() {
    Lock lk(core_->m);
    int fd = core_->fd;
    if (fd < 0) return false;
    int status = core_->status;
    if (status != KA_STATUS_NONE && status != KACLOSED && status != 6) {
        if (sock::sockShutdownBoth(fd) != 0) Trace("KaSocket.SocketClose: WSAEWOULDBLOCK bei Shutdown", TraceError);
    }
    watch_.reset();
    watchedFd_ = -1;
    bool ok = true;
    int err = sock::sockClose(fd);
    if (err == sock::SockErrWouldBlock) {
        Trace("KaSocket.SocketClose: WSAEWOULDBLOCK bei CloseSocket", TraceError);
    } else if (err != 0) {
        // The descriptor is released even so; it must not be closed a second time.
        Trace("SocketClose Error: Winsock2.CloseSocket(" + std::to_string(fd) + ") Winsock-Error = " + std::to_string(err),
              TraceError);
        ok = false;
    }
    core_->fd = -1;
    core_->gen++;
    core_->status = KACLOSED;
    core_->framing.SetSockKind(KA_NOSOCK);
    eventMask_ = 0;
    appliedMask_ = 0;
    core_->framing.Reset();
    core_->pendingOut.clear();
    core_->peerClosed = false;
    core_->eof = false;
    // Workers of this connection stop on their own; they are forgotten here.
    readThreadRunning_ = false;
    writeThreadRunning_ = false;
    closeRequested_ = false;
    return ok;
}

bool TKaSocket::Close() {
    bool ok = false;
    try {
        ok = SocketClose();
        if (OnClose) OnClose(this, 0);
    } catch (const std::exception& e) {
        Trace(std::string("TKaSocket.Close: ") + e.what(), TraceError);
    } catch (...) {
    }
    return ok;
}

void TKaSocket::reapWorkers(bool wait) {
    if (wait) {
        // Workers may wait for the loop thread to run a call for them: keep the loop turning
        // until they have ended (they stop at once, the connection is gone).
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            bool all = true;
            for (auto& w : workers_) all = all && *w.done;
            if (all || std::chrono::steady_clock::now() > until) break;
            if (loop_.isLoopThread()) loop_.processPending();
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    for (auto it = workers_.begin(); it != workers_.end();) {
        if (*it->done || wait) {
            if (it->thread.joinable()) {
                if (*it->done || !wait)
                    it->thread.join();
                else
                    it->thread.detach();
            }
            it = workers_.erase(it);
        } else {
            ++it;
        }
    }
}

}  // namespace ka
