#include "cli/main_body.hpp"

#include <optional>

#include "app/instance_lock.hpp"
#include "app/paths.hpp"
#include "app/logging.hpp"
#include "cli/command_line.hpp"
#include "cli/dispatcher.hpp"
#include "cli/error_report.hpp"
#include "cli/output.hpp"
#include "cli/read_only.hpp"
#include "ops/app_context.hpp"
#include "ops/end_of_run.hpp"

namespace fennox::cli {

namespace {

// The settings a help screen shows: config.toml as it is, read and never written; the built-in
// defaults when it cannot be read.
GlobalConfig configured_for_help() {
    auto paths = Paths::resolve();
    if (!paths) return GlobalConfig::defaults();
    auto config = GlobalConfig::load(paths->config_file());
    return config ? std::move(*config) : GlobalConfig::defaults();
}

}  // namespace

int cli_main(std::span<const std::string> args) {
    auto command = parse_command_line(args, configured_for_help);
    if (!command) {
        write_out(command.error().out);
        write_err(command.error().err);
        return command.error().code;
    }
    auto result = main_body(*command);
    if (!result) {
        write_err(render_run_error(result.error()));
        return 1;
    }
    return 0;
}

std::expected<void, ops::RunError> main_body(const Command& command) {
    auto opened = ops::AppContext::open();
    if (!opened) return std::unexpected(opened.error());
    ops::AppContext& ctx = **opened;

    // Events of the opening (applied migrations) reach no log file: logging starts only now.
    std::optional<LogGuard> log_guard;
    if (auto guard = init_logging(ctx.paths.logs_dir())) log_guard.emplace(std::move(*guard));
    ctx.progress.use_console();

    std::optional<InstanceLock> lock;
    if (!is_read_only(command)) {
        auto taken = InstanceLock::acquire(ctx.paths);
        if (!taken) {
            ops::shutdown_services(ctx);
            return std::unexpected(ops::RunError::from(taken.error()));
        }
        lock.emplace(std::move(*taken));
    }

    auto result = run_command(command, ctx);

    ops::shutdown_services(ctx);
    // The front proxy keeps serving after the program ends.
    ctx.router.detach();
    if (lock) (void)lock->release();
    // Pending log lines are written before the context goes.
    log_guard.reset();
    opened->reset();
    return result;
}

}  // namespace fennox::cli
