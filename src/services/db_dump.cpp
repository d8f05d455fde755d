#include "services/db_dump.hpp"

#include <fmt/format.h>

#include "platform/atomic_file.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "platform/unique_file.hpp"
#include "services/db_client.hpp"
#include "services/run_to_exit.hpp"

namespace fennox::services {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialMark = ".partial-";

// The tool's own words when it failed, else how it ended.
std::string failure_text(const RunOutput& run) {
    std::string said = output_text(run.out);
    if (auto err = output_text(run.err); !err.empty()) said += said.empty() ? err : " " + err;
    return said.empty() ? run.status.describe() : said;
}

}  // namespace

bool is_partial_dump_name(std::string_view file_name) {
    return file_name.starts_with('.') && file_name.find(kPartialMark) != std::string_view::npos;
}

std::expected<void, ServicesError> dump_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                 const fs::path& dest) {
    const fs::path dir = dest.parent_path();
    auto partial = platform::create_unique_file(dir, "." + dest.filename().string() + std::string(kPartialMark), 0600);
    if (!partial) return std::unexpected(ServicesError::io("creating a file in", dir, partial.error()));
    partial->fd.reset();
    const fs::path temp = partial->path;
    auto fail = [&](ServicesError error) -> std::expected<void, ServicesError> {
        std::error_code ec;
        fs::remove(temp, ec);
        return std::unexpected(std::move(error));
    };

    SpawnOptions command = db_tool_command(env, plan, plan.db_dump);
    command.args.insert(command.args.end(), {"--user=root", "--single-transaction", "--routines", "--triggers",
                                             "--events", "--add-drop-database", "--databases", env.db_name});
    command.out = platform::Stdio::append_to(temp, 0600);
    command.err = platform::Stdio::pipe();
    command.end_with_parent = true;
    auto run = run_to_exit(command);
    if (!run) return fail(ServicesError::other("database dump failed: " + run.error().message()));
    if (!run->status.success()) return fail(ServicesError::other("database dump failed: " + failure_text(*run)));

    auto tail = platform::read_file_tail(temp, 512);
    if (!tail) return fail(ServicesError::io("reading", temp, tail.error()));
    if (tail->find(dump_completed_line) == std::string::npos) {
        return fail(ServicesError::other(fmt::format("database dump failed: the dump of {} ends without \"{}\"",
                                                     env.db_name, dump_completed_line)));
    }
    if (int err = platform::sync_file(temp); err != 0) return fail(ServicesError::io("flushing", temp, err));
    std::error_code ec;
    fs::rename(temp, dest, ec);
    if (ec) return fail(ServicesError::io("renaming", temp, ec.value()));
    if (int err = platform::sync_dir(dir); err != 0) return std::unexpected(ServicesError::io("flushing", dir, err));
    return {};
}

std::expected<void, ServicesError> restore_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                    const fs::path& dump) {
    SpawnOptions command = db_tool_command(env, plan, plan.db_client);
    command.args.push_back("--user=root");
    command.in = platform::Stdio::read_from(dump);
    command.out = platform::Stdio::pipe();
    command.err = platform::Stdio::pipe();
    command.end_with_parent = true;
    auto run = run_to_exit(command);
    if (!run) return std::unexpected(ServicesError::other("database restore failed: " + run.error().message()));
    if (!run->status.success()) {
        return std::unexpected(ServicesError::other("database restore failed: " + failure_text(*run)));
    }
    return {};
}

}  // namespace fennox::services
