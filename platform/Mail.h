// Handing a mail to the user's mail program through xdg-email, and opening a file with the
// program registered for it through xdg-open. Both tools are started with an argument vector,
// never through a shell.
//
// The caller gets a result code of the classic simple-mail interface: 0 = handed over, 1 = the
// user cancelled or there is no mail program (a silent case for the caller), other values are
// failures (see mapiErrorText in ui/EmgPanel.h).
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace ka::platform::mail {

struct Recipient {
    std::string name;     // display name; the tool takes addresses only, so it is not passed on
    std::string address;  // plain address "user@host"
};

struct MailRequest {
    std::string subject;                  // UTF-8, left out when blank
    std::string body;                     // UTF-8, left out when blank
    std::vector<Recipient> to, cc, bcc;
    std::vector<std::string> attachments; // full paths of existing files
};

// Result codes (the numbers of the simple-mail interface).
inline constexpr int kSuccess = 0;
inline constexpr int kUserAbort = 1;          // also: no mail program on this machine
inline constexpr int kFailure = 2;
inline constexpr int kAttachmentNotFound = 11;
inline constexpr int kAttachmentOpenFailure = 12;
inline constexpr int kInvalidRecips = 25;

// Exit value a runner reports when the tool could not be started at all (not installed).
inline constexpr int kToolNotStarted = -1;

// Runs argv (argv[0] a program name looked up in $PATH) and returns its exit code, or
// kToolNotStarted when it could not be started.
using ToolRunner = std::function<int(const std::vector<std::string>& argv)>;

// True for an address the tool accepts as a recipient and cannot mistake for an option:
// one '@', no blanks or control characters, not beginning with '-'.
bool isPlainAddress(const std::string& address);

// The argument vector of xdg-email for a request. Throws std::invalid_argument when a recipient
// address is not a plain address.
std::vector<std::string> buildXdgEmailArgv(const MailRequest& request);

// The result code for an exit code of xdg-email (or kToolNotStarted).
int resultFromXdgEmailExit(int exitCode);

// Hands the request to the mail program through runner and returns the result code.
int sendMail(const MailRequest& request, const ToolRunner& runner);

// The runner used by the program: starts the tool without a shell and waits for it up to
// handOverMs, calling idle (when set) about every 50 ms so the window stays painted. A tool that
// is still running then (some mail programs keep the starting process until their window
// closes) counts as having taken the mail: exit code 0; the process is reaped later.
ToolRunner processRunner(int handOverMs = 8000, std::function<void()> idle = {});

// Starts argv without waiting for it (the child is reaped later). False when it could not start.
bool startDetached(const std::vector<std::string>& argv);

// Opens a file with the program registered for its type (xdg-open). False when it could not be
// started.
bool openWithRegisteredProgram(const std::string& path);

}  // namespace ka::platform::mail
