// Thin helpers over the POSIX socket calls used by the transport's own TCP client: non-blocking
// IPv4 stream sockets, error codes in the numbering the transport's trace texts use (the
// desktop socket library's numbers, e.g. 10035 = would block), and host name lookup.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace ka::platform {

// Error codes. Errors without an equivalent here keep their errno value.
enum : int {
    SockErrInterrupted = 10004,
    SockErrBadHandle = 10009,
    SockErrInvalid = 10022,
    SockErrWouldBlock = 10035,
    SockErrInProgress = 10036,
    SockErrAlready = 10037,
    SockErrAddrInUse = 10048,
    SockErrAddrNotAvail = 10049,
    SockErrNetDown = 10050,
    SockErrNetUnreach = 10051,
    SockErrConnAborted = 10053,
    SockErrConnReset = 10054,
    SockErrNoBufs = 10055,
    SockErrIsConn = 10056,
    SockErrNotConn = 10057,
    SockErrShutdown = 10058,
    SockErrTimedOut = 10060,
    SockErrConnRefused = 10061,
    SockErrHostDown = 10064,
    SockErrHostUnreach = 10065,
    SockErrHostNotFound = 11001,
    SockErrTryAgain = 11002,
    SockErrNoRecovery = 11003,
    SockErrNoData = 11004,
};

int socketErrorFromErrno(int err);
// The error of the last failed call on this thread, mapped as above.
int lastSocketError();

// New IPv4 TCP socket, non-blocking and close-on-exec; -1 on failure.
int tcpSocketCreate();
// Starts a non-blocking connect to a dotted IPv4 address. 0 when connected at once,
// SockErrWouldBlock while it is under way, another code on failure. `canonical` receives the
// address written back from its numeric form.
int tcpConnectStart(int fd, const std::string& dottedIp, int port, std::string* canonical = nullptr);
// The pending error of the socket (SO_ERROR), mapped; 0 when none.
int socketPendingError(int fd);

// One send / receive call. Returns the byte count, or -1 with *err set (mapped).
// A receive of 0 means the peer closed its side. Send never raises SIGPIPE.
long sockSend(int fd, const void* buf, std::size_t n, int* err);
long sockRecv(int fd, void* buf, std::size_t n, int* err);
// Looks at the next byte without taking it: 1 = data waiting, 0 = peer closed, -1 = error/none.
int sockPeek(int fd, int* err);
// Shutdown in both directions and close; 0 or a mapped error.
int sockShutdownBoth(int fd);
int sockClose(int fd);

// Parses a dotted IPv4 address.
bool parseIPv4(const std::string& text, std::uint32_t& hostOrder);
std::string formatIPv4(std::uint32_t hostOrder);

// Blocking IPv4 lookup of a host name (call it on a worker thread). error 0 = success.
struct HostLookupResult {
    int error = 0;
    std::vector<std::string> addresses;  // dotted, in the resolver's order
};
HostLookupResult lookupHostIPv4(const std::string& name);

// The machine's host name (empty on failure).
std::string localHostName();

// A TCP listener on 127.0.0.1 with a free port (for tests and tools); -1 on failure.
int tcpListenLoopback(int& port);

}  // namespace ka::platform
