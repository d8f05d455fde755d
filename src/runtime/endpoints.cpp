/*
 * Resolves a download endpoint and a path to a URL. One table ties each endpoint to its name and
 * its built-in base; the list of endpoints, the names and the variable names all derive from it.
 * Settings are gathered first, from the environment and the machine's package sources, then
 * endpoint_base picks one base by precedence and endpoint_url joins the path to it. Bases are kept
 * without a trailing slash, so that the join puts exactly one "/" between base and a path with at
 * most one leading slash.
 */
#include "runtime/endpoints.hpp"

#include <array>
#include <cstdlib>
#include <fmt/format.h>

#include "runtime/apt_sources.hpp"

namespace fennox::runtime::endpoints {

namespace {

struct EndpointInfo {
    Endpoint endpoint;
    std::string_view name;
    std::string_view base;  // empty: no built-in host
};

// The only place that names download hosts. The Debian-style package archives are left to settings
// and to the machine's own package sources.
constexpr std::array<EndpointInfo, 14> table = {{
    {Endpoint::StaticPhp, "static-php", "https://dl.static-php.dev"},
    {Endpoint::PhpWindows, "php-windows", "https://windows.php.net"},
    {Endpoint::MariaDbArchive, "mariadb-archive", "https://archive.mariadb.org"},
    {Endpoint::MySqlArchive, "mysql-archive", "https://cdn.mysql.com"},
    {Endpoint::MySqlDownloads, "mysql-downloads", "https://downloads.mysql.com"},
    {Endpoint::NginxDownloads, "nginx-downloads", "https://nginx.org"},
    {Endpoint::NginxStatic, "nginx-static", "https://s3.jirutka.cz"},
    {Endpoint::WpCliBuilds, "wp-cli-builds", "https://raw.githubusercontent.com"},
    {Endpoint::MailpitReleases, "mailpit-releases", "https://github.com"},
    {Endpoint::AdminerReleases, "adminer-releases", "https://github.com"},
    {Endpoint::DebianArchive, "debian-archive", ""},
    {Endpoint::UbuntuArchive, "ubuntu-archive", ""},
    {Endpoint::WordPressDownloads, "wordpress-downloads", "https://wordpress.org"},
    {Endpoint::WordPressApi, "wordpress-api", "https://api.wordpress.org"},
}};

// Built from the table at compile time, so a reordered row also reorders all_endpoints(). The span
// handed out there stays valid for the whole run.
constexpr std::array<Endpoint, table.size()> all = [] {
    std::array<Endpoint, table.size()> out{};
    for (std::size_t i = 0; i < table.size(); ++i) out[i] = table[i].endpoint;
    return out;
}();

const EndpointInfo& info(Endpoint endpoint) {
    for (const auto& row : table) {
        if (row.endpoint == endpoint) return row;
    }
    // Reached only for a value without a row. Each enumerator needs its own row, or it would take
    // the name and host of the first one.
    return table[0];
}

// Removes every trailing slash, not just one: "base//" becomes "base", and "/" becomes empty.
std::string trim_slashes(std::string_view base) {
    while (!base.empty() && base.back() == '/') base.remove_suffix(1);
    return std::string(base);
}

std::optional<std::string> env_value(const std::string& name) {
    const char* value = std::getenv(name.c_str());
    // A variable set to nothing counts as unset, so `FENNOX_MIRROR=` leaves the other settings in
    // force.
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::span<const Endpoint> all_endpoints() { return all; }

std::string_view endpoint_name(Endpoint endpoint) { return info(endpoint).name; }

std::optional<Endpoint> endpoint_from_name(std::string_view name) {
    for (const auto& row : table) {
        if (row.name == name) return row.endpoint;
    }
    return std::nullopt;
}

// Letters are shifted by plain ASCII arithmetic, independent of the locale: 'd' (100) becomes 100
// - 97 + 65 = 68, 'D'. Other characters, apart from '-', pass unchanged.
std::string endpoint_variable(Endpoint endpoint) {
    std::string out = "FENNOX_ENDPOINT_";
    for (char c : endpoint_name(endpoint)) {
        out.push_back(c == '-' ? '_' : static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    }
    return out;
}

std::map<Endpoint, std::string> package_source_bases(const std::filesystem::path& root) {
    const auto sources = apt::read_sources(root);
    std::map<Endpoint, std::string> out;
    for (auto [endpoint, archive] : {std::pair{Endpoint::DebianArchive, "debian"}, std::pair{Endpoint::UbuntuArchive, "ubuntu"}}) {
        if (auto base = apt::archive_base(sources, archive)) out[endpoint] = trim_slashes(*base);
    }
    return out;
}

// The variables are read anew on each call, while the package sources stay as the first call found
// them.
EndpointSettings EndpointSettings::from_environment() {
    EndpointSettings settings;
    if (auto mirror = env_value(mirror_variable)) settings.mirror = trim_slashes(*mirror);
    for (Endpoint endpoint : all) {
        if (auto base = env_value(endpoint_variable(endpoint))) settings.bases[endpoint] = trim_slashes(*base);
    }
    // The source lists do not change while one command runs.
    static const std::map<Endpoint, std::string> machine_sources = package_source_bases("/");
    settings.package_sources = machine_sources;
    return settings;
}

// The first hit wins. Package sources come last and so matter only for rows with an empty built-in
// base. Mirror and override are trimmed again because a caller may fill the settings by hand;
// package source bases are returned as they are and must come in already trimmed.
std::optional<std::string> endpoint_base(Endpoint endpoint, const EndpointSettings& settings) {
    if (settings.mirror) return fmt::format("{}/{}", trim_slashes(*settings.mirror), endpoint_name(endpoint));
    if (auto it = settings.bases.find(endpoint); it != settings.bases.end()) return trim_slashes(it->second);
    if (!info(endpoint).base.empty()) return std::string(info(endpoint).base);
    if (auto it = settings.package_sources.find(endpoint); it != settings.package_sources.end()) return it->second;
    return std::nullopt;
}

std::expected<std::string, RuntimeError> endpoint_url(Endpoint endpoint, std::string_view path,
                                                      const EndpointSettings& settings) {
    auto base = endpoint_base(endpoint, settings);
    if (!base) {
        return std::unexpected(RuntimeError::other(fmt::format(
            "no host is configured for the download endpoint {}: set {} (or {}) to its base URL",
            endpoint_name(endpoint), endpoint_variable(endpoint), mirror_variable)));
    }
    // An empty path gives the base plus "/", and "x" is joined as "/x"; a path that already begins
    // with "/" is appended unchanged.
    if (path.empty() || path.front() != '/') return fmt::format("{}/{}", *base, path);
    return fmt::format("{}{}", *base, path);
}

std::expected<std::string, RuntimeError> endpoint_url(Endpoint endpoint, std::string_view path) {
    return endpoint_url(endpoint, path, EndpointSettings::from_environment());
}

}  // namespace fennox::runtime::endpoints
