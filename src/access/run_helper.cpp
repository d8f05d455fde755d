#include "access/run_helper.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "access/command_display.hpp"
#include "access/helper_reply.hpp"
#include "access/helper_search.hpp"
#include "app/utf8.hpp"
#include "platform/os_error.hpp"
#include "platform/program_search.hpp"
#include "platform/spawn.hpp"

namespace fs = std::filesystem;

namespace fennox::elevate {
namespace {

constexpr int pkexec_dismissed = 126;
constexpr int pkexec_refused = 127;

// How sudo and pkexec tell the program they start whom they started it for. fennox running as root starts the
// helper itself, for root: a value inherited from whoever opened root's shell (`sudo -i` keeps SUDO_UID) would
// make the helper act for that account, check paths against that account's folder and record that account's
// lines under root's data folder.
const std::vector<std::string> launcher_variables = {"SUDO_UID", "SUDO_GID", "SUDO_USER", "SUDO_COMMAND",
                                                     "PKEXEC_UID"};

ElevateError with_hint(std::string message, const std::string& hint) { return ElevateError{std::move(message), hint}; }

// "exit 4", or "ended by signal 9".
std::string exit_text(const platform::ExitStatus& status) {
    return status.code ? fmt::format("exit {}", *status.code) : fmt::format("ended by signal {}", status.signal);
}

}  // namespace

HelperLaunch HelperLaunch::of_process(const std::filesystem::path& helper) {
    HelperLaunch launch;
    launch.method = elevation_method(helper);
    if (const char* path = std::getenv("PATH")) launch.path_variable = path;
    return launch;
}

std::expected<void, ElevateError> run_helper_with(const HelperLaunch& launch, const std::vector<std::string>& args) {
    auto helper = find_helper();
    if (!helper) return std::unexpected(helper.error());
    const std::string hint = display_command(*helper, args);

    platform::SpawnOptions options;
    std::string shown_program;  // how a launch failure names the program
    switch (launch.method) {
        case ElevationMethod::Unavailable:
            return std::unexpected(with_hint(
                "this change needs administrator rights, and neither pkexec nor passwordless sudo is available", hint));
        case ElevationMethod::Direct:
            options.program = *helper;
            options.args = args;
            options.env_remove = launcher_variables;
            shown_program = helper->string();
            break;
        case ElevationMethod::Pkexec:
        case ElevationMethod::Sudo: {
            shown_program = std::string(launcher_name(launch.method));
            const auto launcher = platform::find_on_path(shown_program, launch.path_variable);
            if (!launcher) {
                return std::unexpected(
                    with_hint(fmt::format("could not launch {}: {}", shown_program, platform::os_error_text(ENOENT)), hint));
            }
            options.program = *launcher;
            if (launch.method == ElevationMethod::Sudo) options.args.push_back("-n");
            options.args.push_back(utf8_lossy(helper->string()));
            options.args.insert(options.args.end(), args.begin(), args.end());
            break;
        }
    }
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    options.new_session = true;  // no controlling terminal: nothing can ask for a password on it

    platform::RunLimits limits;  // no time limit: a person may be answering a prompt
    limits.keep_per_stream = helper_output_kept;
    const auto run = platform::run_to_exit(options, {}, limits);
    if (!run) {
        return std::unexpected(with_hint(
            fmt::format("could not launch {}: {}", shown_program, platform::os_error_text(run.error().errnum)), hint));
    }
    if (launch.method == ElevationMethod::Pkexec) {
        if (run->status.code == pkexec_dismissed) return std::unexpected(with_hint("the administrator prompt was dismissed", hint));
        if (run->status.code == pkexec_refused) return std::unexpected(with_hint("not authorized to elevate (polkit refused)", hint));
    }

    const auto reply = read_helper_reply(utf8_lossy(run->out));
    if (!reply) {
        return std::unexpected(with_hint(fmt::format("helper produced no usable response ({}): {}",
                                                     exit_text(run->status),
                                                     trim_unicode_space(utf8_lossy(run->err))),
                                         hint));
    }
    if (std::holds_alternative<ReplyOk>(*reply)) return {};

    const auto& error = std::get<ReplyError>(*reply);
    ElevateError failed{fmt::format("{}: {}", variant_name(error.code), error.message), std::nullopt, error.code};
    // The hint names the helper as it is found now.
    if (auto again = find_helper()) failed.hint = display_command(*again, args);
    return std::unexpected(std::move(failed));
}

std::expected<void, ElevateError> run_helper_elevated(const std::vector<std::string>& args) {
    // A helper that is not installed needs no elevation method: none is chosen for it.
    auto helper = find_helper();
    if (!helper) return std::unexpected(helper.error());
    return run_helper_with(HelperLaunch::of_process(*helper), args);
}

}  // namespace fennox::elevate
