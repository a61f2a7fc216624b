// Starts the reference service (tools/refservice/refservice.py) on a free loopback port for one
// test and ends it afterwards.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

namespace ka::test {

class RefService {
public:
    // script: the JSON script ("{}" for the default answers).
    explicit RefService(const std::string& script) {
        char tmpl[] = "/tmp/ka-refsvc-XXXXXX";
        const int fd = ::mkstemp(tmpl);
        if (fd < 0) return;
        ::close(fd);
        scriptFile_ = tmpl;
        std::ofstream(scriptFile_) << script;

        int pipeFds[2];
        if (::pipe(pipeFds) != 0) return;
        const std::string program = std::string(KA_SOURCE_DIR) + "/tools/refservice/refservice.py";
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(pipeFds[1], 1);
            ::close(pipeFds[0]);
            ::close(pipeFds[1]);
            ::execlp("python3", "python3", program.c_str(), "--host", "127.0.0.1", "--port", "0", "--script",
                     scriptFile_.c_str(), static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(pipeFds[1]);
        out_ = pipeFds[0];
        // "PORT <n>" and "BASE <url>", within a bounded time.
        std::string text;
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (base_.empty() && std::chrono::steady_clock::now() < until) {
            pollfd p{out_, POLLIN, 0};
            if (::poll(&p, 1, 200) <= 0) continue;
            char buf[256];
            const ssize_t n = ::read(out_, buf, sizeof buf);
            if (n <= 0) break;
            text.append(buf, static_cast<std::size_t>(n));
            const std::size_t b = text.find("BASE ");
            if (b != std::string::npos) {
                const std::size_t e = text.find('\n', b);
                if (e != std::string::npos) base_ = text.substr(b + 5, e - b - 5);
            }
        }
    }
    ~RefService() {
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            int status = 0;
            for (int i = 0; i < 50 && ::waitpid(pid_, &status, WNOHANG) == 0; ++i) ::usleep(20000);
            if (::waitpid(pid_, &status, WNOHANG) == 0) {
                ::kill(pid_, SIGKILL);
                ::waitpid(pid_, &status, 0);
            }
        }
        if (out_ >= 0) ::close(out_);
        if (!scriptFile_.empty()) ::unlink(scriptFile_.c_str());
    }
    RefService(const RefService&) = delete;
    RefService& operator=(const RefService&) = delete;

    // The service's base address ("http://127.0.0.1:<port>/WWW/KAO/"); empty when it did not start.
    const std::string& Base() const { return base_; }

private:
    pid_t pid_ = -1;
    int out_ = -1;
    std::string scriptFile_;
    std::string base_;
};

}  // namespace ka::test
