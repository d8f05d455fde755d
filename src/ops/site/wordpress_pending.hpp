#pragma once
// A site whose create ended before WordPress was installed keeps its record (delete removes it),
// but serves nothing a user wants: a PHP error page, or WordPress's own installer. The create marks
// the site folder before it begins and clears the mark once WordPress is installed, so a start can
// tell such a site from one that merely stopped.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// site_dir/wordpress-not-installed
std::filesystem::path wordpress_pending_path(const std::filesystem::path& site_dir);

// Creates the site folder as needed and the mark in it, flushed. Error: Internal "could not write
// {path}: {os error}".
std::expected<void, AppError> mark_wordpress_pending(const std::filesystem::path& site_dir);

// Removes the mark (a missing one is fine). Error: Internal "could not remove {path}: {os error}".
std::expected<void, AppError> clear_wordpress_pending(const std::filesystem::path& site_dir);

// The text that tells the user how to finish such a site: "{name} has no WordPress installed: its
// create did not finish. Run `fennox delete {name}`, then create it again".
std::string wordpress_pending_text(std::string_view name);

// Provision with wordpress_pending_text when the site folder holds the mark.
std::expected<void, AppError> check_wordpress_installed(std::string_view name, const std::filesystem::path& site_dir);

// wordpress_pending_text for a stored site whose folder holds the mark; none otherwise (also for a
// record whose name names no folder of ours).
std::optional<std::string> unfinished_create_text(const AppContext& ctx, const Site& site);

}  // namespace fennox::ops
