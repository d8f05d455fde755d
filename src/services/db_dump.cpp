#include "services/db_dump.hpp"

#include <fmt/format.h>

#include <string>
#include <system_error>

#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/fd.hpp"
#include "platform/unique_file.hpp"
#include "services/db_client.hpp"
#include "services/run_to_exit.hpp"

namespace fennox::services {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPartialMark = ".partial-";
// Enough of the file's end to hold the completion line and the blank lines around it.
constexpr std::size_t kTailBytes = 4096;

// Newer MariaDB dump tools begin a dump with a client command that puts the client into a sandbox
// (no shell or file commands from the dump). Clients of older releases, and MySQL's, stop at it
// ("Unknown command '\-'"), so a move to an older server could never restore. The dump is one
// this system has taken of the site's own database, read by a client running as the same user
// that runs the site's PHP: the sandbox guards nothing here, and the line is left out.
constexpr std::string_view kSandboxLine = "/*M!999999\\- enable the sandbox mode */";
constexpr std::size_t kHeadBytes = 256;

std::uint64_t sandbox_line_length(std::string_view head) {
    if (!head.starts_with(kSandboxLine)) return 0;
    const auto end = head.find('\n');
    return end == std::string_view::npos ? 0 : end + 1;
}

// "." + the dump's file name + "." : the start of the names of its partial files, hidden in
// listings. Older releases named them without the partial mark; those go too.
std::string partial_prefix(const fs::path& dest) { return "." + dest.filename().string() + "."; }

void remove_stale_partials(const fs::path& dest) {
    std::error_code ec;
    const std::string prefix = partial_prefix(dest);
    for (fs::directory_iterator it(dest.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
        if (it->path().filename().string().starts_with(prefix)) {
            std::error_code ignored;
            fs::remove(it->path(), ignored);
        }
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

// The tool's own words when it failed, else how it ended.
std::string failure_text(const RunOutput& run) {
    std::string said = output_text(run.err);
    return said.empty() ? run.status.describe() : said;
}

// Removes the partial file unless it was moved into place.
struct PartialFile {
    fs::path path;
    ~PartialFile() {
        if (path.empty()) return;
        std::error_code ec;
        fs::remove(path, ec);
    }
};

}  // namespace

bool is_partial_dump_name(std::string_view file_name) {
    return file_name.starts_with('.') && file_name.find(kPartialMark) != std::string_view::npos;
}

std::expected<void, ServicesError> dump_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                 const fs::path& dest) {
    const fs::path dir = dest.parent_path();
    if (int err = platform::make_dir_tree(dir, 0700); err != 0) {
        return std::unexpected(ServicesError::io("creating", dir, err));
    }
    remove_stale_partials(dest);
    auto created = platform::create_unique_file(dir, partial_prefix(dest) + std::string(kPartialMark.substr(1)), 0600);
    if (!created) return std::unexpected(ServicesError::io("creating a dump file in", dir, created.error()));
    PartialFile partial{created->path};
    created->fd.reset();

    // The dump tools take no connection time-out of their own (the client does, for the restore).
    SpawnOptions command = db_tool_command(env, plan, plan.db_dump);
    command.args.insert(command.args.end(),
                        {"--user=root", "--single-transaction", "--routines", "--triggers", "--events",
                         "--add-drop-table", "--add-drop-database", "--databases", env.db_name});
    command.out = platform::Stdio::append_to(partial.path, 0600);
    command.err = platform::Stdio::pipe();
    auto run = run_to_exit(command);
    if (!run) return std::unexpected(ServicesError::other("database dump: " + run.error().message()));
    if (!run->status.success()) {
        return std::unexpected(
            ServicesError::other(fmt::format("dumping {} failed: {}", env.db_name, failure_text(*run))));
    }
    std::error_code ec;
    const auto size = fs::file_size(partial.path, ec);
    if (ec || size == 0) {
        return std::unexpected(ServicesError::other(fmt::format("dumping {} produced nothing", env.db_name)));
    }
    auto tail = platform::read_file_tail(partial.path, kTailBytes);
    if (!tail) return std::unexpected(ServicesError::io("reading", partial.path, tail.error()));
    if (!last_line(*tail).starts_with(dump_completed_line)) {
        return std::unexpected(ServicesError::other(
            fmt::format("dumping {} did not finish: the dump lacks the completion line of {}", env.db_name,
                        plan.db_dump.filename().string())));
    }
    if (int err = platform::sync_file(partial.path); err != 0) {
        return std::unexpected(ServicesError::io("flushing", partial.path, err));
    }
    fs::rename(partial.path, dest, ec);
    if (ec) return std::unexpected(ServicesError::io("renaming", partial.path, ec.value()));
    partial.path.clear();
    if (int err = platform::sync_dir(dir); err != 0) return std::unexpected(ServicesError::io("flushing", dir, err));
    return {};
}

std::expected<void, ServicesError> restore_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                    const fs::path& dump) {
    // Read here first, so a missing or unreadable dump is a file error rather than the client's.
    auto head = platform::read_file_head(dump, kHeadBytes);
    if (!head) return std::unexpected(ServicesError::io("opening", dump, head.error()));
    SpawnOptions command = db_tool_command(env, plan, plan.db_client);
    command.args.push_back(fmt::format("--connect-timeout={}", kDbConnectTimeout.count()));
    command.args.emplace_back("--user=root");
    command.in = platform::Stdio::read_from(dump, sandbox_line_length(*head));
    command.out = platform::Stdio::null();
    command.err = platform::Stdio::pipe();
    auto run = run_to_exit(command);
    if (!run) return std::unexpected(ServicesError::other("database restore: " + run.error().message()));
    if (!run->status.success()) {
        return std::unexpected(
            ServicesError::other(fmt::format("restoring {} failed: {}", env.db_name, failure_text(*run))));
    }
    return {};
}

}  // namespace fennox::services
