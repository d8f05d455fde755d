#pragma once
// Putting a site right after a change that did not finish (the command was killed, the machine lost
// power): every command that starts, stops, changes, exports or deletes a site calls this first.
#include <expected>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// When the site folder holds the journal of an unfinished database switch: stops the site's services
// (whatever an earlier process left running of them), then takes the switch forward when the new
// server had received all the data, else back to the old data folder and the old engine and version
// in the record; the status becomes "stopped" when the site was not running before the switch. The
// journal is gone afterwards. The journal of an unfinished domain move is taken forward the same
// way (recover_domain_move), or back when the move was being undone. Without a journal: when "db" holds no initialised data folder but a
// folder set aside by a switch exists, nothing is started or initialised over it: Internal "{site}
// has no data directory, but {folder} holds its data set aside by a database switch; rename it to
// db to use it". Returns what it did, as warning texts (also logged); empty when there was nothing
// to do. The site record may have changed: callers read it again.
std::expected<std::vector<std::string>, AppError> recover_unfinished_switch(AppContext& ctx, const Site& site);

// recover_unfinished_switch, then `site` read again from the store (it may have changed); returns
// the warnings. Errors: those of the recovery, NotFound "site {} was removed".
std::expected<std::vector<std::string>, AppError> put_right_and_reload(AppContext& ctx, Site& site);

}  // namespace fennox::ops
