#include "ops/tools/adminer.hpp"

#include <fmt/format.h>

#include "app/names.hpp"
#include "ops/app_context.hpp"
#include "ops/entrance/site_entry.hpp"
#include "ops/site/service_inputs.hpp"
#include "ops/site/site_runtimes.hpp"
#include "ops/site_view.hpp"
#include "ops/tools/adminer_entry.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dirs.hpp"
#include "platform/fd.hpp"
#include "platform/os_error.hpp"
#include "provision/site_inputs.hpp"

namespace fennox::ops {

namespace fs = std::filesystem;

namespace {

AppError io_error(const fs::path& path, int errnum) {
    return AppError::internal(fmt::format("{}: {}", path.string(), platform::os_error_text(errnum)));
}

// Replaces the file at once: a request in between sees the old file or the new one.
std::expected<void, AppError> write_replacing(const fs::path& path, std::string_view content, unsigned mode) {
    if (int err = platform::write_file_atomic(path, content, mode, platform::ReplaceMode::Replace); err != 0) {
        return std::unexpected(io_error(path, err));
    }
    return {};
}

// Writes the site's entry file as the site is now: its database server, account and name.
std::expected<void, AppError> write_entry(AppContext& ctx, const Site& site, const fs::path& app) {
    auto env = site_runtime_env(ctx, site);
    if (!env) return std::unexpected(env.error());
    const std::string server = provision::site_db_host(site);
    // The entry file holds the database password: only the site's own PHP, running as this user, reads it.
    return write_replacing(app / adminer_entry_file,
                           render_adminer_autologin(server, *env, ctx.config.adminer_login_key), 0600);
}

// A copy of the engine in the document root, where earlier versions put it, would still be served as
// an Adminer of its own: a login form that reaches any database with any account.
std::expected<void, AppError> remove_engine_from_document_root(const fs::path& app) {
    std::error_code ec;
    fs::remove(app / adminer_engine_file, ec);
    if (ec) return std::unexpected(io_error(app / adminer_engine_file, ec.value()));
    return {};
}

}  // namespace

std::expected<std::string, AppError> install_adminer(AppContext& ctx, const SiteEntry& entry) {
    const Site* site = &entry.site();
    auto engine = install_runtime_with_progress(ctx, runtime::RuntimeKind::Adminer, adminer_version);
    if (!engine) return std::unexpected(engine.error());
    auto name = names::SiteName::parse(site->name);
    if (!name) return std::unexpected(AppError::internal(name.error()));
    const fs::path site_dir = ctx.paths.site_dir(*name);
    const fs::path app = ctx.paths.site_app_dir(*name);
    if (int err = platform::make_dir_tree(app, 0755); err != 0) return std::unexpected(io_error(app, err));

    auto engine_text = platform::read_file(*engine);
    if (!engine_text) return std::unexpected(io_error(*engine, engine_text.error()));
    if (auto copied = write_replacing(site_dir / adminer_engine_file, *engine_text, 0644); !copied) {
        return std::unexpected(copied.error());
    }
    if (auto removed = remove_engine_from_document_root(app); !removed) return std::unexpected(removed.error());
    if (auto written = write_entry(ctx, *site, app); !written) return std::unexpected(written.error());
    return fmt::format("{}/{}", site_url(*site), adminer_entry_file);
}

std::expected<void, AppError> rewrite_adminer_entry(AppContext& ctx, const Site& site) {
    auto name = names::SiteName::parse(site.name);
    if (!name) return std::unexpected(AppError::internal(name.error()));
    const fs::path app = ctx.paths.site_app_dir(*name);
    const fs::path entry = app / adminer_entry_file;
    // Whatever the entry is, or whether there is one, the engine is not served from the document root.
    if (auto removed = remove_engine_from_document_root(app); !removed) return std::unexpected(removed.error());
    std::error_code ec;
    if (fs::symlink_status(entry, ec).type() != fs::file_type::regular) return {};
    auto head = platform::read_file_head(entry, 4096);
    if (!head) return std::unexpected(io_error(entry, head.error()));
    // A file of the site's own under that name is the site's business.
    if (!is_adminer_entry(*head)) return {};
    if (fs::symlink_status(ctx.paths.site_dir(*name) / adminer_engine_file, ec).type() == fs::file_type::regular) {
        auto written = write_entry(ctx, site, app);
        if (written) return {};
        // An entry that signs in to another site's database must not stay.
        fs::remove(entry, ec);
        return std::unexpected(AppError::internal(
            ec ? fmt::format("{}; adminer.php still signs in to the database it was written for", written.error().text())
               : fmt::format("{}; adminer.php was removed, `fennox adminer {}` writes it again",
                             written.error().text(), site.name)));
    }
    // Without the engine beside the document root (a site of an earlier version kept it inside) the
    // entry has nothing to run: it goes too, and `fennox adminer` writes both.
    fs::remove(entry, ec);
    if (ec) return std::unexpected(io_error(entry, ec.value()));
    return {};
}

}  // namespace fennox::ops
