#pragma once
// A site database carried out of and into its running server as a logical dump: the database
// switch dumps with the old server and restores into the new one, and the domain change keeps a
// dump of the content it is about to rewrite.
#include <expected>
#include <filesystem>

#include "services/services_error.hpp"
#include "services/site_runtime.hpp"

namespace fennox::ops {

// Dumps the site's database with the plan's dump tool from the running server ("--user=root",
// "--add-drop-table", "--single-transaction", "--databases" and the database name after the
// connection arguments). The output goes to a new file beside `dump_file` (private from the start)
// and takes the place of `dump_file` only when the tool exited with status 0, wrote something, and
// ended its output with its completion line ("-- Dump completed"), and the file is on disk; so an
// interrupted dump, a full disk or a killed tool never leaves a partial file under the final name
// or replaces an older complete dump. Temporary files left by an earlier interrupted dump of the
// same name are removed first. The folders above `dump_file` are made when missing.
// Errors (the database switch's texts): Io for folder and file errors; Other "database dump: {}"
// when the tool cannot start, "dumping {db} failed: {stderr}" for another exit, "dumping {db}
// produced nothing" for an empty output, and "dumping {db} did not finish: the dump lacks the
// completion line of {tool}" for an output that stops early.
std::expected<void, services::ServicesError> dump_site_database(const services::SiteRuntimeEnv& env,
                                                                const services::SiteRuntimePlan& plan,
                                                                const std::filesystem::path& dump_file);

// Feeds `dump_file` to the plan's database client ("--user=root" after the connection arguments)
// of the running server. Errors: Io when the file cannot be opened; Other "database restore: {}"
// when the client cannot start, "restoring {db} failed: {stderr}" for any other exit.
std::expected<void, services::ServicesError> restore_site_database(const services::SiteRuntimeEnv& env,
                                                                   const services::SiteRuntimePlan& plan,
                                                                   const std::filesystem::path& dump_file);

}  // namespace fennox::ops
