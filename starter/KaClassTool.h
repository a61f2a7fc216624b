// KaClassTool: process control shared by starter and ferlane.
//
// TExecute starts a command line as a new process and can wait for it, blocking or through a
// timer on the owner's event loop. TTaskCollection is a snapshot of the running processes with
// their program paths (upper case) and window titles where the platform can tell them.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/EventLoop.h"

namespace ka {

// True when the text trimmed of blanks is empty.
bool IsBlank(const std::string& text);

// Equal texts, exactly or ignoring (ASCII) case.
bool SameText(const std::string& a, const std::string& b, bool ignoreCase);

// ASCII upper case; bytes of multi-byte characters are kept.
std::string UpperCase(std::string text);

// Window state of a started program. The platform here has no such start-up hint, so it is kept
// for callers and has no effect on the started process.
enum class TShow { ExecNormal, ExecMinimized, ExecMaximized, ExecHide };

// Return codes of TExecute.
enum : int { ExecStarted = 0, ExecNotStarted = 1, ExecWaitAborted = 2 };

class TExecute {
public:
    using TNotifyEvent = std::function<void(TExecute& sender)>;
    using TOnProcessWait = std::function<void(TExecute& sender, bool& aBreak)>;

    // loop: the owner's event loop, needed for the asynchronous wait and run by WaitForEnd while
    // it waits. May be null for a program without one (starter).
    explicit TExecute(EventLoop* loop = nullptr);
    ~TExecute();
    TExecute(const TExecute&) = delete;
    TExecute& operator=(const TExecute&) = delete;

    // Published properties.
    std::string ProgName;  // the program, or a whole command line
    std::string ProgPara;  // further arguments
    TShow Show = TShow::ExecNormal;
    std::uint16_t Timeout = 0;  // kept only

    const std::string& Message() const { return message_; }
    int Returncode() const { return returncode_; }
    int Reasoncode() const { return reasoncode_; }
    pid_t Process() const { return pid_; }
    pid_t Thread() const { return pid_; }  // the main thread has the process's id
    // Exit code of the awaited process (128 + signal number when a signal ended it).
    int ExitCode() const { return exitCode_; }

    TNotifyEvent OnProcessEnd;    // the awaited process ended (asynchronous wait)
    TOnProcessWait OnProcessWait;  // asked on every check while it still runs (asynchronous wait)

    // Start without waiting.
    void Execute();
    // Start; when wait is true, block until the process has ended (asynchronous false) or check
    // every 2000 ms on the event loop (asynchronous true) and return at once.
    void Run(bool wait, bool asynchronous);
    // Block until the started process has ended, running the event loop meanwhile, then store
    // its exit code. Returns at once when no process is running.
    void WaitForEnd();

    // The command line that Run starts: ProgName + " " + ProgPara.
    std::string CommandLine() const { return ProgName + " " + ProgPara; }

    static constexpr int WaitIntervalMs = 2000;

private:
    void onTimer();
    void releaseProcess();

    EventLoop* loop_;
    std::unique_ptr<Timer> timer_;
    std::string message_;
    int returncode_ = 0;
    int reasoncode_ = 0;
    pid_t pid_ = 0;
    bool reaped_ = true;
    int exitCode_ = 0;
};

class TTaskCollection;

class TTaskItem {
public:
    // The seven numbers of a process snapshot entry. On this platform: CntUsage, DefaultHeapID
    // and ModuleID are 0; pcPriClassBase is the scheduler's priority value.
    std::uint32_t CntUsage = 0;
    std::uint32_t ProcessID = 0;
    std::uint32_t DefaultHeapID = 0;
    std::uint32_t ModuleID = 0;
    std::uint32_t CntThreads = 0;
    std::uint32_t ParentProcessID = 0;
    int pcPriClassBase = 0;

    std::string Path;      // folder of the program file, upper case, with trailing '/'
    std::string FileName;  // program file name, upper case
    std::string Titel;     // title of a top-level window of the process; empty when unknown
    bool VDM = false;      // 16-bit task of a DOS machine: never on this platform

    // Owner of the process (real user id) and the program path as the system reports it (not
    // upper-cased); used to ask exactly this process to close.
    std::uint32_t UserID = 0;
    std::string ExePath;

    void SetFile(const std::string& file);  // fills Path and FileName from a path
};

class TTaskCollection {
public:
    // Rebuilds the list from all running processes. Throws std::runtime_error when the process
    // list cannot be read.
    void Refresh();

    // Index of the first task of file (and, when title is not blank, of that window title,
    // ignoring case), -1 for none or a blank file. A file with a folder part is compared with
    // Path + FileName, a bare name with FileName; both in upper case.
    int FindTask(const std::string& file, const std::string& title = std::string()) const;
    int IndexOfProcess(std::uint32_t id) const;
    // Full path of the program file of a process, or empty.
    static std::string ProcessPath(std::uint32_t id);

    int Count() const { return static_cast<int>(items_.size()); }
    TTaskItem& operator[](int i) { return items_.at(static_cast<size_t>(i)); }
    const TTaskItem& operator[](int i) const { return items_.at(static_cast<size_t>(i)); }
    TTaskItem& Add();
    void Clear() { items_.clear(); }
    // Copies the seven numbers and the file of each task of another list.
    void Assign(const TTaskCollection& other);

private:
    std::vector<TTaskItem> items_;
};

}  // namespace ka
