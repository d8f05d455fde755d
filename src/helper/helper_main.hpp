#pragma once

#include <functional>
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

// Changes the context before the run; only a build made for tests passes one (to aim the run at test files).
using ContextAdjustment = std::function<void(RunContext&)>;

// The program's entry: a privileged process first resets what it inherited from its caller; then the run on
// the real process arguments and environment, printed to standard output.
int helper_main(int argc, char** argv, const ContextAdjustment& adjust = {});

}  // namespace fennox::helper
