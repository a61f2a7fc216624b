// One running copy per user session. The named mutex becomes a lock file in the user's private
// run-time folder; the main window that a second copy searches for becomes a local socket named
// after the window class; registered window messages travel over it by name.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "platform/EventLoop.h"

namespace ka::platform {

// Message identifiers registered by name; the same name gives the same identifier for the life
// of the process (0xC000 upwards, as registered messages are numbered on the desktop).
unsigned RegisterWindowMessage(const std::string& name);
// The name registered for an identifier, or "" when unknown.
std::string RegisteredMessageName(unsigned id);

class NamedMutex {
public:
    // Tries to take the mutex at once. The lock is released when the object is destroyed or the
    // process ends in any way (a crashed copy leaves nothing stale behind).
    explicit NamedMutex(const std::string& name);
    ~NamedMutex();
    NamedMutex(const NamedMutex&) = delete;
    NamedMutex& operator=(const NamedMutex&) = delete;

    bool Created() const { return fd_ >= 0 && !existed_; }  // this process holds it
    bool AlreadyExisted() const { return existed_; }        // another process holds it

private:
    int fd_ = -1;
    bool existed_ = false;
};

// The reachable side of a top-level window of a class: other processes of the same user send
// registered messages to it; each arrives as handler(id) on the loop thread, and the sender is
// released only after the handler returned (synchronous send).
class WindowInbox {
public:
    using Handler = std::function<void(unsigned msg)>;
    WindowInbox(EventLoop& loop, const std::string& className, Handler handler);
    ~WindowInbox();
    WindowInbox(const WindowInbox&) = delete;
    WindowInbox& operator=(const WindowInbox&) = delete;

    bool Listening() const { return listenFd_ >= 0; }
    const std::string& Path() const { return path_; }

private:
    struct Client;
    void onAccept();
    void onClientReadable(int fd);
    void dropClient(int fd);

    EventLoop& loop_;
    Handler handler_;
    std::string path_;
    int listenFd_ = -1;
    FdWatch listenWatch_;
    std::map<int, std::unique_ptr<Client>> clients_;
};

enum class SendResult { NoWindow, Delivered, Failed };

// Finds the window of the class and sends it the registered message by name, waiting at most
// timeoutMs for it to be handled.
SendResult SendToWindow(const std::string& className, const std::string& messageName, int timeoutMs);

// The socket path used for a window class ("" when there is no safe run-time folder).
std::string WindowInboxPath(const std::string& className);

}  // namespace ka::platform
