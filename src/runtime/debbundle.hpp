#pragma once
// PHP and Apache assembled from Debian packages on Linux: which bundle serves a version, which
// bundles run on this host, and where things are inside an installed root.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "runtime/deb_unpack.hpp"
#include "runtime/glibc.hpp"
#include "runtime/kinds.hpp"
#include "runtime/manifest.hpp"

namespace fennox::runtime::debbundle {

// A copy of the bundle of exactly this version in the built-in manifest, or none.
std::optional<DebBundle> deb_bundle_for(std::string_view version);
std::optional<DebBundle> deb_bundle_for(const Manifest& manifest, std::string_view version);

// Whether a bundle runs on a host glibc; no `min_glibc` or an unknown host: true.
bool deb_bundle_runs_on_host(const DebBundle& bundle, std::optional<GlibcVersion> host);

// The bundle versions that run on the host, newest first.
std::vector<std::string> deb_php_versions();
std::vector<std::string> deb_php_versions(const Manifest& manifest, std::optional<GlibcVersion> host);

// The newest runnable bundle version that begins with the request (trailing dots removed) and ".".
std::optional<std::string> match_deb_php_version(std::string_view request);
std::optional<std::string> match_deb_php_version(const Manifest& manifest, std::optional<GlibcVersion> host,
                                                 std::string_view request);

struct PhpLayout {
    std::filesystem::path exe;
    std::optional<std::filesystem::path> cgi;            // bundles of versions below 5.4 only
    std::optional<std::string> library_path;             // bundles only, folders joined with ":"
    std::optional<std::filesystem::path> extension_dir;  // bundles only
};

// Where the PHP of `root` is. Builds paths only (apart from looking for the extension folder).
PhpLayout php_layout(const std::filesystem::path& root, std::string_view version, Platform platform = host_platform);
PhpLayout php_layout(const Manifest& manifest, const std::filesystem::path& root, std::string_view version,
                     Platform platform);

// The dated extension folder (8 or more digits) below usr/lib/php or usr/lib/php5, or none.
std::optional<std::filesystem::path> find_extension_dir(const std::filesystem::path& root);

// root/usr/lib/x86_64-linux-gnu, root/lib/x86_64-linux-gnu, root/usr/lib, root/lib.
std::vector<std::filesystem::path> deb_library_dirs(const std::filesystem::path& root);

}  // namespace fennox::runtime::debbundle

namespace fennox::runtime {

struct ApacheLayout {
    std::filesystem::path exe;
    std::filesystem::path modules;
    std::filesystem::path mime_types;
    std::filesystem::path server_root;
    std::string library_path;
};

// root/lib, root/lib/private and the four package library folders, joined with ":".
std::string runtime_library_path(const std::filesystem::path& root);

// The Apache version offered on the platform (linux-x64 only), or none.
std::optional<std::string> apache_bundle_version(Platform platform);

// Where the Apache of `root` is, from the built-in manifest.
std::expected<ApacheLayout, RuntimeError> apache_layout(const std::filesystem::path& root);
ApacheLayout apache_layout(const debbundle::ApacheBundle& manifest, const std::filesystem::path& root);

// Records in a MySQL install folder that its extra libraries are there.
inline constexpr std::string_view extras_marker_name = ".extras";

// Downloads, checks and unpacks the MySQL extra library packages into `root` once; ".extras" in
// `root` records that they are there. `staging` holds the package files meanwhile. Callers hold the
// MySQL install lock.
std::expected<void, RuntimeError> ensure_extras(const std::filesystem::path& root, const std::filesystem::path& staging);
std::expected<void, RuntimeError> ensure_extras(const std::filesystem::path& root, const std::filesystem::path& staging,
                                                const std::vector<debbundle::DebPackage>& packages);

}  // namespace fennox::runtime
