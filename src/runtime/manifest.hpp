#pragma once
// The built-in descriptions of runtimes assembled from Debian packages, and their reader.
//
// Every package is pinned by the SHA-256 of its file. A package is a JSON object:
//   {"endpoint": "debian-archive", "path": "/debian/pool/main/p/php7.4/php7.4-cli_..._amd64.deb",
//    "sha256": "<64 hex digits>"}
// `endpoint` names a download endpoint (runtime/endpoints.hpp), `path` begins with "/" and ends with a
// file name of letters, digits and ".+-_~%" that ends in ".deb".
//
// PHP manifest (data/php-debs.json):
//   {"generated": "...", "note": "...",
//    "versions": {"7.4.33": {"exe": "usr/bin/php7.4", "min_glibc": "2.31",
//                            "debs": [<package>, ...], "cgi": "usr/bin/php7.4-cgi",
//                            "release": "Debian 11", "suite": "bullseye"}, ...}}
// Apache manifest (data/apache-debs.json):
//   {"generated": "...", "note": "...", "version": "2.4.18", "exe": "usr/sbin/apache2",
//    "modules": "usr/lib/apache2/modules", "mime_types": "etc/mime.types", "debs": [<package>, ...],
//    "release": "Debian 11", "suite": "bullseye"}
// `release` and `suite` (optional, both or neither) name the distribution release the packages were
// taken from and its suite in the archive, so that a missing archive can be asked for by name.
// MySQL extra libraries (data/mysql-extras.json):
//   {"note": "...", "packages": [<package>, ...]}
//
// Reading rules: keys in any order, unknown keys skipped, a missing required key fails with
// "missing field `{}`", a key twice in one record fails with "duplicate field `{}`" (a version twice
// in "versions": the later wins), optional keys may be null, only white space after the document.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/endpoints.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::runtime::debbundle {

struct DebPackage {
    endpoints::Endpoint endpoint = endpoints::Endpoint::DebianArchive;
    std::string path;    // begins with "/"
    std::string sha256;  // 64 hexadecimal digits

    // The package's URL on its endpoint (moved by FENNOX_MIRROR and the endpoint settings).
    std::expected<std::string, RuntimeError> url() const;
    // The text after the path's last "/", such as "php7.4-cli_7.4.33-1+deb11u5_amd64.deb".
    std::string file_name() const;

    friend bool operator==(const DebPackage&, const DebPackage&) = default;
};

// The distribution release a bundle's packages come from.
struct PackageRelease {
    std::string name;   // "Debian 11", "Ubuntu 18.04"
    std::string suite;  // "bullseye", "bionic"

    friend bool operator==(const PackageRelease&, const PackageRelease&) = default;
};

struct DebBundle {
    std::string exe;                       // PHP command-line executable inside the root
    std::optional<std::string> min_glibc;  // lowest host glibc, "2.31"
    std::optional<std::string> cgi;        // php-cgi inside the root
    std::vector<DebPackage> debs;          // unpacked in this order into one root
    std::optional<PackageRelease> release;

    friend bool operator==(const DebBundle&, const DebBundle&) = default;
};

// Full PHP version -> bundle, keys in ascending byte order.
struct Manifest {
    std::map<std::string, DebBundle> versions;
};

struct ApacheBundle {
    std::string version;
    std::string exe;
    std::string modules;
    std::string mime_types;
    std::vector<DebPackage> debs;
    std::optional<PackageRelease> release;
};

// Readers of the three texts; errors are Other "php deb manifest: {}", "apache deb manifest: {}" and
// "mysql extras list: {}".
std::expected<Manifest, RuntimeError> parse_php_manifest(std::string_view json);
std::expected<ApacheBundle, RuntimeError> parse_apache_manifest(std::string_view json);
std::expected<std::vector<DebPackage>, RuntimeError> parse_extras_list(std::string_view json);

// The built-in PHP manifest, parsed afresh at every call.
std::expected<Manifest, RuntimeError> deb_manifest();

}  // namespace fennox::runtime::debbundle

namespace fennox::runtime {

// The built-in Apache manifest, parsed afresh at every call.
std::expected<debbundle::ApacheBundle, RuntimeError> apache_manifest();

// The built-in list of the extra library packages a MySQL install needs on Linux.
std::expected<std::vector<debbundle::DebPackage>, RuntimeError> mysql_extras();

}  // namespace fennox::runtime
