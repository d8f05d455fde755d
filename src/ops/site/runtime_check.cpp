/*
 * Runs a runtime's executable once with "--version" and turns a failure into a message the user
 * can act on. Failure to start, a timeout and a bad exit are told apart in that order, and only
 * the last one goes through the text function, which looks for a missing glibc version in the
 * output.
 */
#include "ops/site/runtime_check.hpp"

#include <chrono>
#include <fmt/format.h>

#include "platform/os_error.hpp"
#include "platform/spawn.hpp"
#include "services/run_to_exit.hpp"

namespace fennox::ops {

std::string runtime_failure_text(std::string_view label, std::string_view output,
                                 std::optional<runtime::GlibcVersion> host) {
    const auto at = output.find("GLIBC_");
    if (at == std::string_view::npos) return fmt::format("{} does not run on this system: {}", label, output);
    // Skips the six characters of "GLIBC_". From "GLIBC_2.38' not found" this leaves "2.38' not
    // found", the first other character is at 4, and `needed` is "2.38". When the digits run to
    // the end of the output, `end` is npos and substr takes all of the rest.
    std::string_view rest = output.substr(at + 6);
    const auto end = rest.find_first_not_of("0123456789.");
    const std::string_view needed = rest.substr(0, end);
    const std::string system = host ? fmt::format("{}.{}", host->major, host->minor) : "an older version";
    return fmt::format(
        "{} needs glibc {} and this system has {}, so it cannot run here. Choose an older version, or MySQL, whose "
        "builds go back further.",
        label, needed, system);
}

std::expected<void, AppError> check_runtime_runs(const std::filesystem::path& exe,
                                                 const std::optional<std::string>& library_path,
                                                 std::string_view label, std::chrono::milliseconds limit) {
    platform::SpawnOptions command;
    command.program = exe;
    command.args = {"--version"};
    command.out = platform::Stdio::pipe();
    // Standard error is captured too, because the dynamic loader reports a missing library or
    // symbol version there.
    command.err = platform::Stdio::pipe();
    if (library_path) command.env.emplace_back("LD_LIBRARY_PATH", *library_path);
    // A program that hangs instead of answering does not run here either.
    command.new_session = true;
    auto run = services::run_to_exit(command, {}, services::RunLimits{limit, {}});
    if (!run) {
        return std::unexpected(AppError::runtime(fmt::format("{} could not be started ({}): {}", label, exe.string(),
                                                             platform::os_error_text(run.error().errnum))));
    }
    // Tested before the exit status, so a program killed for hanging is reported as giving no
    // answer and not by the signal that ended it.
    if (run->end == services::RunEnd::TimedOut) {
        return std::unexpected(AppError::runtime(fmt::format("{} does not run on this system: \"--version\" gave no answer within {}",
                                                             label, services::time_limit_text(limit))));
    }
    if (run->status.success()) return {};
    std::string output = services::output_text(run->out) + services::output_text(run->err);
    // A program that dies without a word (a bus error in a library cut short) is named by how it ended.
    if (output.empty()) output = run->status.describe();
    // The host's glibc version is looked up only on this path; a runtime that passes never needs
    // it.
    return std::unexpected(AppError::runtime(runtime_failure_text(label, output, runtime::host_glibc_version())));
}

}  // namespace fennox::ops
