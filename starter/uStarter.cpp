#include "starter/uStarter.h"

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <iostream>
#include <thread>

#include "platform/Paths.h"
#include "platform/Process.h"
#include "starter/KaClassTool.h"

namespace ka {

namespace {

const std::string EscQuot = "[ESC-QUOT]";

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// The forms of a path that a running process may report for it: as written, and with links,
// "." and ".." resolved.
std::vector<std::string> pathForms(const std::string& program) {
    std::vector<std::string> forms{UpperCase(program)};
    std::error_code ec;
    std::filesystem::path canonical = std::filesystem::weakly_canonical(program, ec);
    if (!ec && !canonical.empty()) {
        std::string c = UpperCase(canonical.string());
        if (c != forms[0]) forms.push_back(c);
    }
    return forms;
}

}  // namespace

std::string RestoreQuotes(const std::string& text) {
    std::string out;
    size_t pos = 0;
    for (;;) {
        size_t hit = text.find(EscQuot, pos);
        if (hit == std::string::npos) break;
        out.append(text, pos, hit - pos);
        out += '"';
        pos = hit + EscQuot.size();
    }
    out.append(text, pos, std::string::npos);
    return out;
}

std::string ProgramToClose(const std::string& command, const std::string& text) {
    if (command != "RESTART") return text;
    // A restart carries the program's arguments after its path: close the program itself.
    platform::ResolvedCommand cmd = platform::resolveCommandLine(text, platform::programFolder());
    if (!cmd.program.empty()) return cmd.program;
    return cmd.argv.empty() ? text : cmd.argv[0];
}

int CloseProgram(const std::string& program, std::ostream& out, int limitMs) {
    TTaskCollection tasks;
    out << "Termination:" << std::flush;
    const auto start = std::chrono::steady_clock::now();
    const std::vector<std::string> wanted = pathForms(program);
    const auto self = static_cast<std::uint32_t>(::getpid());
    const auto user = static_cast<std::uint32_t>(::getuid());
    bool firstPass = true;
    int running = 0;
    for (;;) {
        tasks.Refresh();
        std::vector<int> matches;
        for (int i = 0; i < tasks.Count(); ++i) {
            const TTaskItem& t = tasks[i];
            if (t.ProcessID == self || t.UserID != user) continue;
            std::string file = t.Path + t.FileName;
            for (const std::string& w : wanted) {
                if (file == w) {
                    matches.push_back(i);
                    break;
                }
            }
        }
        if (firstPass) {
            out << '\n';
            for (int i : matches) out << "Found " << tasks[i].Titel << " (" << tasks[i].Path << tasks[i].FileName << ")\n";
            firstPass = false;
        }
        running = static_cast<int>(matches.size());
        if (matches.empty()) break;
        // Ask again on every pass: a copy that started meanwhile is asked too, and asking a
        // program twice to close does no harm.
        for (int i : matches) platform::requestClose(static_cast<pid_t>(tasks[i].ProcessID), tasks[i].ExePath);
        out << '.' << std::flush;
        auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (elapsed.count() >= limitMs) break;
        sleepMs(StarterClosePassMs);
    }
    out << '\n' << std::flush;
    return running;
}

int RunStarter(const std::vector<std::string>& argv, std::ostream& out, std::istream& in) {
    try {
        out << "Commands: " << platform::joinCommandLine(argv) << '\n' << std::flush;
        const std::string command = argv.size() > 1 ? UpperCase(argv[1]) : std::string();
        const std::string text = argv.size() > 2 ? RestoreQuotes(argv[2]) : std::string();
        if (IsBlank(text)) {
            out << "No File specified.\n" << std::flush;
            return 0;
        }
        const bool close = command == "STOP" || command == "RESTART" || command == "DELETE";
        const bool start = command == "START" || command == "RESTART";
        const bool remove = command == "DELETE";

        if (close) {
            try {
                CloseProgram(ProgramToClose(command, text), out);
            } catch (const std::exception&) {
                out << "Please wait. Closing application: " << text << '\n' << std::flush;
                sleepMs(StarterListFailWaitMs);
            }
        }
        if (start) {
            TExecute exec;
            exec.ProgName = text;
            exec.Execute();
            if (exec.Returncode() != ExecStarted) {
                // A refused start is told, or the user would believe the program runs again.
                out << "Error: Cannot start application, please restart manually: " << text << '\n';
                out << exec.Message() << '\n' << std::flush;
            }
        }
        if (remove) {
            if (::unlink(text.c_str()) != 0)
                out << "File cannot be deleted. May be it is in use or you have insufficient access rights.\n";
        }
        out << "Done.\n" << std::flush;
    } catch (...) {
        // Keep the printed lines readable until the user has seen them.
        std::string line;
        std::getline(in, line);
    }
    return 0;
}

}  // namespace ka
