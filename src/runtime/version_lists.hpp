#pragma once
// The versions that upstream offers for PHP, MySQL, MariaDB and WordPress, newest first, each kept
// in a cache file of the caller's cache folder and asked from upstream at most once per
// time-to-live while upstream answers:
//
//   "php-versions-{platform}.json", "mysql-versions.json", "mariadb-versions.json",
//   "wordpress-versions.json"
//
// A cache younger than the time-to-live (a time ahead of the clock counts as age 0) that holds at
// least one version answers without the network. Otherwise upstream is asked; when that fails or
// lists nothing, a cache that holds a version still answers, however old. Every version taken from
// upstream or a cache file passes the project's version rule first.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "runtime/kinds.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::runtime::versions {

using VersionList = std::vector<std::string>;

// PHP builds for the platform. On linux-x64 the versions of the Debian package bundles that run on
// this host are merged in; on the mac platforms the list is empty unless a fresh cache says more.
std::expected<VersionList, RuntimeError> list_php_versions(Platform platform, const std::filesystem::path& cache_dir,
                                                           std::chrono::seconds ttl);

// MySQL: up to 5.7.44 on windows-x86, 8.0 and newer elsewhere.
std::expected<VersionList, RuntimeError> list_mysql_versions(Platform platform, const std::filesystem::path& cache_dir,
                                                             std::chrono::seconds ttl);

// MariaDB: up to 10.1.48 on windows-x86, 10.4 and newer elsewhere; on linux-x64 only what the
// host's C library runs.
std::expected<VersionList, RuntimeError> list_mariadb_versions(Platform platform,
                                                               const std::filesystem::path& cache_dir,
                                                               std::chrono::seconds ttl);

// WordPress core versions through "wordpress-versions.json" in `cache_dir`.
std::expected<VersionList, RuntimeError> wordpress_versions(const std::filesystem::path& cache_dir,
                                                            std::chrono::seconds ttl);
// The same through the given cache file.
std::expected<VersionList, RuntimeError> cached_wordpress_versions(const std::filesystem::path& cache_file,
                                                                   std::chrono::seconds ttl);
// The newest WordPress version, or none when the list fails or is empty.
std::optional<std::string> latest_wordpress_version(const std::filesystem::path& cache_dir, std::chrono::seconds ttl);

// On linux-x64: adds the Debian-bundle PHP versions that run on this host and sorts newest first.
// Elsewhere: nothing.
void merge_bundle_php_versions(Platform platform, VersionList& list);

// "php-versions-{platform text}.json"
std::string php_cache_file_name(Platform platform);

inline constexpr const char* mysql_cache_file_name = "mysql-versions.json";
inline constexpr const char* mariadb_cache_file_name = "mariadb-versions.json";
inline constexpr const char* wordpress_cache_file_name = "wordpress-versions.json";

}  // namespace fennox::runtime::versions
