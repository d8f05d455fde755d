#pragma once
// Every host the program downloads from, in one place.
//
// Each endpoint has a name and a base URL. The environment can move them:
//   FENNOX_MIRROR=<base URL>            every endpoint becomes {mirror}/{endpoint name}{path}
//   FENNOX_ENDPOINT_<NAME>=<base URL>   one endpoint (NAME upper-cased, '-' as '_'), e.g.
//                                       FENNOX_ENDPOINT_DEBIAN_ARCHIVE=http://host.example
// FENNOX_MIRROR wins over the per-endpoint settings. The two Debian-style package archives have no
// built-in host: without either variable, debian-archive and ubuntu-archive are the Debian and the
// Ubuntu archive that this machine's package sources name (see runtime/apt_sources.hpp), if any.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "runtime/runtime_error.hpp"

namespace fennox::runtime::endpoints {

enum class Endpoint {
    StaticPhp,           // static PHP command-line builds
    PhpWindows,          // the PHP project's archive of Windows release zips
    MariaDbArchive,      // the MariaDB release archive
    MySqlArchive,        // the MySQL community archive download host (archive files)
    MySqlDownloads,      // the MySQL download server (community archives page)
    NginxDownloads,      // the nginx project's download area
    NginxStatic,         // single-file static nginx builds for Linux
    WpCliBuilds,         // raw files of the WP-CLI builds repository
    MailpitReleases,     // Mailpit release downloads
    AdminerReleases,     // Adminer release downloads
    DebianArchive,       // Debian package archive of old releases (no built-in host)
    UbuntuArchive,       // Ubuntu package archive (no built-in host)
    WordPressDownloads,  // WordPress core archives
    WordPressApi,        // the WordPress API (stable-version index)
};

// Every endpoint, in declaration order.
std::span<const Endpoint> all_endpoints();

// "static-php", "php-windows", "mariadb-archive", "mysql-archive", "mysql-downloads", "nginx-downloads",
// "nginx-static",
// "wp-cli-builds", "mailpit-releases", "adminer-releases", "debian-archive", "ubuntu-archive",
// "wordpress-downloads", "wordpress-api".
std::string_view endpoint_name(Endpoint endpoint);
std::optional<Endpoint> endpoint_from_name(std::string_view name);

// The environment variable that moves one endpoint: "FENNOX_ENDPOINT_DEBIAN_ARCHIVE", ...
std::string endpoint_variable(Endpoint endpoint);

inline constexpr const char* mirror_variable = "FENNOX_MIRROR";

// Where the endpoints point for one run: the mirror, the per-endpoint overrides and the package
// archives of the machine's package sources.
struct EndpointSettings {
    std::optional<std::string> mirror;
    std::map<Endpoint, std::string> bases;
    std::map<Endpoint, std::string> package_sources;

    // Reads FENNOX_MIRROR and every FENNOX_ENDPOINT_<NAME> (empty values count as unset), and the
    // package archives of /etc/apt (read once per process).
    static EndpointSettings from_environment();
};

// debian-archive and ubuntu-archive as the source lists below `root` name them (see
// runtime/apt_sources.hpp); the endpoints they name no archive for are left out.
std::map<Endpoint, std::string> package_source_bases(const std::filesystem::path& root);

// The base URL of an endpoint without a trailing "/": the mirror's, the endpoint's setting, the
// built-in host or the package source, in this order; none when there is none of them.
std::optional<std::string> endpoint_base(Endpoint endpoint, const EndpointSettings& settings);

// The URL of `path` (which begins with "/") on the endpoint. With a mirror:
// {mirror}/{endpoint name}{path}. Fails with Other when the endpoint has no host.
std::expected<std::string, RuntimeError> endpoint_url(Endpoint endpoint, std::string_view path,
                                                      const EndpointSettings& settings);
// The same with the settings of this process's environment.
std::expected<std::string, RuntimeError> endpoint_url(Endpoint endpoint, std::string_view path);

}  // namespace fennox::runtime::endpoints
