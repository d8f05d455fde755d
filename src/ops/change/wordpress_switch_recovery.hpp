#pragma once
// The two ways out of a WordPress switch that did not end: back to the old core (and, for a switch
// that failed, the database from the dump taken first), or forward to the new one. Every step can
// run again after an interruption, so the next command finishes what a killed one began.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_error.hpp"
#include "ops/change/wordpress_switch_journal.hpp"
#include "services/site_runtime.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// Back: the journal marked as rolling back first (so a rollback cut short is taken up again, never
// forward), the old core put back from its copy, the database restored from the dump when
// `journal.database_touched` (the site's database must answer then), the journal removed.
// Errors: Internal (files, journal), Service (the restore).
std::expected<void, AppError> roll_back_wordpress_switch(const services::SiteRuntimeEnv& env,
                                                         const services::SiteRuntimePlan& plan,
                                                         const std::filesystem::path& app_dir,
                                                         WordPressSwitchJournal journal);

// The end of a switch that a killed or interrupted command left, for the entrance: none without a
// journal (a copy of the old core without one, left by a switch killed while it copied, is
// removed). Before the database was touched the old core comes back from its copy; the database was
// never changed, so nothing the site took meanwhile is lost. Once it may have been touched the
// switch goes forward, because the site kept serving from the migrated database and may hold new
// writes there: the new core is in place (the mark is written only after it is), so the migration
// runs again and the theme and auto-update steps follow (provision::migrate_switched_core), the
// database started for it when it does not run. Only when that fails is the switch undone as a
// failed one is, from the dump, and the text says so. A rollback that was cut short is finished.
// The site's PHP is started anew when it runs (reload_site_code), so no code the opcode cache
// compiled from the other version answers; a site that was not running before the switch ends
// stopped. Returns what was done as a text.
std::expected<std::optional<std::string>, AppError> recover_wordpress_switch(AppContext& ctx, const Site& site,
                                                                             const std::filesystem::path& site_dir);

}  // namespace fennox::ops
