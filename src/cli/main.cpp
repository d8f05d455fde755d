#include <csignal>
#include <string>
#include <vector>

#include "cli/main_body.hpp"

int main(int argc, char** argv) {
    // A closed standard output or error must not end a command halfway (with the instance lock
    // held and services in mid-change); writes to it just fail.
    std::signal(SIGPIPE, SIG_IGN);
    const std::vector<std::string> args(argv, argv + argc);
    return fennox::cli::cli_main(args);
}
