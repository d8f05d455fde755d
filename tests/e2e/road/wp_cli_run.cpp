/*
 * Turns command words into a full WP-CLI argument list, runs PHP on it and collects the exit code
 * and both outputs. Building and running are separate, so a caller can alter the list in between.
 */
#include "wp_cli_run.hpp"

#include <cstdlib>

#include "platform/spawn.hpp"

namespace fennox::e2e {

std::vector<std::string> wp_cli_command(const WpCliSite& site, const std::vector<std::string>& words) {
    std::vector<std::string> args{site.wp_cli.string(), "--path=" + site.root.string(), "--skip-themes",
                                  "--skip-plugins"};
    args.insert(args.end(), words.begin(), words.end());
    args.push_back("--no-color");
    if (site.as_root) args.push_back("--allow-root");
    return args;
}

WpCliResult run_wp_cli_args(const WpCliSite& site, const std::vector<std::string>& wp_cli_args) {
    platform::SpawnOptions options;
    options.program = site.php;
    options.args = {"-d", "memory_limit=-1", "-d", "error_reporting=8191"};
    // Must precede the WP-CLI archive: PHP passes whatever follows the script's name to the
    // script.
    if (site.php_ini) options.args.insert(options.args.end(), {"-c", site.php_ini->string()});
    options.args.insert(options.args.end(), wp_cli_args.begin(), wp_cli_args.end());
    options.cwd = site.root;
    const char* path = std::getenv("PATH");
    // The colon is added only if PATH has content, because an empty entry would mean the current
    // folder.
    options.env = {{"XDEBUG_MODE", "off"},
                   {"PATH", site.path_dir.string() + (path != nullptr && *path != '\0' ? std::string(":") + path : "")}};
    if (site.library_path) options.env.emplace_back("LD_LIBRARY_PATH", *site.library_path);
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    auto run = platform::run_to_exit(options);
    if (!run) return WpCliResult{-1, {}, run.error().message()};
    // A process that ended without an exit code also gives -1, so callers see a failure.
    return WpCliResult{run->status.code.value_or(-1), std::move(run->out), std::move(run->err)};
}

WpCliResult run_wp_cli(const WpCliSite& site, const std::vector<std::string>& words) {
    return run_wp_cli_args(site, wp_cli_command(site, words));
}

}  // namespace fennox::e2e
