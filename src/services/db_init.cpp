#include "services/db_init.hpp"

#include <ctime>
#include <fmt/format.h>
#include <system_error>

#include "platform/server_paths.hpp"
#include "services/engines.hpp"
#include "services/run_to_exit.hpp"
#include "services/service_specs.hpp"
#include "services/site_paths.hpp"
#include "services/tool_paths.hpp"

namespace fennox::services {

namespace fs = std::filesystem;

namespace {

bool is_empty_folder(const fs::path& path) {
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(path, ec)) || ec) return false;
    return fs::is_empty(path, ec) && !ec;
}

// Moves `db` aside under a name of its own; an empty folder holds nothing worth keeping.
std::expected<std::optional<fs::path>, ServicesError> clear_db_place(const fs::path& db) {
    if (!entry_exists(db)) return std::nullopt;
    std::error_code ec;
    if (is_empty_folder(db)) {
        fs::remove(db, ec);
        if (ec) return std::unexpected(ServicesError::io("removing", db, ec.value()));
        return std::nullopt;
    }
    std::string base = broken_db_name(std::chrono::system_clock::now());
    fs::path target = db.parent_path() / base;
    for (int n = 2; entry_exists(target); ++n) target = db.parent_path() / fmt::format("{}-{}", base, n);
    fs::rename(db, target, ec);
    if (ec) return std::unexpected(ServicesError::io("moving aside", db, ec.value()));
    return target;
}

}  // namespace

std::vector<std::string> db_init_args(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan, const fs::path& data_dir,
                                      bool as_root) {
    std::vector<std::string> args{"--defaults-file=" + forward_slashes(my_cnf_path(env.site_dir))};
    auto base = db_base_dir(plan.db_server);
    if (is_mysql(env.db_engine)) {
        if (base) args.push_back("--basedir=" + forward_slashes(*base));
        args.push_back("--datadir=" + forward_slashes(data_dir));
        args.push_back("--initialize-insecure");
    } else {
        args.push_back("--datadir=" + forward_slashes(data_dir));
        args.push_back("--auth-root-authentication-method=normal");
        args.push_back("--skip-test-db");
        args.push_back("--force");
        if (base && db_has_share_files(*base)) args.push_back("--basedir=" + forward_slashes(*base));
    }
    if (as_root) args.push_back("--user=root");
    return args;
}

std::string broken_db_name(std::chrono::system_clock::time_point when) {
    std::time_t t = std::chrono::system_clock::to_time_t(when);
    std::tm utc{};
    ::gmtime_r(&t, &utc);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &utc);
    return std::string("db.broken-") + buf;
}

std::expected<std::optional<fs::path>, ServicesError> ensure_db_initialised(const SiteRuntimeEnv& env,
                                                                            const SiteRuntimePlan& plan,
                                                                            std::chrono::milliseconds time_limit) {
    if (!db_needs_init(env)) return std::nullopt;
    const fs::path db = db_data_dir(env);
    // Our own staging folder; one left by an interrupted run holds nothing of value.
    const fs::path staging = env.site_dir / "db.init";
    std::error_code ec;
    fs::remove_all(staging, ec);
    if (ec) return std::unexpected(ServicesError::io("removing", staging, ec.value()));

    auto moved = clear_db_place(db);
    if (!moved) return moved;

    fs::create_directories(staging, ec);
    if (ec) return std::unexpected(ServicesError::io("creating", staging, ec.value()));
    // The server it runs reads my.cnf as well: what it names for the server to write by itself.
    auto places = database_server_paths(env);
    for (const auto& log : database_own_logs(env)) places.push_back({log, platform::ServerPath::Kept});
    if (const auto failed = platform::clear_server_paths(places)) {
        return std::unexpected(ServicesError::io("clearing", failed->path, failed->err));
    }

    SpawnOptions command;
    command.program = plan.db_init_tool;
    command.args = db_init_args(env, plan, staging, running_as_root());
    command.cwd = env.site_dir;
    if (plan.db_library_path) command.env.emplace_back("LD_LIBRARY_PATH", *plan.db_library_path);
    command.in = platform::Stdio::null();
    command.out = platform::Stdio::pipe();
    command.err = platform::Stdio::pipe();
    // Its own session, so ending it also ends the server it runs for the bootstrap. (An interrupt
    // of ours then no longer reaches it: it finishes into the staging folder, which the next
    // initialisation clears.)
    command.new_session = true;
    // The server it runs for the bootstrap has no pid file: killed with us, nothing of it is left to
    // run on (or from a folder that a delete removed).
    command.end_group_with_us = true;
    RunLimits limits;
    limits.time_limit = time_limit;
    auto run = run_to_exit(command, {}, limits);
    if (!run || run->end != RunEnd::Exited || !run->status.success()) {
        fs::remove_all(staging, ec);
        if (!run) return std::unexpected(ServicesError::other("database init: " + run.error().message()));
        std::string said = output_text(run->out) + output_text(run->err);
        if (run->end != RunEnd::Exited) {
            said = fmt::format("{} did not finish within {}{}{}", plan.db_init_tool.filename().string(),
                               time_limit_text(time_limit), said.empty() ? "" : ": ", said);
        }
        return std::unexpected(
            ServicesError::other(fmt::format("initialising the {} data directory failed: {}", env.db_engine, said)));
    }
    fs::rename(staging, db, ec);
    if (ec) return std::unexpected(ServicesError::io("moving into place", staging, ec.value()));
    return moved;
}

}  // namespace fennox::services
