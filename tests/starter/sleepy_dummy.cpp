// Test helper: a program that records how it was started and then sleeps until it is asked to
// close (SIGTERM), or ends at once with a given exit code.
//
//   ka_sleepy_dummy [--record=FILE] [--exit=N] [--ignore-term] [args...]
//
// --record appends one line to FILE: the process id and every argument after argv[0], separated
// by tabs, once the dummy is ready. --ignore-term makes it deaf to SIGTERM. --exit=N ends with exit code N instead of sleeping. A dummy never outlives 60 s, so a
// failed test leaves nothing running for long.
#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char** argv) {
    std::string record;
    int exitCode = -1;
    std::string line = std::to_string(::getpid());
    for (int i = 1; i < argc; ++i) {
        if (std::strncmp(argv[i], "--record=", 9) == 0) record = argv[i] + 9;
        if (std::strncmp(argv[i], "--exit=", 7) == 0) exitCode = std::atoi(argv[i] + 7);
        if (std::strcmp(argv[i], "--ignore-term") == 0) std::signal(SIGTERM, SIG_IGN);
        line += '\t';
        line += argv[i];
    }
    line += '\n';
    if (!record.empty()) {
        int fd = ::open(record.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ssize_t w = ::write(fd, line.data(), line.size());
            (void)w;
            ::close(fd);
        }
    }
    if (exitCode >= 0) return exitCode;
    ::alarm(60);
    for (;;) ::pause();  // SIGTERM (default action) ends the process
}
