#pragma once

#include <string>
#include <vector>

#include "helper/run_context.hpp"

namespace fennox::helper {

struct RunOutput {
    int exit_code = 0;
    std::string stdout_text;  // everything the run prints; nothing ever goes to standard error
};

// One whole run: parse, validate, act, reply (also into the --out file), exit status.
RunOutput run_helper(const std::vector<std::string>& args, const RunContext& ctx);

// The program's entry: the run on the real process arguments and environment, printed to standard output.
int helper_main(int argc, char** argv);

}  // namespace fennox::helper
