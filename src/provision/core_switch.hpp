#pragma once
// Moving an installed WordPress to another core version in place: the core files replaced and the
// database migrated (through WP-CLI, or on PHP older than 5.6 by unpacking the archive and running a
// generated upgrade script), the default themes of the new version added, automatic updates kept off.
#include <expected>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "provision/provision_env.hpp"
#include "provision/provision_error.hpp"

namespace fennox::provision {

inline constexpr std::string_view upgrade_script_name = "fennox-upgrade.php";

// The seven lines of fennox-upgrade.php: loads WordPress from its own folder in install mode, runs
// wp_upgrade() and prints "upgraded".
std::string render_upgrade_script();

// Whether the upgrade script's output reports success: its last non-empty line, trimmed, is
// "upgraded" (a notice that merely mentions the word earlier does not count).
bool upgrade_script_succeeded(std::string_view output);

// What a switch is about to change next: the core files only, or from here on the database too.
enum class CoreSwitchStage { Files, Database };

// Told before each stage begins, so a caller can record how far a switch got; an error from it ends
// the switch before the stage starts.
using CoreSwitchObserver = std::function<std::expected<void, ProvisionError>(CoreSwitchStage)>;

// The switch to `params.version`. With an empty PHP version or PHP 5.6 and newer: WP-CLI "core
// update --version=V --force" (a failure is WpCli step Download), "core update-db" (CoreInstall), the
// default themes refreshed when the environment has the archive of V, and automatic updates turned
// off. On older PHP: run_upgrade_script only. Outputs in errors are masked. Nothing is undone on
// failure: the caller keeps what it needs to put the site back.
std::expected<void, ProvisionError> switch_core_version(const ProvisionEnv& env, const WpInstallParams& params);
std::expected<void, ProvisionError> switch_core_version(const ProvisionEnv& env, const WpInstallParams& params,
                                                        const CoreSwitchObserver& before_stage);

// What a switch does once the new core files are in place, on its own, for a switch whose command
// ended after that point: the database migrated for the core on disk and, on PHP 5.6 and newer, the
// default themes refreshed and automatic updates turned off, as switch_core_version does (WP-CLI
// "core update-db", refresh_default_themes, disable_auto_updates); on older PHP fennox-upgrade.php
// run as run_upgrade_script runs it, without unpacking the archive again. Each step may run again:
// a database migrated already is left as it is, themes the site has are kept.
std::expected<void, ProvisionError> migrate_switched_core(const ProvisionEnv& env, const WpInstallParams& params);

// The switch without WP-CLI: the cached archive unpacked over the site root (WpCli step Download,
// exit -1 "no cached WordPress {} archive" without one), then fennox-upgrade.php written (Io), run by
// the site's PHP in the site root and removed whatever happened. A failed run is WpCli step
// CoreInstall with its exit code; output whose last line is not "upgraded" the same with exit -1.
std::expected<void, ProvisionError> run_upgrade_script(const ProvisionEnv& env, const WpInstallParams& params,
                                                       const CoreSwitchObserver& before_stage = {});

// The default themes of the cached archive of `params.version` brought into the site: the archive's
// wp-content/themes alone is unpacked into "themes-{site}-{version}" in the downloads folder (removed
// before and after), and every entry of it that the site's themes folder lacks is moved in whole (a
// theme the site has already, perhaps edited, is never overwritten). Then, when the active theme (WP-CLI "theme
// list --status=active --field=name"; a failed query counts as none) is empty, or is a default theme
// ("twenty..." and longer than five bytes) that the new version does not ship, the greatest shipped
// theme name that passes the theme name rule is activated (a failure is WpCli step CoreInstall).
// Returns the names of the entries copied.
std::expected<std::vector<std::string>, ProvisionError> refresh_default_themes(const ProvisionEnv& env,
                                                                               const WpInstallParams& params);

// Whether the active theme must be replaced by one the new version ships.
bool needs_theme_reactivation(std::string_view active, const std::vector<std::string>& shipped);

}  // namespace fennox::provision
