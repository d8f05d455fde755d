/*
 * Assembles a PHP process for a WP-CLI or script run, waits for its end and reduces the result to
 * text or a failure. The two builders share php_process() and differ in memory limit and PATH;
 * run_process() then sets all three streams itself, replacing whatever the caller put there. The
 * line helpers work on the captured text afterwards. first_output_line() and last_output_line()
 * return views, so the text they were given must outlive the result, while wp_cli_error_summary()
 * returns its own string.
 */
#include "provision/runner.hpp"

#include <algorithm>
#include <cstdlib>

#include "app/utf8.hpp"
#include "provision/command_line.hpp"
#include "runtime/text.hpp"
#include "services/run_to_exit.hpp"

namespace fennox::provision {

namespace {

// The PHP options and environment both kinds of run share.
platform::SpawnOptions php_process(const ProvisionEnv& env, std::vector<std::string> php_args,
                                   const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    platform::SpawnOptions process;
    process.program = env.php;
    process.args = std::move(php_args);
    if (env.php_ini) {
        process.args.push_back("-c");
        process.args.push_back(env.php_ini->string());
    }
    // These go last: PHP takes options only up to the script's path and hands everything after it
    // to the script.
    process.args.insert(process.args.end(), args.begin(), args.end());
    process.cwd = cwd;
    process.env.emplace_back("XDEBUG_MODE", "off");
    return process;
}

void add_php_runtime_env(const ProvisionEnv& env, platform::SpawnOptions& process) {
    if (env.library_path) process.env.emplace_back("LD_LIBRARY_PATH", *env.library_path);
    // PHP assembled from packages would otherwise also read the host PHP's conf.d folder.
    if (env.php_ini) process.env.emplace_back("PHP_INI_SCAN_DIR", "");
}

}  // namespace

platform::SpawnOptions wp_cli_process(const ProvisionEnv& env, const std::vector<std::string>& args,
                                      const std::filesystem::path& cwd) {
    auto process = php_process(env, {"-d", "memory_limit=-1", "-d", "error_reporting=8191"}, args, cwd);
    // getenv returns null when PATH is unset; the empty text stands in, as a string must not be
    // built from null.
    const char* path = std::getenv("PATH");
    process.env.emplace_back("PATH", prepend_path_var(env.path_dir, path != nullptr ? path : ""));
    add_php_runtime_env(env, process);
    return process;
}

platform::SpawnOptions php_script_process(const ProvisionEnv& env, const std::vector<std::string>& args,
                                          const std::filesystem::path& cwd) {
    auto process = php_process(env, {"-d", "error_reporting=8191"}, args, cwd);
    add_php_runtime_env(env, process);
    return process;
}

RunResult run_process(platform::SpawnOptions process) {
    process.in = platform::Stdio::null();
    process.out = platform::Stdio::pipe();
    process.err = platform::Stdio::pipe();
    // A run that outlived a killed fennox would go on changing the site while the next command
    // repairs it.
    process.end_with_parent = true;
    auto run = services::run_to_exit(process);
    if (!run) return std::unexpected(RunFailure{-1, run.error().message()});
    // On success standard error is dropped, so warnings written there reach no caller.
    if (run->status.success()) return utf8_lossy(run->out);
    std::string text = utf8_lossy(run->out) + utf8_lossy(run->err);
    // A child ended by a signal has no exit code; say what ended it.
    if (!run->status.code) text += (text.empty() ? "" : "\n") + std::string("ended by ") + run->status.describe();
    return std::unexpected(RunFailure{run->status.code.value_or(-1), std::move(text)});
}

RunResult run_wp_cli(const ProvisionEnv& env, const std::vector<std::string>& args, const std::filesystem::path& cwd) {
    return run_process(wp_cli_process(env, args, cwd));
}

std::expected<void, RunFailure> wp_cli(const ProvisionEnv& env, const std::vector<std::string>& args,
                                       const std::filesystem::path& cwd) {
    auto run = run_wp_cli(env, args, cwd);
    if (!run) return std::unexpected(std::move(run.error()));
    return {};
}

RunResult run_php_script(const ProvisionEnv& env, const std::vector<std::string>& args,
                         const std::filesystem::path& cwd) {
    return run_process(php_script_process(env, args, cwd));
}

std::string_view first_output_line(std::string_view output) {
    // Trimming first removes leading blank lines, so "\n  a \nb\n" gives "a". Without a newline,
    // find returns npos and substr takes the whole text.
    output = runtime::text::trim(output);
    return runtime::text::trim(output.substr(0, output.find('\n')));
}

std::string_view last_output_line(std::string_view output) {
    output = runtime::text::trim(output);
    // The text is already trimmed, so whatever follows its last newline holds a visible character
    // and no search back over blank lines is needed.
    const auto nl = output.rfind('\n');
    return runtime::text::trim(nl == std::string_view::npos ? output : output.substr(nl + 1));
}

std::string wp_cli_error_summary(std::string_view output) {
    std::string summary;
    // The `<=` gives empty output one pass over an empty line; start then becomes 1 and the loop
    // ends.
    for (std::size_t start = 0; start <= output.size();) {
        // The last line has no newline; without the clamp, npos + 1 would wrap to 0 and the loop
        // would start over for ever.
        const auto end = std::min(output.find('\n', start), output.size());
        const std::string_view line = runtime::text::trim(output.substr(start, end - start));
        if (line.starts_with("Error:")) {
            if (!summary.empty()) summary += ' ';
            summary += line;
        }
        start = end + 1;
    }
    // "Warning: x\nError: a\nError: b" gives "Error: a Error: b"; "x\ny\n" has no such line and
    // gives "y".
    return summary.empty() ? std::string(last_output_line(output)) : summary;
}

}  // namespace fennox::provision
