/*
 * Runs an unpacked runtime's main program with its version argument and turns the outcome into
 * success or an error text. The kind selects the argument, and a kind without one passes without
 * starting anything. Otherwise the exit status decides first; the captured output is consulted
 * just for a failed exit, to separate a damaged program from a system that lacks something it
 * needs.
 */
#include "runtime/version_answer.hpp"

#include <fmt/format.h>

#include "app/utf8.hpp"
#include "platform/interrupts.hpp"
#include "platform/os_error.hpp"
#include "platform/spawn.hpp"
#include "runtime/debbundle.hpp"
#include "runtime/text.hpp"

namespace fennox::runtime {

namespace {

constexpr std::size_t kept_output = 2048;

// Joins both streams into one line of evidence, trimmed and with invalid UTF-8 made printable:
// "a\n" and "b\n" give "a b", and a silent stream adds no stray space.
std::string answer_text(const platform::RunOutput& run) {
    std::string out(text::trim(utf8_lossy(run.out)));
    const std::string err(text::trim(utf8_lossy(run.err)));
    if (!out.empty() && !err.empty()) out += ' ';
    out += err;
    return out;
}

}  // namespace

std::optional<std::string_view> version_flag(RuntimeKind kind) {
    switch (kind) {
        case RuntimeKind::Nginx:
        case RuntimeKind::Apache:
        case RuntimeKind::Php: return "-v";
        case RuntimeKind::MariaDb:
        case RuntimeKind::MySql: return "--version";
        case RuntimeKind::WpCli:
        case RuntimeKind::Mailpit:
        case RuntimeKind::Adminer: return std::nullopt;
    }
    // Reached just by a value outside the enumerators. Without a default label, the compiler can
    // warn when a new kind is not handled above.
    return std::nullopt;
}

std::expected<void, RuntimeError> check_version_answer(RuntimeKind kind, std::string_view label,
                                                       const std::filesystem::path& root,
                                                       const std::filesystem::path& exe,
                                                       std::chrono::milliseconds limit) {
    const auto flag = version_flag(kind);
    if (!flag) return {};
    const std::string question = fmt::format("\"{} {}\"", exe.filename().string(), *flag);
    // Shared wording for the outcomes that blame the download. An interrupt builds its own error
    // below, since it says nothing about the files.
    auto refused = [&](std::string what) {
        return std::unexpected(RuntimeError::other(
            fmt::format("{} was not installed: {}; the next try downloads it again", label, what)));
    };

    platform::SpawnOptions command;
    command.program = exe;
    command.args = {std::string(*flag)};
    command.out = platform::Stdio::pipe();
    command.err = platform::Stdio::pipe();
    command.env.emplace_back("LD_LIBRARY_PATH", runtime_library_path(root));
    command.env.emplace_back("PHP_INI_SCAN_DIR", "");
    // A program that hangs instead of answering is ended with everything it started.
    command.new_session = true;
    command.end_with_parent = true;
    platform::RunLimits limits;
    limits.time_limit = limit;
    // Lets the run end early on a caught signal; the same value later supplies the signal's name
    // for the message.
    limits.cancelled = [] { return platform::caught_interrupt() != 0; };
    limits.keep_per_stream = kept_output;
    auto run = platform::run_to_exit(command, {}, limits);
    if (!run) {
        return refused(fmt::format("{} could not be started: {}", exe.string(), platform::os_error_text(run.error().errnum)));
    }
    switch (run->end) {
        case platform::RunEnd::TimedOut:
            // The limit is shown in whole seconds, rounded down: 30000 ms reads as 30.
            return refused(fmt::format("{} gave no answer within {} seconds", question,
                                       std::chrono::duration_cast<std::chrono::seconds>(limit).count()));
        case platform::RunEnd::Cancelled:
            return std::unexpected(RuntimeError::other(fmt::format(
                "{} was not installed: stopped by {}", label, platform::interrupt_name(platform::caught_interrupt()))));
        case platform::RunEnd::Exited: break;
    }
    // The status alone proves success; what the program printed is not compared with an expected
    // version.
    if (run->status.success()) return {};
    const std::string answer = answer_text(*run);
    // Whole, but the system lacks a glibc version or a library it links to: the site operations say
    // so when the site starts, and downloading it again would change nothing.
    if (answer.find("GLIBC_") != std::string::npos) return {};
    // Both phrases are required because the loader starts other failures the same way. A library
    // cut short is reported as "file too short" after the first phrase, and that must still be
    // refused as a bad download.
    if (answer.find("error while loading shared libraries") != std::string::npos &&
        answer.find("cannot open shared object file") != std::string::npos) {
        return {};
    }
    std::string what = fmt::format("{} failed ({})", question, run->status.describe());
    if (!answer.empty()) what += fmt::format(": {}", answer);
    return refused(std::move(what));
}

}  // namespace fennox::runtime
