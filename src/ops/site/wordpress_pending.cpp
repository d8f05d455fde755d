/*
 * Uses an empty file in the site folder as a flag that outlives the process, so an interrupted
 * create can still be recognised later. Setting, clearing and testing the flag share one path
 * function. The two readers share marked() and one text, and differ in that one returns an error
 * and the other an optional message.
 */
#include "ops/site/wordpress_pending.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>

#include "ops/site/site_state.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/os_error.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

fs::path wordpress_pending_path(const fs::path& site_dir) { return site_dir / "wordpress-not-installed"; }

std::expected<void, AppError> mark_wordpress_pending(const fs::path& site_dir) {
    const fs::path mark = wordpress_pending_path(site_dir);
    // Each step runs only if the ones before it gave 0, so `err` holds the first failure and the
    // message reports that one.
    int err = platform::make_dir_tree(site_dir, 0755);
    if (err == 0) {
        // Its name says it all; empty, it adds nothing to what the folder's size says.
        err = platform::write_file_atomic(mark, "", 0644, platform::ReplaceMode::Replace);
    }
    // A new name in a folder is durable only once the folder itself is flushed. Without this a
    // power cut could lose the mark, and the half-made site would look complete.
    if (err == 0) err = platform::sync_dir(site_dir);
    if (err != 0) {
        return std::unexpected(
            AppError::internal(fmt::format("could not write {}: {}", mark.string(), platform::os_error_text(err))));
    }
    return {};
}

std::expected<void, AppError> clear_wordpress_pending(const fs::path& site_dir) {
    const fs::path mark = wordpress_pending_path(site_dir);
    // A mark that is already gone counts as success, so clearing twice does no harm.
    if (::remove(mark.c_str()) != 0 && errno != ENOENT) {
        return std::unexpected(
            AppError::internal(fmt::format("could not remove {}: {}", mark.string(), platform::os_error_text(errno))));
    }
    return {};
}

std::string wordpress_pending_text(std::string_view name) {
    return fmt::format("{0} has no WordPress installed: its create did not finish. Run `fennox delete {0}`, then "
                       "create it again",
                       name);
}

namespace {

// Anything under the mark's name counts, a link included.
bool marked(const fs::path& site_dir) {
    // The error code keeps this from throwing. symlink_status does not follow links, so a dangling
    // one counts too. A status that cannot be read for some reason other than absence, such as a
    // denied permission, also counts as marked.
    std::error_code ec;
    return fs::symlink_status(wordpress_pending_path(site_dir), ec).type() != fs::file_type::not_found;
}

}  // namespace

std::expected<void, AppError> check_wordpress_installed(std::string_view name, const fs::path& site_dir) {
    if (!marked(site_dir)) return {};
    return std::unexpected(AppError::provision(wordpress_pending_text(name)));
}

std::optional<std::string> unfinished_create_text(const AppContext& ctx, const Site& site) {
    auto site_dir = site_folder(ctx, site);
    // The order matters: the folder may be read only after the check that there is one.
    if (!site_dir || !marked(*site_dir)) return std::nullopt;
    return wordpress_pending_text(site.name);
}

}  // namespace fennox::ops
