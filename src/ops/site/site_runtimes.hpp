#pragma once
// Runtimes of a site: installed into the runtime cache with visible progress, and tested before a
// start.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "runtime/kinds.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// The version of WP-CLI every operation installs before it runs WP-CLI.
inline constexpr std::string_view wp_cli_version = "2.12.0";

using runtime::runtime_label;

// Makes the runtime present in the runtime cache and returns the path of its executable (or file).
// Downloads report "Downloading" with the label; when anything was fetched, "Downloaded" follows
// (done), also when the install then fails. Errors: Runtime with the runtime manager's text; for a
// version the download source does not have (it answered 404 or 410), "{label} is not offered at
// its download source: {url} answered {status}", followed for PHP, MariaDB and MySQL by
// " — `fennox versions {php|mariadb|mysql}` lists the versions that are".
std::expected<std::filesystem::path, AppError> install_runtime_with_progress(const AppContext& ctx,
                                                                            runtime::RuntimeKind kind,
                                                                            std::string_view version);

// Everything a site needs to start, in order: PHP installed and run with "--version", the
// database engine installed and its server run with "--version", the configured nginx installed
// (for Apache sites too), and Apache for an Apache site. The first failure ends it.
std::expected<void, AppError> ensure_site_runtimes(const AppContext& ctx, const Site& site);

}  // namespace fennox::ops
