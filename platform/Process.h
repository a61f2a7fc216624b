// Process creation, the process list and the polite close request.
//
// A command line is one text, as on the desktop platform the program came from: it is split into
// the program and its arguments by the Windows rules for blanks, double quotes and backslashes and
// started with posix_spawn, never through a shell.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ka::platform {

// Splits a command line into argv by the rules of the Windows C runtime:
// - the program name (first word) ends at the first blank or tab outside double quotes; its double
//   quotes are removed, backslashes are kept as they are;
// - in the arguments, blanks and tabs outside double quotes separate; a double quote toggles the
//   quoted state and is removed; inside quotes, "" gives one literal double quote;
// - 2n backslashes followed by a double quote give n backslashes and the quote toggles; 2n+1
//   backslashes followed by a double quote give n backslashes and a literal double quote;
//   backslashes not followed by a double quote are kept as they are.
// An empty or blank text gives an empty list.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The inverse of splitCommandLine for one argument: unchanged when it needs no quoting, else
// enclosed in double quotes with inner quotes and the backslashes before them escaped.
std::string quoteArgument(std::string_view arg);

// Joins argv into a command line that splitCommandLine turns back into the same argv. The program
// name (argv[0]) is only enclosed in double quotes when it contains a blank or a tab.
std::string joinCommandLine(const std::vector<std::string>& argv);

// A command line resolved to the file to run.
struct ResolvedCommand {
    std::string program;            // full path of the file to run; empty when not found
    std::vector<std::string> argv;  // argv[0] is the program as written in the command line
    int error = 0;                  // errno when the program could not be found
};

// Finds the program of a command line:
// - a name with a '/' is a path. When its first word is not quoted and contains blanks of a
//   longer path (C:\Program Files\... style), the longest prefix of the text that ends before a
//   blank and names an executable file is the program; the rest are its arguments;
// - a bare name is looked for in searchFirst (a folder, usually the calling program's own) and
//   then in the absolute folders of $PATH. The current folder is never searched.
ResolvedCommand resolveCommandLine(std::string_view commandLine, const std::string& searchFirst);

// Starts a resolved command as a new process: own session (it outlives our terminal), standard
// input from /dev/null, no descriptors inherited beyond standard output and error, default signal
// handling and an empty signal mask, our environment and current folder.
// Returns 0 and sets pid, or the errno of the failure.
int spawnProcess(const ResolvedCommand& cmd, pid_t& pid);

// State of a child process started by spawnProcess.
enum class ChildState { Running, Ended };

// Checks without blocking whether a child has ended; when it has, it is reaped and exitCode set
// (the exit status, or 128 + signal number for a child ended by a signal; -1 when it was not our
// child or was reaped elsewhere).
ChildState pollChild(pid_t pid, int& exitCode);

// Waits up to timeoutMs (negative: no limit) for a child to end without reaping it.
// True when it has ended.
bool waitChildReadable(pid_t pid, int timeoutMs);

// Hands a child that is still running to a process-wide list, so that it is reaped (no zombie)
// whenever reapOrphans runs later. spawnProcess calls reapOrphans.
void adoptOrphan(pid_t pid);
void reapOrphans();

// One entry of the process list, read from /proc.
struct ProcessEntry {
    pid_t pid = 0;
    pid_t parentPid = 0;
    std::uint32_t threads = 0;
    int priority = 0;       // the scheduler's priority value
    uid_t uid = 0;          // real user id of the owner
    std::string exePath;    // full path of the program file; empty when it cannot be read
    std::string name;       // the kernel's short name of the process
};

// All processes (zombies left out). Throws std::runtime_error when /proc cannot be read.
std::vector<ProcessEntry> listProcesses();

// Full path of a process's program file, or empty when it cannot be read (another user's process,
// kernel thread, process gone). A program file replaced or deleted while it runs still gives its
// original path.
std::string processExePath(pid_t pid);

// Asks a process to close (SIGTERM), but only when it still runs expectedExe (as processExePath
// reports it): a process identifier that was reused meanwhile is left alone. True when sent.
bool requestClose(pid_t pid, const std::string& expectedExe);

// errno as text, for messages.
std::string errorText(int code);

}  // namespace ka::platform
