#pragma once
// Where a site's services keep their files, and how paths become text in arguments and configs.
#include <filesystem>
#include <string>
#include <string_view>

#include "services/site_runtime.hpp"

namespace fennox::services {

// The path's text with every "\" replaced by "/" (bytes that are not valid UTF-8 are kept as they
// are). No other change: no trailing slash, no quoting, no normalisation.
std::string forward_slashes(const std::filesystem::path& path);

// site_dir/run/{stem}.pid
std::filesystem::path service_pid_path(const std::filesystem::path& site_dir, std::string_view stem);

// Where database sockets go whose site folder is too deep for one: "fennox-{uid}" (our effective
// user id) in the system temporary folder, a folder only we may enter (write_site_config makes it),
// so no other user can take or block a socket's name there.
std::filesystem::path db_socket_fallback_dir();

// site_dir/run/db.sock, or "fennox-{name}-{db_port}.sock" in db_socket_fallback_dir() when the
// first path would be longer than 100 bytes (Unix socket paths have a small fixed limit).
std::filesystem::path db_socket_path(const SiteRuntimeEnv& env);

// site_dir/db
std::filesystem::path db_data_dir(const SiteRuntimeEnv& env);

// site_dir/run/db-files: the one folder where the database server may read or write files of its
// own accord (LOAD DATA INFILE, SELECT ... INTO OUTFILE/DUMPFILE). Anyone who can reach the server
// on 127.0.0.1 could otherwise drop PHP code into the site's app folder, which runs as its owner.
std::filesystem::path db_files_dir(const std::filesystem::path& site_dir);

// site_dir/conf/mariadb/my.cnf (also for MySQL).
std::filesystem::path my_cnf_path(const std::filesystem::path& site_dir);

// Whether anything stands at the path: its own metadata (links not followed) can be read.
bool entry_exists(const std::filesystem::path& path);

// True when site_dir/db/mysql does not exist (no such entry, or db is not a folder). A mysql entry
// that cannot be looked at for another reason (permissions, I/O) does not count as missing.
bool db_needs_init(const SiteRuntimeEnv& env);

}  // namespace fennox::services
