#pragma once
// Putting a site back as it was before a WordPress switch that failed or was interrupted: the old
// core from its copy and, once the database migration may have begun, the database from the dump
// taken before it. Every step can run again after an interruption, so the next command finishes
// what a killed one began.
#include <expected>
#include <filesystem>

#include "app/app_error.hpp"
#include "ops/wordpress_switch_journal.hpp"
#include "services/site_runtime.hpp"

namespace fennox::ops {

// Undoes the switch the journal describes, then removes the journal. The site's database must
// answer when `journal.database_touched` is set. Errors: Internal (files), Service (the restore).
std::expected<void, AppError> roll_back_wordpress_switch(const services::SiteRuntimeEnv& env,
                                                         const services::SiteRuntimePlan& plan,
                                                         const std::filesystem::path& app_dir,
                                                         const WordPressSwitchJournal& journal);

// When the site folder holds the journal of an unfinished switch, rolls it back and says so (true);
// a copy of the old core without a journal (a switch killed while copying) is removed. Called by
// every command that starts the site's services, once its database answers.
std::expected<bool, AppError> undo_unfinished_wordpress_switch(const services::SiteRuntimeEnv& env,
                                                               const services::SiteRuntimePlan& plan,
                                                               const std::filesystem::path& app_dir);

}  // namespace fennox::ops
