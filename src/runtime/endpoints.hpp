#pragma once
// Every host the program downloads from, in one place.
//
// Each endpoint has a name and a base URL. The environment can move them:
//   FENNOX_MIRROR=<base URL>            every endpoint becomes {mirror}/{endpoint name}{path}
//   FENNOX_ENDPOINT_<NAME>=<base URL>   one endpoint (NAME upper-cased, '-' as '_'), e.g.
//                                       FENNOX_ENDPOINT_DEBIAN_ARCHIVE=http://host.example
// FENNOX_MIRROR wins over the per-endpoint settings. The two Debian-style package archives have no
// built-in host: set one of the two variables to a package archive that keeps superseded releases.
#include <expected>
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

// Where the endpoints point for one run: the mirror and the per-endpoint overrides.
struct EndpointSettings {
    std::optional<std::string> mirror;
    std::map<Endpoint, std::string> bases;

    // Reads FENNOX_MIRROR and every FENNOX_ENDPOINT_<NAME>; empty values count as unset.
    static EndpointSettings from_environment();
};

// The base URL of an endpoint without a trailing "/", or none when it has neither a built-in host
// nor a setting.
std::optional<std::string> endpoint_base(Endpoint endpoint, const EndpointSettings& settings);

// The URL of `path` (which begins with "/") on the endpoint. With a mirror:
// {mirror}/{endpoint name}{path}. Fails with Other when the endpoint has no host.
std::expected<std::string, RuntimeError> endpoint_url(Endpoint endpoint, std::string_view path,
                                                      const EndpointSettings& settings);
// The same with the settings of this process's environment.
std::expected<std::string, RuntimeError> endpoint_url(Endpoint endpoint, std::string_view path);

}  // namespace fennox::runtime::endpoints
