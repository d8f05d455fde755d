#pragma once
// Line edits of an existing wp-config.php: whole lines found by their define prefix are replaced,
// and the file is written back with LF line ends. A file that cannot be read (missing, unreadable,
// not UTF-8) is left alone without error; only a failed write is an error (AppError Internal).
#include <expected>
#include <filesystem>
#include <string_view>

#include "app/app_error.hpp"

namespace fennox::provision {

// Replaces every line that begins, after leading white space, with "define('DB_HOST'" or
// "define( 'DB_HOST'" by "define('DB_HOST', '{host}');". The file is written back even when no line
// matched (it then only loses its CRs and gains a final LF).
std::expected<void, AppError> set_db_host(const std::filesystem::path& wp_config, std::string_view host);

// Replaces the lines that begin, after leading white space, with "define('WP_HOME'" or
// "define('WP_SITEURL'" by the define of `url`. When no line matched the file is left untouched and
// the result is false (WP-CLI's config create writes no such lines); otherwise true.
std::expected<bool, AppError> set_site_url_defines(const std::filesystem::path& wp_config, std::string_view url);

}  // namespace fennox::provision
