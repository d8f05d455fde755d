/*
 * Turns a stored site record into the values provisioning runs with. Both builders parse the
 * fields they need for paths first and return at the first one that fails, so a folder path is
 * built only from a parsed name or version. The remaining fields, such as domain and database
 * name, are copied as stored.
 */
#include "provision/site_inputs.hpp"

#include <fmt/format.h>

#include "provision/archives.hpp"
#include "runtime/debbundle.hpp"
#include "services/engines.hpp"
#include "store/site_ports.hpp"

namespace fennox::provision {

namespace {

// Names the site by its id, since the name may be the very field that failed to parse.
ProvisionError bad_record(const Site& site, const std::string& reason) {
    return ProvisionError::other(fmt::format("site {} has an invalid record: {}", site.id, reason));
}

}  // namespace

std::expected<ProvisionEnv, ProvisionError> provision_env(const Paths& paths, const Site& site,
                                                          const std::filesystem::path& wp_cli,
                                                          std::string_view wp_version,
                                                          const std::filesystem::path& wordpress_cache) {
    auto name = names::SiteName::parse(site.name);
    if (!name) return std::unexpected(bad_record(site, name.error()));
    auto php_version = names::Version::parse(site.php_version);
    if (!php_version) return std::unexpected(bad_record(site, php_version.error()));
    auto db_version = names::Version::parse(site.db_version);
    if (!db_version) return std::unexpected(bad_record(site, db_version.error()));

    const auto layout = runtime::debbundle::php_layout(paths.php_dir(*php_version), site.php_version);
    // Every engine that is_mysql() does not accept is taken for MariaDB.
    const auto db_dir = services::is_mysql(site.db_engine) ? paths.mysql_dir(*db_version) : paths.mariadb_dir(*db_version);
    ProvisionEnv env;
    env.php = layout.exe;
    env.wp_cli = wp_cli;
    env.downloads_dir = paths.downloads_dir();
    env.path_dir = db_dir / "bin";
    env.library_path = layout.library_path;
    // The extension folder tells the two PHP layouts apart. Setting php_ini has two effects in the
    // runner: "-c" is passed and PHP_INI_SCAN_DIR is emptied. The path is only composed here, not
    // checked for existence.
    if (layout.extension_dir) env.php_ini = paths.site_conf_dir(*name) / "php" / "php.ini";
    // with_php() accepts only an rvalue, hence the move; env must not be used after it. The
    // archive stays empty when none is found in the cache.
    return std::move(env).with_php(site.php_version, cached_wordpress_archive(wordpress_cache, wp_version));
}

std::expected<WpInstallParams, ProvisionError> wordpress_install_params(const Paths& paths, const Site& site,
                                                                        std::string_view version,
                                                                        std::string_view db_account) {
    auto name = names::SiteName::parse(site.name);
    if (!name) return std::unexpected(bad_record(site, name.error()));
    WpInstallParams params;
    params.site_name = site.name;
    params.url = fmt::format("{}://{}", site.https ? "https" : "http", site.domain);
    params.root = paths.site_app_dir(*name);
    params.version = std::string(version);
    params.db_name = site.db_name;
    params.db_user = std::string(db_account);
    params.db_password = std::string(db_account);
    params.db_host = site_db_host(site);
    return params;
}

std::string site_db_host(const Site& site) {
    // The database port is derived, not read from the record: it lies db_port_offset above the
    // HTTP port, so a change of either moves it.
    return fmt::format("127.0.0.1:{}", static_cast<unsigned>(site.http_port) + db_port_offset);
}

}  // namespace fennox::provision
