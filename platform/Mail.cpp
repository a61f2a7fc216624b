#include "platform/Mail.h"

#include <sys/types.h>

#include <chrono>
#include <stdexcept>

#include "platform/Process.h"

namespace ka::platform::mail {

bool isPlainAddress(const std::string& address) {
    if (address.empty() || address.front() == '-') return false;
    std::size_t at = 0;
    for (unsigned char c : address) {
        if (c <= 0x20 || c == 0x7F) return false;
        if (c == '@') ++at;
    }
    if (at != 1) return false;
    const std::size_t pos = address.find('@');
    return pos > 0 && pos + 1 < address.size();
}

namespace {

bool isBlank(const std::string& s) {
    for (unsigned char c : s)
        if (c > 0x20) return false;
    return true;
}

void checkAddress(const Recipient& r) {
    if (!isPlainAddress(r.address)) throw std::invalid_argument("not a plain mail address: " + r.address);
}

}  // namespace

std::vector<std::string> buildXdgEmailArgv(const MailRequest& request) {
    std::vector<std::string> argv{"xdg-email", "--utf8"};
    for (const Recipient& r : request.cc) {
        checkAddress(r);
        argv.insert(argv.end(), {"--cc", r.address});
    }
    for (const Recipient& r : request.bcc) {
        checkAddress(r);
        argv.insert(argv.end(), {"--bcc", r.address});
    }
    if (!isBlank(request.subject)) argv.insert(argv.end(), {"--subject", request.subject});
    if (!isBlank(request.body)) argv.insert(argv.end(), {"--body", request.body});
    for (const std::string& file : request.attachments) {
        if (isBlank(file)) continue;
        argv.insert(argv.end(), {"--attach", file});
    }
    // Main recipients last: the tool takes every trailing address as a "to" address.
    for (const Recipient& r : request.to) {
        checkAddress(r);
        argv.push_back(r.address);
    }
    return argv;
}

int resultFromXdgEmailExit(int exitCode) {
    switch (exitCode) {
        case 0: return kSuccess;
        case kToolNotStarted:  // xdg-email itself is missing
        case 3:                // no mail program found
            return kUserAbort;
        case 2: return kAttachmentNotFound;
        case 5: return kAttachmentOpenFailure;  // no permission to read a file
        default: return kFailure;               // syntax error, the mail program failed, killed
    }
}

int sendMail(const MailRequest& request, const ToolRunner& runner) {
    std::vector<std::string> argv;
    try {
        argv = buildXdgEmailArgv(request);
    } catch (const std::invalid_argument&) {
        return kInvalidRecips;
    }
    if (!runner) return kUserAbort;
    return resultFromXdgEmailExit(runner(argv));
}

namespace {

bool spawnArgv(const std::vector<std::string>& argv, pid_t& pid) {
    if (argv.empty()) return false;
    // Look the program up by its name alone, then run it with our own argument vector.
    ResolvedCommand cmd = resolveCommandLine(quoteArgument(argv[0]), "");
    if (cmd.program.empty()) return false;
    cmd.argv = argv;
    return spawnProcess(cmd, pid) == 0;
}

}  // namespace

ToolRunner processRunner(int handOverMs, std::function<void()> idle) {
    return [handOverMs, idle = std::move(idle)](const std::vector<std::string>& argv) -> int {
        pid_t pid = 0;
        if (!spawnArgv(argv, pid)) return kToolNotStarted;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(handOverMs);
        for (;;) {
            int exitCode = 0;
            if (waitChildReadable(pid, 50) && pollChild(pid, exitCode) == ChildState::Ended) return exitCode;
            if (std::chrono::steady_clock::now() >= deadline) {
                adoptOrphan(pid);
                return 0;
            }
            if (idle) idle();
        }
    };
}

bool startDetached(const std::vector<std::string>& argv) {
    pid_t pid = 0;
    if (!spawnArgv(argv, pid)) return false;
    adoptOrphan(pid);
    return true;
}

bool openWithRegisteredProgram(const std::string& path) {
    return startDetached({"xdg-open", path});
}

}  // namespace ka::platform::mail
