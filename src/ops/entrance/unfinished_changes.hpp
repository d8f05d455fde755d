#pragma once
// The changes of a site that record themselves in its folder while they run, and the end of each
// that a killed or interrupted command left: the entrance (site_entrance.hpp) calls this, nothing
// else does.
#include <expected>
#include <filesystem>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// The files and folders by which changes of a site record themselves in its folder while they run:
// the journal of an import, a database switch, a domain move, a WordPress switch, an HTTPS change,
// an export and a start, stop or delete, and the folder a WordPress switch copies the old core into.
std::vector<std::filesystem::path> change_journals(const std::filesystem::path& site_dir);

// Whether the site folder records an unfinished change: one of change_journals is there (the copy
// of a WordPress core that a switch killed while it copied left behind among them).
bool records_unfinished_change(const std::filesystem::path& site_dir);

// Ends each unfinished change the folder records, in the order in which one may rest on another:
// start, stop or delete (recover_lifecycle_change), import, database switch (recover_db_switch),
// domain move (recover_domain_move), WordPress switch (recover_wordpress_switch), HTTPS change
// (recover_https_change), export (recover_export); the record is read again after each, and a
// finished delete, after which there is none, ends it. Returns what was done, one text each,
// logged as warnings. The first failure ends it, and its journal stays for the next command.
std::expected<std::vector<std::string>, AppError> put_right_unfinished(AppContext& ctx, const Site& site,
                                                                       const std::filesystem::path& site_dir);

// Internal "{site} has no data directory, but {folder} holds its data set aside by a database
// switch; rename it to db to use it" when "db" holds no initialised data folder while one that a
// switch set aside exists: nothing may start a fresh server over it.
std::expected<void, AppError> check_data_not_set_aside(const Site& site, const std::filesystem::path& site_dir);

}  // namespace fennox::ops
