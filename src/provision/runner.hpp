#pragma once
// Runs PHP and WP-CLI inside a site: program, arguments and environment exactly as provisioning
// needs them, empty standard input, both outputs captured, the run awaited.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/spawn.hpp"
#include "provision/provision_env.hpp"

namespace fennox::provision {

// A failed run: the child's exit code (-1 when it could not be started or awaited, or ended by a
// signal) and its standard output directly followed by its standard error (or the start error).
struct RunFailure {
    std::int32_t exit_code = -1;
    std::string text;

    friend bool operator==(const RunFailure&, const RunFailure&) = default;
};

// On success the child's standard output. Output bytes are decoded as UTF-8 with invalid sequences
// replaced.
using RunResult = std::expected<std::string, RunFailure>;

// The process of one WP-CLI run: PHP with "-d memory_limit=-1 -d error_reporting=8191", then "-c"
// and the php.ini when the environment has one, then `args` (a list made by wp_cli_command); in
// `cwd`; with our environment plus XDEBUG_MODE=off, PATH with `path_dir` first, LD_LIBRARY_PATH when
// the environment has a library path and PHP_INI_SCAN_DIR empty when it has a php.ini.
platform::SpawnOptions wp_cli_process(const ProvisionEnv& env, const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd);

// The process of a PHP script run: as wp_cli_process without the memory limit and without PATH;
// the script's path is the first of `args`.
platform::SpawnOptions php_script_process(const ProvisionEnv& env, const std::vector<std::string>& args,
                                          const std::filesystem::path& cwd);

// Runs a prepared process to its end (standard input empty, both outputs captured): exit code 0 is
// success with the standard output, anything else a RunFailure. The process ends with us (end_with_parent).
RunResult run_process(platform::SpawnOptions process);

// One WP-CLI command line (as made by wp_cli_command), run in `cwd`.
RunResult run_wp_cli(const ProvisionEnv& env, const std::vector<std::string>& args, const std::filesystem::path& cwd);

// The same run with the standard output dropped.
std::expected<void, RunFailure> wp_cli(const ProvisionEnv& env, const std::vector<std::string>& args,
                                       const std::filesystem::path& cwd);

// The first and the last line of a run's output that are not empty once trimmed (white space
// removed at both ends); empty when there is none.
std::string_view first_output_line(std::string_view output);
std::string_view last_output_line(std::string_view output);

// What a failed WP-CLI run says of its failure, on one line: its "Error: …" lines (WP-CLI's own
// form for an error), trimmed and joined by " "; the last line that is not empty when there is no
// such line. A table of results or a progress report before the error is left out.
std::string wp_cli_error_summary(std::string_view output);

// PHP on a script (its path first in `args`), run in `cwd`.
RunResult run_php_script(const ProvisionEnv& env, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd);

}  // namespace fennox::provision
