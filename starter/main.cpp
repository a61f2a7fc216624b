// starter: closes, restarts, starts or deletes a program from outside (see uStarter.h).
#include <csignal>
#include <iostream>
#include <string>
#include <vector>

#include "starter/uStarter.h"

int main(int argc, char** argv) {
    // A closed output must not end the helper before it has started the program again.
    std::signal(SIGPIPE, SIG_IGN);
    std::vector<std::string> args(argv, argv + argc);
    ka::RunStarter(args, std::cout, std::cin);
    return 0;
}
