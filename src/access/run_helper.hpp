#pragma once
// Running fennox-helper for one change and reading its answer.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "access/elevate_error.hpp"
#include "access/elevation_method.hpp"

namespace fennox::elevate {

// What is kept of each of the helper's output streams; the rest is read and dropped.
inline constexpr std::size_t helper_output_kept = std::size_t{1} << 20;

// How the helper is started for one run.
struct HelperLaunch {
    ElevationMethod method = ElevationMethod::Unavailable;
    std::string path_variable;  // where "sudo" or "pkexec" is looked for

    // This process's method (chosen for `helper`) and PATH.
    static HelperLaunch of_process(const std::filesystem::path& helper = {});
};

// Finds the helper, starts it with `args` (through pkexec or sudo when the launch says so; started
// directly, without the variables by which a launcher names the account it ran for) with its
// input from /dev/null, in a session of its own, drains both output streams together, and reads its
// reply. An ok reply is success whatever the exit status; everything else is an ElevateError whose
// hint, once the helper was found, is its command line for a person to run (display_command).
// No time limit. The helper's output never ends the caller.
std::expected<void, ElevateError> run_helper_with(const HelperLaunch& launch, const std::vector<std::string>& args);

// run_helper_with this process's launch.
std::expected<void, ElevateError> run_helper_elevated(const std::vector<std::string>& args);

}  // namespace fennox::elevate
