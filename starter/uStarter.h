// The restart helper's commands: close a program, start a command line, delete a program file.
//
//   starter COMMAND TEXT
//
// COMMAND (any case): STOP (close), RESTART (close, start), DELETE (close, delete), START (start).
// TEXT: the program file for STOP and DELETE, a command line for START and RESTART; every
// "[ESC-QUOT]" in it stands for a double quote. Everything done is printed; the exit code is 0.
#pragma once

#include <iosfwd>
#include <string>
#include <vector>

namespace ka {

// Milliseconds a close may take, between two close passes, and after a failed process listing.
inline constexpr int StarterCloseLimitMs = 10000;
inline constexpr int StarterClosePassMs = 500;
inline constexpr int StarterListFailWaitMs = 3000;

// TEXT as received with every "[ESC-QUOT]" turned back into a double quote.
std::string RestoreQuotes(const std::string& text);

// The program file a command of the starter acts on when closing: the TEXT itself for STOP and
// DELETE, the program of the command line for RESTART.
std::string ProgramToClose(const std::string& command, const std::string& text);

// Asks every process of this user that runs the program file `program` (compared in upper case)
// to close, and waits until they have gone, at most limitMs. Prints "Termination:",
// a "Found" line per process, a dot per pass and a line end. Throws std::runtime_error when the
// process list cannot be read. Returns the number of processes that were still running at the
// end.
int CloseProgram(const std::string& program, std::ostream& out, int limitMs = StarterCloseLimitMs);

// The whole program: argv as received (argv[0] is the starter itself). Always returns 0.
int RunStarter(const std::vector<std::string>& argv, std::ostream& out, std::istream& in);

}  // namespace ka
