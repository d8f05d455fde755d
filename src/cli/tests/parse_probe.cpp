// Test driver: parses its own command line as fennox would and shows the outcome. A command that
// parsed is written to stdout as "parsed: " and its fields, exit status 0; help, version and
// argument errors are written and ended exactly as the parser says.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/command_line.hpp"
#include "command_text.hpp"

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    const auto parsed = fennox::cli::parse_command_line(args);
    if (!parsed) {
        std::fwrite(parsed.error().out.data(), 1, parsed.error().out.size(), stdout);
        std::fwrite(parsed.error().err.data(), 1, parsed.error().err.size(), stderr);
        return parsed.error().code;
    }
    const std::string line = "parsed: " + fennox::cli::describe(*parsed) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
    return 0;
}
