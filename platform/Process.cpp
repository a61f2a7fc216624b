#include "platform/Process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <stdexcept>

extern char** environ;

namespace ka::platform {

namespace {

// Process descriptors, called directly: the C library's header of this release lacks C++ linkage.
int openPidFd(pid_t pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }
int pidFdSignal(int fd, int sig) { return static_cast<int>(::syscall(SYS_pidfd_send_signal, fd, sig, nullptr, 0)); }

bool isBlankChar(char c) { return c == ' ' || c == '\t'; }

bool isExecutableFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
           ::access(path.c_str(), X_OK) == 0;
}

bool isFile(const std::string& path) {
    struct stat st {};
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Reads the program name (first word) starting at p; returns the position after it.
size_t parseProgramName(std::string_view s, size_t p, std::string& out) {
    bool inQuote = false;
    while (p < s.size()) {
        char c = s[p];
        if (c == '"') {
            inQuote = !inQuote;
            ++p;
            continue;
        }
        if (!inQuote && isBlankChar(c)) break;
        out += c;
        ++p;
    }
    return p;
}

// Splits the arguments that follow the program name.
void parseArguments(std::string_view s, size_t p, std::vector<std::string>& argv) {
    for (;;) {
        while (p < s.size() && isBlankChar(s[p])) ++p;
        if (p >= s.size()) break;
        std::string arg;
        bool inQuote = false;
        for (;;) {
            size_t slashes = 0;
            while (p < s.size() && s[p] == '\\') {
                ++slashes;
                ++p;
            }
            bool copyChar = true;
            if (p < s.size() && s[p] == '"') {
                if (slashes % 2 == 0) {
                    if (inQuote && p + 1 < s.size() && s[p + 1] == '"') {
                        ++p;  // "" inside quotes: one literal quote
                    } else {
                        copyChar = false;
                        inQuote = !inQuote;
                    }
                }
                slashes /= 2;
            }
            arg.append(slashes, '\\');
            if (p >= s.size() || (!inQuote && isBlankChar(s[p]))) break;
            if (copyChar) arg += s[p];
            ++p;
        }
        argv.push_back(std::move(arg));
    }
}

std::mutex orphanMutex;
std::vector<pid_t> orphans;

bool readText(const std::string& path, std::string& out) {
    std::ifstream f(path, std::ios::binary);
    if (!f) return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    out = ss.str();
    return true;
}

}  // namespace

std::vector<std::string> splitCommandLine(std::string_view s) {
    std::vector<std::string> argv;
    size_t p = 0;
    while (p < s.size() && isBlankChar(s[p])) ++p;
    if (p >= s.size()) return argv;
    std::string prog;
    p = parseProgramName(s, p, prog);
    argv.push_back(std::move(prog));
    parseArguments(s, p, argv);
    return argv;
}

std::string quoteArgument(std::string_view arg) {
    if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string_view::npos) return std::string(arg);
    std::string out = "\"";
    size_t slashes = 0;
    for (char c : arg) {
        if (c == '\\') {
            ++slashes;
            continue;
        }
        if (c == '"') {
            out.append(slashes * 2 + 1, '\\');
        } else {
            out.append(slashes, '\\');
        }
        slashes = 0;
        out += c;
    }
    // Backslashes before the closing quote must not escape it.
    out.append(slashes * 2, '\\');
    out += '"';
    return out;
}

std::string joinCommandLine(const std::vector<std::string>& argv) {
    std::string out;
    for (size_t i = 0; i < argv.size(); ++i) {
        if (i > 0) {
            out += ' ';
            out += quoteArgument(argv[i]);
        } else if (argv[0].empty() || argv[0].find_first_of(" \t") != std::string::npos) {
            out += '"' + argv[0] + '"';
        } else {
            out += argv[0];
        }
    }
    return out;
}

