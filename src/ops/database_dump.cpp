#include "ops/database_dump.hpp"

#include <fcntl.h>
#include <fmt/format.h>

#include <string>
#include <string_view>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/fd.hpp"
#include "platform/unique_file.hpp"
#include "services/db_client.hpp"
#include "services/run_to_exit.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;
using services::ServicesError;

namespace {

// What every dump tool of both engines writes as its last line (followed by a date unless dates are
// switched off).
constexpr std::string_view kCompletionLine = "-- Dump completed";
// Enough of the file's end to hold the completion line and the blank lines around it.
constexpr std::size_t kTailBytes = 4096;

// Newer MariaDB dump tools begin a dump with a client command that puts the client into a sandbox
// (no shell or file commands from the dump). Clients of older releases, and MySQL's, stop at it
// ("Unknown command '\-'"), so a move to an older server could never restore. The dump is one
// this system has just taken of the site's own database, read by a client running as the same
// user that runs the site's PHP: the sandbox guards nothing here, and the line is left out.
constexpr std::string_view kSandboxLine = "/*M!999999\\- enable the sandbox mode */";
constexpr std::size_t kHeadBytes = 256;

std::uint64_t sandbox_line_length(std::string_view head) {
    if (!head.starts_with(kSandboxLine)) return 0;
    const auto end = head.find('\n');
    return end == std::string_view::npos ? 0 : end + 1;
}

// "." + the dump's file name + "." : the start of its temporary names, hidden in listings.
std::string temp_prefix(const fs::path& dump_file) { return "." + dump_file.filename().string() + "."; }

void remove_stale_temps(const fs::path& dump_file) {
    std::error_code ec;
    const std::string prefix = temp_prefix(dump_file);
    for (fs::directory_iterator it(dump_file.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) fs::remove(it->path(), ec);
    }
}

// The last line of the text that holds more than white space.
std::string_view last_line(std::string_view text) {
    std::size_t end = text.find_last_not_of(" \t\r\n");
    if (end == std::string_view::npos) return {};
    text = text.substr(0, end + 1);
    std::size_t start = text.find_last_of('\n');
    return start == std::string_view::npos ? text : text.substr(start + 1);
}

// Removes the temporary file unless it was moved into place.
struct TempFile {
    fs::path path;
    ~TempFile() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove(path, ec);
    }
};

}  // namespace

std::expected<void, ServicesError> dump_site_database(const services::SiteRuntimeEnv& env,
                                                      const services::SiteRuntimePlan& plan, const fs::path& dump_file) {
    const fs::path dir = dump_file.parent_path();
    if (int err = platform::make_dir_tree(dir, 0700); err != 0) {
        return std::unexpected(ServicesError::io("creating", dir, err));
    }
    remove_stale_temps(dump_file);
    auto created = platform::create_unique_file(dir, temp_prefix(dump_file), 0600);
    if (!created) return std::unexpected(ServicesError::io("creating a dump file in", dir, created.error()));
    TempFile temp{created->path};
    created->fd.reset();

    // The dump tools take no connection time-out of their own (the client does, for the restore).
    platform::SpawnOptions command = services::db_tool_command(env, plan, plan.db_dump);
    for (const char* arg : {"--user=root", "--add-drop-table", "--single-transaction", "--databases"}) {
        command.args.emplace_back(arg);
    }
    command.args.push_back(env.db_name);
    command.out = platform::Stdio::append_to(temp.path, 0600);
    command.err = platform::Stdio::pipe();
    auto run = services::run_to_exit(command);
    if (!run) return std::unexpected(ServicesError::other("database dump: " + run.error().message()));
    if (!run->status.success()) {
        std::string said = services::output_text(run->err);
        if (said.empty()) said = run->status.describe();
        return std::unexpected(ServicesError::other(fmt::format("dumping {} failed: {}", env.db_name, said)));
    }
    std::error_code ec;
    const auto size = fs::file_size(temp.path, ec);
    if (ec || size == 0) {
        return std::unexpected(ServicesError::other(fmt::format("dumping {} produced nothing", env.db_name)));
    }
    auto tail = platform::read_file_tail(temp.path, kTailBytes);
    if (!tail) return std::unexpected(ServicesError::io("reading", temp.path, tail.error()));
    if (!last_line(*tail).starts_with(kCompletionLine)) {
        return std::unexpected(ServicesError::other(fmt::format(
            "dumping {} did not finish: the dump lacks the completion line of {}", env.db_name,
            plan.db_dump.filename().string())));
    }
    if (int err = platform::sync_file(temp.path); err != 0) {
        return std::unexpected(ServicesError::io("flushing", temp.path, err));
    }
    fs::rename(temp.path, dump_file, ec);
    if (ec) return std::unexpected(ServicesError::io("renaming", temp.path, ec.value()));
    temp.path.clear();
    if (int err = platform::sync_dir(dir); err != 0) return std::unexpected(ServicesError::io("flushing", dir, err));
    return {};
}

std::expected<void, ServicesError> restore_site_database(const services::SiteRuntimeEnv& env,
                                                         const services::SiteRuntimePlan& plan,
                                                         const fs::path& dump_file) {
    // Read here first, so a missing or unreadable dump is a file error rather than the client's.
    auto head = platform::read_file_head(dump_file, kHeadBytes);
    if (!head) return std::unexpected(ServicesError::io("opening", dump_file, head.error()));
    platform::SpawnOptions command = services::db_tool_command(env, plan, plan.db_client);
    command.args.push_back(fmt::format("--connect-timeout={}", services::kDbConnectTimeout.count()));
    command.args.emplace_back("--user=root");
    command.in = platform::Stdio::read_from(dump_file, sandbox_line_length(*head));
    command.out = platform::Stdio::null();
    command.err = platform::Stdio::pipe();
    auto run = services::run_to_exit(command);
    if (!run) return std::unexpected(ServicesError::other("database restore: " + run.error().message()));
    if (!run->status.success()) {
        std::string said = services::output_text(run->err);
        if (said.empty()) said = run->status.describe();
        return std::unexpected(ServicesError::other(fmt::format("restoring {} failed: {}", env.db_name, said)));
    }
    return {};
}

}  // namespace fennox::ops
