#pragma once
// A site database saved to a file and read back from one, with the site's own dump tool and client.
// Used before changes to a site that cannot be undone otherwise (a WordPress database migration).
#include <expected>
#include <filesystem>
#include <string_view>

#include "services/services_error.hpp"
#include "services/site_runtime.hpp"

namespace fennox::services {

// The line the dump tools write last; a dump without it was cut short.
inline constexpr std::string_view dump_completed_line = "-- Dump completed";

// Dumps the site's database (as root, one consistent snapshot, with routines, triggers and events,
// "--databases" and "--add-drop-database", so the file restores on its own) into `dest`. The tool
// writes into a new private (0600) file beside `dest` whose name begins with "." and the name of
// `dest` and ".partial-"; only a dump that exited 0 and ends with the completion line is flushed to
// disk and renamed to `dest`. On any failure the partial file is removed and `dest` is untouched.
// Errors: Io (files), Other "database dump failed: {}" with the tool's output.
std::expected<void, ServicesError> dump_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                 const std::filesystem::path& dest);

// Feeds a dump file to the site's database client as root. Errors: Other "database restore failed:
// {}" with the client's output, or the start error.
std::expected<void, ServicesError> restore_database(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                                    const std::filesystem::path& dump);

// Whether a file name is one that dump_database gives its partial files (a dump cut short by a
// kill leaves one behind; whoever owns the folder may remove it).
bool is_partial_dump_name(std::string_view file_name);

}  // namespace fennox::services