ResolvedCommand resolveCommandLine(std::string_view commandLine, const std::string& searchFirst) {
    ResolvedCommand r;
    r.argv = splitCommandLine(commandLine);
    if (r.argv.empty() || r.argv[0].empty()) {
        r.error = ENOENT;
        return r;
    }
    const std::string& name = r.argv[0];
    if (name.find('/') != std::string::npos) {
        // Trim the text as the splitter does.
        size_t b = commandLine.find_first_not_of(" \t");
        size_t e = commandLine.find_last_not_of(" \t");
        std::string_view text = commandLine.substr(b, e - b + 1);
        if (text.front() != '"' && r.argv.size() > 1) {
            // An unquoted path with blanks: the longest prefix that is a program wins. Every
            // longer candidate lies inside the folder of the shorter ones, so no stranger's
            // file is preferred to the one the caller meant.
            for (size_t cut = text.size(); cut > name.size();) {
                size_t blank = text.find_last_of(" \t", cut - 1);
                if (blank == std::string_view::npos || blank < name.size()) break;
                cut = text.find_last_not_of(" \t", blank);
                if (cut == std::string_view::npos) break;
                ++cut;
                std::string candidate(text.substr(0, cut));
                if (candidate.find('"') == std::string::npos && isExecutableFile(candidate)) {
                    std::vector<std::string> argv{candidate};
                    parseArguments(text, cut, argv);
                    r.argv = std::move(argv);
                    r.program = candidate;
                    return r;
                }
            }
        }
        r.program = name;
        if (!isFile(name)) {
            struct stat st {};
            r.error = ::stat(name.c_str(), &st) == 0 ? EACCES : ENOENT;
            r.program.clear();
        }
        return r;
    }
    std::vector<std::string> folders;
    if (!searchFirst.empty()) folders.push_back(searchFirst);
    if (const char* path = std::getenv("PATH")) {
        std::string_view p(path);
        while (!p.empty()) {
            size_t colon = p.find(':');
            std::string_view dir = p.substr(0, colon);
            // Empty and relative entries would mean the current folder: never searched.
            if (!dir.empty() && dir.front() == '/') folders.emplace_back(dir);
            if (colon == std::string_view::npos) break;
            p.remove_prefix(colon + 1);
        }
    }
    for (const std::string& dir : folders) {
        std::string candidate = dir;
        if (candidate.back() != '/') candidate += '/';
        candidate += name;
        if (isExecutableFile(candidate)) {
            r.program = candidate;
            return r;
        }
    }
    r.error = ENOENT;
    return r;
}

int spawnProcess(const ResolvedCommand& cmd, pid_t& pid) {
    reapOrphans();
    pid = 0;
    if (cmd.program.empty()) return cmd.error ? cmd.error : ENOENT;

    std::vector<char*> argv;
    argv.reserve(cmd.argv.size() + 1);
    for (const std::string& a : cmd.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    if (int rc = posix_spawn_file_actions_init(&actions)) return rc;
    if (int rc = posix_spawnattr_init(&attr)) {
        posix_spawn_file_actions_destroy(&actions);
        return rc;
    }
    int rc = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    sigset_t mask;
    sigemptyset(&mask);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig = 1; sig < NSIG; ++sig) {
        if (sig != SIGKILL && sig != SIGSTOP) sigaddset(&defaults, sig);
    }
    if (rc == 0) rc = posix_spawnattr_setsigmask(&attr, &mask);
    if (rc == 0) rc = posix_spawnattr_setsigdefault(&attr, &defaults);
    if (rc == 0)
        rc = posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    if (rc == 0) rc = posix_spawn(&pid, cmd.program.c_str(), &actions, &attr, argv.data(), environ);
    if (rc != 0) pid = 0;
    posix_spawnattr_destroy(&attr);
    posix_spawn_file_actions_destroy(&actions);
    return rc;
}

ChildState pollChild(pid_t pid, int& exitCode) {
    int status = 0;
    pid_t r;
    do {
        r = ::waitpid(pid, &status, WNOHANG);
    } while (r < 0 && errno == EINTR);
    if (r == 0) return ChildState::Running;
    if (r < 0) {
        exitCode = -1;
        return ChildState::Ended;
    }
    if (WIFEXITED(status))
        exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        exitCode = 128 + WTERMSIG(status);
    else
        exitCode = -1;
    return ChildState::Ended;
}

