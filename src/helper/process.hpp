#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Running a system tool: fork and exec with an argument vector (never a shell), standard input from /dev/null,
// both outputs captured, waited for to the end.
namespace fennox::helper {

struct ProcessResult {
    bool exited = false;  // ended through exit (not a signal)
    int status = 0;       // the exit status, or the signal number
    std::string out;
    std::string err;

    [[nodiscard]] bool success() const { return exited && status == 0; }
};

// Reads both descriptors (a child's output pipes) until each reaches its end, so neither can fill up and stall
// the child.
void read_both_to_end(int out_fd, int err_fd, std::string& out, std::string& err);

// `env` replaces the child's environment when given; otherwise the child inherits ours.
// The error is the errno of a failed start (including exec of a missing or non-executable program).
std::expected<ProcessResult, int> run_process(const std::filesystem::path& program,
                                              const std::vector<std::string>& args,
                                              const std::optional<std::vector<std::string>>& env = std::nullopt);

}  // namespace fennox::helper
