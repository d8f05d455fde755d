#pragma once
// A site database carried out of and into its running server as a logical dump, with the site's own
// dump tool and client. The WordPress switch keeps one before a migration it cannot otherwise undo,
// the database engine switch dumps with the old server and restores into the new one, and the
// domain change keeps one of the content it is about to rewrite.
#include <expected>
#include <filesystem>
#include <string_view>

#include "services/services_error.hpp"
#include "services/site_runtime.hpp"

namespace fennox::services {

// The line the dump tools of both engines write last (followed by a date unless dates are switched
// off); a dump without it was cut short.
inline constexpr std::string_view dump_completed_line = "-- Dump completed";

// Dumps the site's database with the plan's dump tool from the running server: after the connection
// arguments "--user=root", "--single-transaction" (one consistent snapshot), "--routines",
// "--triggers", "--events", "--add-drop-table", "--add-drop-database" and "--databases" with the
// database name, so the file restores on its own into an empty server as into the same one.
// The folders above `dest` are made (0700) when missing, and partial files an earlier interrupted
// dump of the same name left beside it are removed. The tool writes into a new private (0600) file
// beside `dest` whose name begins with "." and the name of `dest` and ".partial-"; it takes the
// place of `dest` only when the tool exited 0, wrote something and ended with the completion line,
// and the file is flushed to disk. On any failure the partial file is removed and `dest` (an older
// complete dump, say) is untouched.
// Errors: Io for folder and file errors; Other "database dump: {}" when the tool cannot start,
// "dumping {db} failed: {stderr or exit}" for another exit, "dumping {db} produced nothing" for an
// empty output, "dumping {db} did not finish: the dump lacks the completion line of {tool}" for an
// output that stops early.
std::expected<void, ServicesError> dump_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                 const std::filesystem::path& dest);

// Feeds a dump file to the plan's database client of the running server as root (with a connection
// time-out). The sandbox command newer MariaDB dump tools put first is left out: older clients and
// MySQL's refuse it. Errors: Io when the file cannot be read; Other "database restore: {}" when the
// client cannot start, "restoring {db} failed: {stderr or exit}" for any other exit.
std::expected<void, ServicesError> restore_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                    const std::filesystem::path& dump);

// Whether a file name is one that dump_database gives its partial files (a dump cut short by a
// kill leaves one behind; whoever owns the folder may remove it).
bool is_partial_dump_name(std::string_view file_name);

}  // namespace fennox::services
