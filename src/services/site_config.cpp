#include "services/site_config.hpp"

#include <fmt/format.h>
#include <string_view>
#include <system_error>

#include "app/names.hpp"
#include "platform/atomic_file.hpp"
#include "platform/dir_below.hpp"
#include "platform/os_error.hpp"
#include "platform/private_dir.hpp"
#include "services/httpd_conf.hpp"
#include "services/my_cnf.hpp"
#include "services/nginx_conf.hpp"
#include "services/php_ini.hpp"
#include "services/router_php.hpp"
#include "services/site_paths.hpp"

namespace fennox::services {

namespace fs = std::filesystem;

namespace {

std::expected<void, ServicesError> refuse(std::string_view what, const names::Check& check) {
    if (check) return {};
    return std::unexpected(ServicesError::other(fmt::format("{}: {}", what, check.error())));
}

std::expected<void, ServicesError> check_path(std::string_view what, const fs::path& path) {
    return refuse(what, names::check_config_path(forward_slashes(path)));
}

std::optional<fs::path> php_folder_of(const SiteRuntimePlan& plan) {
    fs::path folder = plan.php.parent_path();
    if (folder.empty()) return std::nullopt;
    return folder;
}

std::expected<void, ServicesError> make_dir(const fs::path& dir) {
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (ec) return std::unexpected(ServicesError::io("creating", dir, ec.value()));
    return {};
}

// One of fennox's own folders in the site folder: a real folder, whatever stood in its place (a
// link is removed, never followed), so neither fennox nor a server writes through it.
std::expected<platform::UniqueFd, ServicesError> make_own_dir(const fs::path& site, const fs::path& relative) {
    auto dir = platform::make_dir_below(site, relative);
    if (!dir) return std::unexpected(ServicesError::io("creating", site / relative, dir.error()));
    return std::move(*dir);
}

// A folder only the site's owner may enter, whatever the umask.
std::expected<void, ServicesError> make_private_dir(const fs::path& site, const fs::path& relative) {
    auto dir = platform::make_private_dir_below(site, relative);
    if (!dir) return std::unexpected(ServicesError::io("creating", site / relative, dir.error()));
    return {};
}

// A new file beside the old one, renamed over it: a link standing in the file's place is replaced
// itself, never written through (it may lead to a file of the user's), and a full disk leaves the
// old file whole. The folders between the site folder and the file are entered without following a
// link. Not flushed to disk: every start writes these files again before any server reads them.
std::expected<void, ServicesError> write_file(const fs::path& site, const fs::path& relative, std::string_view text) {
    if (int err = platform::write_file_atomic_below(site, relative, text, 0644, platform::ReplaceMode::Replace,
                                                 platform::Flush::Skip)) {
        return std::unexpected(ServicesError::io("writing", site / relative, err));
    }
    return {};
}

// The folder of a database socket that lies outside the site folder must be ours alone.
std::expected<void, ServicesError> make_socket_dir(const SiteRuntimeEnv& env) {
    const fs::path dir = db_socket_path(env).parent_path();
    if (dir == env.site_dir / "run") return {};
    auto status = platform::ensure_private_dir(dir);
    std::string why;
    switch (status.result) {
        case platform::PrivateDirResult::Ready: return {};
        case platform::PrivateDirResult::NotAFolder: why = "something other than a folder stands there"; break;
        case platform::PrivateDirResult::ForeignOwner: why = "it belongs to another user"; break;
        case platform::PrivateDirResult::Failed: why = platform::os_error_text(status.errnum); break;
    }
    return std::unexpected(ServicesError::other(fmt::format(
        "site {}: cannot keep the database socket in {}: {} (a site folder of at most 88 bytes keeps it inside)",
        env.name, dir.string(), why)));
}

}  // namespace

std::expected<void, ServicesError> check_site_inputs(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan) {
    std::expected<void, ServicesError> ok;
    if (!(ok = refuse("site", names::check_site_name(env.name)))) return ok;
    if (!(ok = refuse("site " + env.name, names::check_recorded_domain(env.domain)))) return ok;
    if (!(ok = refuse("PHP version", names::check_version(env.php_version)))) return ok;
    if (!(ok = refuse("database version", names::check_version(env.db_version)))) return ok;
    if (!(ok = refuse("site " + env.name, names::check_db_name(env.db_name)))) return ok;
    if (!(ok = check_path("site folder", env.site_dir))) return ok;
    if (!(ok = check_path("database socket", db_socket_path(env)))) return ok;
    if (env.php_extension_dir && !(ok = check_path("PHP extension folder", *env.php_extension_dir))) return ok;
    if (auto folder = php_folder_of(plan); folder && !(ok = check_path("PHP folder", *folder))) return ok;
    if (plan.mailpit && !(ok = check_path("Mailpit", *plan.mailpit))) return ok;
    // The web server's configuration and the PHP service must speak the same protocol.
    if (env.fastcgi != plan.php_cgi.has_value()) {
        return std::unexpected(ServicesError::other(fmt::format(
            "site {}: the FastCGI setting does not match the PHP runtime ({})", env.name,
            plan.php_cgi ? "it has php-cgi" : "it has no php-cgi")));
    }
    if (plan.apache) {
        if (!(ok = check_path("Apache server root", plan.apache->root))) return ok;
        if (!(ok = check_path("Apache modules", plan.apache->modules))) return ok;
        if (!(ok = check_path("Apache mime.types", plan.apache->mime_types))) return ok;
    }
    return ok;
}

std::expected<void, ServicesError> write_site_config(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan) {
    if (auto ok = check_site_inputs(env, plan); !ok) return ok;

    const fs::path& site = env.site_dir;
    if (auto ok = make_dir(site); !ok) return ok;
    // The app folder is WordPress's, the user's to arrange; the others are fennox's own.
    if (auto ok = make_dir(site / "app"); !ok) return ok;
    for (const char* sub : {"conf/nginx", "conf/php", "conf/mariadb", "logs", "temp", "run"}) {
        if (auto ok = make_own_dir(site, sub); !ok) return std::unexpected(ok.error());
    }
    if (auto ok = make_socket_dir(env); !ok) return ok;
    // my.cnf names it; the server refuses to start when it is missing.
    if (auto ok = make_private_dir(site, db_files_dir(site).lexically_relative(site)); !ok) return ok;
    if (auto ok = write_file(site, "conf/nginx/site.conf", render_nginx_conf(env)); !ok) return ok;
    if (plan.apache) {
        if (auto ok = make_own_dir(site, "conf/apache"); !ok) return std::unexpected(ok.error());
        if (auto ok = write_file(site, "conf/apache/httpd.conf", render_httpd_conf(env, *plan.apache)); !ok) {
            return ok;
        }
    }
    if (auto ok = write_file(site, "conf/php/php.ini", render_php_ini(env, php_folder_of(plan), plan.mailpit)); !ok) {
        return ok;
    }
    if (auto ok = write_file(site, "conf/php/xdebug.ini", render_xdebug_ini()); !ok) return ok;
    if (auto ok = write_file(site, my_cnf_path(site).lexically_relative(site), render_my_cnf(env)); !ok) return ok;
    // The app folder is the user's to arrange (it may even be a link of theirs): router.php is replaced
    // in it, never written through a link in its own place.
    const fs::path router = site / "app" / "router.php";
    const std::string script = render_router_php(env.https);
    if (int err = platform::write_file_atomic(router, script, 0644, platform::ReplaceMode::Replace)) {
        return std::unexpected(ServicesError::io("writing", router, err));
    }
    return {};
}

}  // namespace fennox::services
