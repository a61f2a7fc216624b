// TKaSocket: the program's own asynchronous TCP client socket. One IPv4 stream socket in
// non-blocking mode, watched by the event loop; every notification handler and every owner
// event runs on the loop thread. Host names are resolved on a worker thread. Received bytes
// are framed as lines, a counted body or a chunked body (TKaFraming); reading and writing of
// bodies can run on short-lived worker threads (MultiThread) that move bytes only and hand
// lines and trace texts to the loop thread synchronously.
//
// The HTTP client derives from this class and overrides the virtual operations.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "net/KaSocketFraming.h"
#include "net/KaStream.h"
#include "platform/EventLoop.h"

namespace ka {

// Connection states (KA_Status).
enum : int {
    KA_STATUS_NONE = 0,         // created, no socket
    KA_STATUS_CONNECTING = 1,   // connect started
    KA_STATUS_CONNECTED = 2,
    KACLOSED = 5,
    KA_STATUS_CREATED = 10,     // socket created
};

// Readiness events a kind asks for (EventMask).
enum : unsigned {
    KA_FD_READ = 0x01,
    KA_FD_WRITE = 0x02,
    KA_FD_ACCEPT = 0x08,
    KA_FD_CONNECT = 0x10,
    KA_FD_CLOSE = 0x20,
};

// The events asked for in each kind.
unsigned EventMaskForKind(int kind);

class TKaSocket {
public:
    // Trace levels.
    enum : int { TraceError = 1, TraceInfo = 16, TraceSent = 32 };

    explicit TKaSocket(EventLoop& loop);
    virtual ~TKaSocket();
    TKaSocket(const TKaSocket&) = delete;
    TKaSocket& operator=(const TKaSocket&) = delete;

    // ---- Published properties ----
    std::uint32_t ReadBufferSize() const;   // default 1024; also the longest line
    void SetReadBufferSize(std::uint32_t n);
    std::uint32_t WriteBufferSize() const;  // default 4096
    void SetWriteBufferSize(std::uint32_t n);
    std::string Address;     // dotted IPv4 address to connect to
    int Port = 0;
    std::string LocalHost;   // the machine's host name, read at construction
    std::string LocalIp;     // stored only
    bool MultiThread = false;
    std::string HostName;    // name given to resolution (set by the owner)

    // ---- Events (all raised on the loop thread) ----
    std::function<void(TKaSocket* Sender, const std::string& TraceString, int TraceLevel)> OnTrace;
    std::function<void(TKaSocket* Sender, int Error)> OnStreamSended;
    std::function<void(TKaSocket* Sender)> OnSessionAvailable;
    std::function<void(TKaSocket* Sender, int ErrorCode)> OnConnected;
    std::function<void(TKaSocket* Sender, int ErrorCode)> OnClose;
    std::function<void(TKaSocket* Sender)> OnChange;
    std::function<void(TKaSocket* Sender, const std::string& IP, const std::string& Name, bool result)> OnDNSEvent;
    std::function<void(TKaSocket* Sender, const std::string& MessageStr)> OnMessage;

    // ---- Virtual operations ----
    virtual void Trace(const std::string& text, int level);
    virtual void Change();
    virtual void MsgComplet();
    virtual void EventAysnGetHostByName(int error);
    virtual void EventClose(int error);
    virtual void EventConnect(int error);
    virtual void StreamSended(int error);
    virtual std::int64_t GetFileSize();   // KA_FileSize
    virtual std::int64_t GetByteCount();  // KA_ByteCount
    virtual std::string GetAddress();     // Address
    virtual bool Connect();
    virtual bool Close();

