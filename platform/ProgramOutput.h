// Runs a helper program (gsettings, xdg-desktop-menu) and collects what it prints.
#pragma once

#include <string>
#include <vector>

namespace ka::platform {

// Starts argv[0] (searched in PATH) with exactly these arguments - never through a shell -,
// reads its standard output (at most maxOutput bytes), waits at most timeoutMs for it to end and
// kills it after that. Standard input and error are /dev/null. Returns the exit code, or -1 when
// the program could not be started, was killed or did not exit normally.
int runProgramOutput(const std::vector<std::string>& argv, int timeoutMs, std::string& output,
                     std::size_t maxOutput = 65536);

}  // namespace ka::platform
