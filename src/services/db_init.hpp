#pragma once
// The database data folder site_dir/db: initialised when it has no mysql folder. The tool runs
// into a fresh staging folder that takes the place of db only once the tool succeeded, so an
// interrupted or failed initialisation never leaves a half-made data folder behind. A db folder
// that holds anything but no mysql folder is kept under a new name, never deleted.
#include <chrono>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "services/services_error.hpp"
#include "services/site_runtime.hpp"

namespace fennox::services {

// The arguments of the initialisation tool that initialises `data_dir`; the first is always
// --defaults-file with the site's my.cnf, so no option file of the user or the system is read.
// MariaDB: --defaults-file, --datadir, --auth-root-authentication-method=normal (root may log in
// over 127.0.0.1 without password), --skip-test-db, --force (no host name lookup: the site's
// server speaks only to 127.0.0.1 with name resolution off, and a machine without /etc/hosts
// cannot look up even "localhost"), --basedir when the install keeps its SQL files in its own share
// folder, and --user=root when running as root. MySQL: --defaults-file, --basedir, --datadir,
// --initialize-insecure (which looks up no host name), and --user=root when running as root.
std::vector<std::string> db_init_args(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                      const std::filesystem::path& data_dir, bool as_root);

// "db.broken-20260102T030405Z" for that moment (UTC).
std::string broken_db_name(std::chrono::system_clock::time_point when);

// How long the initialisation tool may run before it is ended. Far above what it needs; it only
// keeps a tool that hangs from holding the command for ever.
inline constexpr std::chrono::milliseconds kDbInitTimeLimit = std::chrono::minutes(5);

// When db_needs_init: moves an unusable db folder aside (an empty one is simply replaced), runs the
// initialisation tool (ended, with everything it started, after `time_limit`) and puts the result
// in place. Returns the path the old folder was moved to, if any. Errors: Io for folder operations,
// Other "database init: {}" when the tool cannot run, Other "initialising the {engine} data
// directory failed: {stdout}{stderr}" when it fails, and the same start with "{tool} did not finish
// within {limit}" when it was ended.
std::expected<std::optional<std::filesystem::path>, ServicesError> ensure_db_initialised(
    const SiteRuntimeEnv& env, const SiteRuntimePlan& plan, std::chrono::milliseconds time_limit = kDbInitTimeLimit);

}  // namespace fennox::services
