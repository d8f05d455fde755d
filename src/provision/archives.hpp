#pragma once
// WordPress core archives: the cache folder shared with WP-CLI's own core download cache, the
// version "latest" resolves to, the lookup and download of an archive, and unpacking one into a site.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "app/paths.hpp"
#include "app/progress.hpp"
#include "provision/provision_error.hpp"
#include "runtime/runtime_error.hpp"

namespace fennox::provision {

// Used when no version list can be had.
inline constexpr std::string_view fallback_wp_version = "6.8.2";

// WP-CLI's cache folder joined with "core": WP_CLI_CACHE_DIR when set (and UTF-8), else
// $HOME/.wp-cli/cache, else ./.wp-cli/cache. Reads the environment only.
std::filesystem::path wordpress_cache_dir();

// "wordpress-{version}-en_US.{extension}", the name WP-CLI caches core archives under.
std::string wordpress_archive_name(std::string_view version, std::string_view extension);

// The version's tar.gz archive in `folder` when it exists there, else its zip archive, else none.
// Any kind of entry counts as existing.
std::optional<std::filesystem::path> cached_wordpress_archive(const std::filesystem::path& folder,
                                                              std::string_view version);

// The version to use for a requested text: trimmed; empty or "latest" become the newest version of
// the list cached in the cache folder (at most a day old), or fallback_wp_version without one.
// Any other text comes back trimmed. Never fails.
std::string resolve_wp_version(const Paths& paths, std::string_view requested);

// The path of the version's archive in the cache folder, in this order: a cached tar.gz, a cached
// zip, a downloaded tar.gz, a downloaded zip (from the WordPress downloads endpoint, which
// FENNOX_MIRROR moves). A cached archive that does not read through, or whose
// wp-includes/version.php names another release, is removed and the next source tried, so a broken
// cache is fetched again once. A download lands under a temporary name and takes its final name only
// when complete, readable and of the version asked for. Progress: "Downloading" with "WordPress {version}",
// then "Downloaded" done.
// Errors: Validation when the version is not a version text; "WordPress {version} is not offered at
// its download source: {url} answered 404, {url} answered 404 — `fennox versions wp` lists the
// versions that are" when the source has neither archive (404 or 410 for each, no cached one tried);
// else "WordPress {} could not be downloaded ({})" with every attempt's reason joined by "; ";
// Internal when the folder cannot be created.
std::expected<std::filesystem::path, AppError> fetch_wordpress(const ProgressHub& hub, std::string_view version);
std::expected<std::filesystem::path, AppError> fetch_wordpress(const ProgressHub& hub, std::string_view version,
                                                               const std::filesystem::path& cache_dir);

// One download with "Downloading" progress under `label` (DownloadProgress): the body goes to a
// temporary name beside `dest` and takes its name only when complete.
std::expected<void, runtime::RuntimeError> download_blocking(const ProgressHub& hub, std::string label,
                                                             std::string_view url, const std::filesystem::path& dest);

// Unpacks a core archive (".zip" by its name, else tar.gz) into `dest` without its top folder
// "wordpress/". Files of `dest` the archive does not hold stay. Errors: Io when `dest` cannot be
// created; Other "unpack {archive}: {reason}".
std::expected<void, ProvisionError> unpack_wordpress(const std::filesystem::path& archive,
                                                     const std::filesystem::path& dest);

// Unpacks only the default themes of a core archive: the contents of its "wordpress/wp-content/themes/"
// into `dest` (created); nothing else of the archive is written. Errors as unpack_wordpress.
std::expected<void, ProvisionError> unpack_wordpress_themes(const std::filesystem::path& archive,
                                                            const std::filesystem::path& dest);

}  // namespace fennox::provision