    // ---- Operations ----
    bool SocketCreate();
    bool SocketConnect(const std::string& address, int port);
    static bool CheckIP(const std::string& text);
    // Starts the lookup of hostName on a worker thread; the result arrives on the loop thread
    // as EventAysnGetHostByName.
    bool HostIPGet(const std::string& hostName);
    // Sends line + CR LF in pieces of 1024 bytes. What the socket cannot take at once is kept
    // and sent on the next writable notification, ahead of any body.
    bool MsgSend(const std::string& line);
    // Applies the readiness events asked for (0 = none).
    bool Select(unsigned mask);
    bool SocketClose();
    void EventWrite();
    void EventRead(int error);
    void EventAccept();
    // One read pass on the loop thread (single-threaded mode).
    void ReadAsynchron();

    // ---- State (loop thread; safe while workers run) ----
    int KA_Status() const;
    void SetKA_Status(int status);
    int KA_Socket() const;
    int SockKind() const;
    void SetSockKind(int kind);  // also sets EventMask from the kind table
    unsigned EventMask() const;
    std::int64_t KA_FileSize() const;
    void SetKA_FileSize(std::int64_t v);
    std::int64_t KA_ByteCount() const;
    void SetKA_ByteCount(std::int64_t v);
    std::int64_t ChunkRest() const;
    std::uint64_t BodiesEnded() const;  // bodies framed to their end on this socket
    void SetChunkRest(std::int64_t v);
    // Body streams, owned by the socket. KA_InStream is freed by SocketClose.
    Stream* KA_InStream() const;
    void SetKA_InStream(std::unique_ptr<Stream> s);
    std::unique_ptr<Stream> TakeKA_InStream();
    Stream* KA_OutStream() const;
    void SetKA_OutStream(std::unique_ptr<Stream> s);
    std::unique_ptr<Stream> TakeKA_OutStream();
    // Direct access for the request-body builders; not while a body is being sent.
    std::unique_ptr<Stream>& KA_OutStreamRef();
    std::string LastMessage() const;
    std::size_t KA_InMsgLength() const;
    std::string InMsgRest() const;  // the unframed rest
    std::int64_t Total() const;     // bytes received and sent
    bool IsWatched() const;         // the event loop watches the socket
    bool ReadThreadRunning() const { return readThreadRunning_; }
    bool WriteThreadRunning() const { return writeThreadRunning_; }
    bool CloseRequested() const { return closeRequested_; }
    void SetCloseRequested(bool v) { closeRequested_ = v; }
    const std::string& WorkDirectory() const { return workDirectory_; }
    EventLoop& Loop() { return loop_; }
    // The host name of the lookup whose result is being delivered (EventAysnGetHostByName).
    const std::string& LookupName() const { return lookupName_; }

protected:
    virtual void ReadThreadTerminated(std::uint64_t gen, bool failed, bool peerEof, int resetError);
    virtual void WriteThreadTerminated(std::uint64_t gen, int result);

private:
    struct Core;
    struct Worker {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };

    void onReady(int fd, unsigned events);
    void applyWatch();
    void raiseClose(int error);
    void flushPending();
    void tracePiece(const std::string& piece);
    void startRead(bool reframe, int error);
    void readPass(bool reframe);
    bool startReadThread(bool reframe);
    bool startWriteThread();
    void reapWorkers(bool wait);
    void lookupDone(int error, const std::vector<std::string>& addresses, const std::string& name);
    bool tooLongGuard();

    static void readThreadBody(std::shared_ptr<Core> core, EventLoop* loop, std::uint64_t gen, bool reframe,
                               std::shared_ptr<std::atomic<bool>> done);
    static void writeThreadBody(std::shared_ptr<Core> core, EventLoop* loop, std::uint64_t gen,
                                std::shared_ptr<std::atomic<bool>> done);

    EventLoop& loop_;
    std::shared_ptr<Core> core_;
    FdWatch watch_;
    int watchedFd_ = -1;
    unsigned appliedMask_ = 0;
    unsigned eventMask_ = 0;
    bool peekSuppressed_ = false;
    bool readThreadRunning_ = false;
    bool writeThreadRunning_ = false;
    bool closeRequested_ = false;
    std::vector<Worker> workers_;
    std::string lookupName_;
    std::vector<std::string> lookupResult_;
    std::string workDirectory_;
};

}  // namespace ka
