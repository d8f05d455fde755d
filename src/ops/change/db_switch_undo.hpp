#pragma once
// The two ways out of a database switch once its data folder may have been set aside: back to the
// old data, or forward to the new. The switch takes them itself when it fails or succeeds, and
// recover_db_switch takes them for a switch that was interrupted. Both expect the site's
// services to be stopped, leave them stopped, and remove the journal only when the folders and the
// record agree again, so a failure on the way leaves the journal for the next command to try again.
#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/app_error.hpp"
#include "ops/change/db_switch_journal.hpp"
#include "store/records.hpp"

namespace fennox {
class Store;
}

namespace fennox::ops {

class AppContext;

// Back: when the set-aside folder exists, removes whatever the new server left in "db" and renames
// the set-aside folder to "db" (flushed to disk); stores the old engine and version; removes the
// journal. A site whose data is neither in "db" nor in the set-aside folder ends Internal "the data
// of {site} is in neither {db} nor {set-aside}" and keeps its journal.
std::expected<void, AppError> roll_back_db_switch(Store& store, const Site& site, const std::filesystem::path& site_dir,
                                                  const DbSwitchJournal& journal);

// Forward: stores the new engine and version, removes the set-aside folder (a folder that cannot be
// removed is left where it is, and logged: nothing reads it, and "db" holds the data), removes the
// journal.
std::expected<void, AppError> complete_db_switch(Store& store, const Site& site, const std::filesystem::path& site_dir,
                                                 const DbSwitchJournal& journal);

// The end of a switch that a killed or interrupted command left, for the entrance: none without a
// journal. Otherwise the site's services are stopped (whatever an earlier process left running of
// them), then the switch goes forward when the new server had received all the data, else back to
// the old data folder and the old engine and version in the record; the status becomes "stopped"
// when the site was not running before the switch, and the switch's dump (and any partial file of
// it) is removed. The services were down from the dump on, so no write of the site is lost either
// way. Returns what was done as a text.
std::expected<std::optional<std::string>, AppError> recover_db_switch(AppContext& ctx, const Site& site,
                                                                      const std::filesystem::path& site_dir);

// Whether the data folder "db" holds an initialised database (its "mysql" folder exists).
bool data_folder_initialised(const std::filesystem::path& site_dir);

}  // namespace fennox::ops
