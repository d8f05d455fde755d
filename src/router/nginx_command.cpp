/*
 * Builds nginx command lines, runs them to their end with both outputs captured, and sorts
 * failures by what nginx printed. `args` supplies the shared options, `run` tells a refused bind
 * from other failures, and `test` builds on `run` to report a bad configuration as its own kind.
 * query_nginx_version needs no NginxCommand, so it can be asked before one is filled in.
 */
#include "router/nginx_command.hpp"

#include "app/utf8.hpp"
#include "platform/spawn.hpp"
#include "router/nginx_output.hpp"

namespace fennox::router {

namespace {

platform::SpawnOptions captured(const std::filesystem::path& exe, std::vector<std::string> args) {
    platform::SpawnOptions options;
    options.program = exe;
    options.args = std::move(args);
    // With the null device as input, nginx reads end of file at once and cannot wait on the
    // caller's terminal.
    options.in = platform::Stdio::null();
    options.out = platform::Stdio::pipe();
    options.err = platform::Stdio::pipe();
    return options;
}

}  // namespace

// `extra` comes last. Version 1.18.0 goes without "-e", as does an unknown one (0.0.0), because
// nginx refuses to start on an option it does not know. The log path is relative, and nginx
// resolves it against the "-p" folder.
std::vector<std::string> NginxCommand::args(const std::vector<std::string>& extra) const {
    std::vector<std::string> out = {"-p", prefix_dir.string(), "-c", conf_path.string()};
    // Messages from before the configuration is read go to the router folder's error log, not to
    // a log path compiled into the executable.
    if (has_error_log_option(version)) out.insert(out.end(), {"-e", "logs/error.log"});
    // nginx rejects a second `user` directive, so the configuration file must not hold one of its
    // own while `as_root` is set.
    if (as_root) out.insert(out.end(), {"-g", "user root;"});
    out.insert(out.end(), extra.begin(), extra.end());
    return out;
}

std::expected<void, RouterError> NginxCommand::run(const std::vector<std::string>& extra) const {
    auto result = platform::run_to_exit(captured(exe, args(extra)));
    if (!result) return std::unexpected(RouterError::io(result.error().message()));
    if (result->status.success()) return {};
    std::string err = utf8_lossy(result->err);
    if (names_permission_failure(err)) return std::unexpected(RouterError::needs_permission());
    return std::unexpected(RouterError::reload_failed(std::move(err)));
}

std::expected<void, RouterError> NginxCommand::test() const {
    auto tested = run({"-t"});
    // "-t" binds the listening sockets too, so it can fail for lack of permission with a
    // configuration that is fine.
    if (tested || tested.error().kind() == RouterError::Kind::NeedsPermission) return tested;
    return std::unexpected(RouterError::config_generation(tested.error().message()));
}

std::optional<NginxVersion> query_nginx_version(const std::filesystem::path& exe) {
    auto result = platform::run_to_exit(captured(exe, {"-v"}));
    if (!result || !result->status.success()) return std::nullopt;
    // Older builds print the version on standard error, some newer ones on standard output.
    if (auto version = parse_nginx_version(result->err)) return version;
    return parse_nginx_version(result->out);
}

}  // namespace fennox::router