bool waitChildReadable(pid_t pid, int timeoutMs) {
    int fd = openPidFd(pid);
    if (fd < 0) {
        // Without a process descriptor: look (without reaping) now and then until the time is up.
        auto ended = [pid] {
            siginfo_t info{};
            return ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 ||
                   info.si_pid == pid;
        };
        for (int waited = 0; !ended(); waited += 10) {
            if (timeoutMs >= 0 && waited >= timeoutMs) return false;
            ::usleep(10000);
        }
        return true;
    }
    pollfd p{fd, POLLIN, 0};
    int r;
    do {
        r = ::poll(&p, 1, timeoutMs);
    } while (r < 0 && errno == EINTR);
    ::close(fd);
    return r > 0;
}

void adoptOrphan(pid_t pid) {
    if (pid <= 0) return;
    std::lock_guard<std::mutex> lock(orphanMutex);
    orphans.push_back(pid);
}

void reapOrphans() {
    std::lock_guard<std::mutex> lock(orphanMutex);
    for (auto it = orphans.begin(); it != orphans.end();) {
        int code = 0;
        if (pollChild(*it, code) == ChildState::Ended)
            it = orphans.erase(it);
        else
            ++it;
    }
}

std::string processExePath(pid_t pid) {
    std::string link = "/proc/" + std::to_string(pid) + "/exe";
    char buf[PATH_MAX + 1];
    ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
    if (n <= 0) return {};
    std::string path(buf, static_cast<size_t>(n));
    // A program file that was replaced (an update) or deleted while running is reported with
    // this mark; the file it was started as is what callers look for.
    static const std::string deletedMark = " (deleted)";
    if (path.size() > deletedMark.size() &&
        path.compare(path.size() - deletedMark.size(), deletedMark.size(), deletedMark) == 0) {
        struct stat st {};
        if (::stat(link.c_str(), &st) == 0 && st.st_nlink == 0) path.resize(path.size() - deletedMark.size());
    }
    return path;
}

std::vector<ProcessEntry> listProcesses() {
    DIR* dir = ::opendir("/proc");
    if (!dir) throw std::runtime_error("/proc: " + errorText(errno));
    std::vector<ProcessEntry> list;
    while (dirent* e = ::readdir(dir)) {
        char* end = nullptr;
        long id = std::strtol(e->d_name, &end, 10);
        if (id <= 0 || *end != '\0') continue;
        std::string base = std::string("/proc/") + e->d_name;
        std::string stat;
        if (!readText(base + "/stat", stat)) continue;  // gone meanwhile
        size_t open = stat.find('(');
        size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        ProcessEntry p;
        p.pid = static_cast<pid_t>(id);
        p.name = stat.substr(open + 1, close - open - 1);
        std::istringstream fields(stat.substr(close + 1));
        std::vector<std::string> f;
        for (std::string w; fields >> w;) f.push_back(w);
        if (f.size() < 18) continue;
        if (f[0] == "Z" || f[0] == "X") continue;  // ended, waiting to be reaped
        p.parentPid = static_cast<pid_t>(std::strtol(f[1].c_str(), nullptr, 10));
        p.priority = static_cast<int>(std::strtol(f[15].c_str(), nullptr, 10));
        p.threads = static_cast<std::uint32_t>(std::strtoul(f[17].c_str(), nullptr, 10));
        std::string status;
        if (readText(base + "/status", status)) {
            size_t u = status.find("\nUid:");
            if (u != std::string::npos) p.uid = static_cast<uid_t>(std::strtoul(status.c_str() + u + 5, nullptr, 10));
        }
        p.exePath = processExePath(p.pid);
        list.push_back(std::move(p));
    }
    ::closedir(dir);
    return list;
}

bool requestClose(pid_t pid, const std::string& expectedExe) {
    if (pid <= 0 || expectedExe.empty()) return false;
    // Hold the process by a descriptor first and check it afterwards: a process identifier that
    // was reused between the listing and now then fails the check, and one reused after the
    // check cannot receive the signal meant for the process we hold.
    int fd = openPidFd(pid);
    if (fd < 0) {
        if (errno != ENOSYS) return false;
        if (processExePath(pid) != expectedExe) return false;
        return ::kill(pid, SIGTERM) == 0;
    }
    bool sent = processExePath(pid) == expectedExe && pidFdSignal(fd, SIGTERM) == 0;
    ::close(fd);
    return sent;
}

std::string errorText(int code) {
    char buf[256];
    const char* text = ::strerror_r(code, buf, sizeof buf);  // GNU variant
    return text ? std::string(text) : std::string();
}

}  // namespace ka::platform
