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

// The arguments of the initialisation tool that initialises `data_dir`.
// MariaDB: --defaults-file (the site's my.cnf, so no host configuration is read), --datadir,
// --auth-root-authentication-method=normal (root may log in over 127.0.0.1 without password),
// --skip-test-db, --basedir when the install keeps its SQL files in its own share folder, and
// --user=root when running as root. MySQL: --defaults-file, --basedir, --datadir,
// --initialize-insecure, and --user=root when running as root.
std::vector<std::string> db_init_args(const SiteRuntimeEnv& env, const SiteRuntimePlan& plan,
                                      const std::filesystem::path& data_dir, bool as_root);

// "db.broken-20260102T030405Z" for that moment (UTC).
std::string broken_db_name(std::chrono::system_clock::time_point when);

// When db_needs_init: moves an unusable db folder aside (an empty one is simply replaced), runs the
// initialisation tool and puts the result in place. Returns the path the old folder was moved to,
// if any. Errors: Io for folder operations, Other "database init: {}" when the tool cannot run,
// Other "initialising the {engine} data directory failed: {stdout}{stderr}" when it fails.
std::expected<std::optional<std::filesystem::path>, ServicesError> ensure_db_initialised(const SiteRuntimeEnv& env,
                                                                                        const SiteRuntimePlan& plan);

}  // namespace fennox::services
