#pragma once
#include <expected>
#include <string>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// Gives the site Adminer: the installed Adminer runtime as adminer-engine.php in the site folder,
// beside the document root where no web server serves it, and in the document root the entry file
// adminer.php, which includes it and signs in to the site's own database; both replaced. A copy of
// the runtime that an earlier version put into the document root is removed. Neither starts nor
// checks the site. Returns "{site URL}/adminer.php".
std::expected<std::string, AppError> install_adminer(AppContext& ctx, const SiteEntry& entry);

// For a site whose database server moved (an imported one has ports of its own): the Adminer entry
// file in its document root, when it is one this program wrote, is written again for the site's own
// database; a file of the site's own under that name is left alone. A copy of the engine in the
// document root (an earlier version's layout) is removed in every case, as install_adminer does;
// when no engine stands beside the document root, the entry is removed too. An entry that cannot be written
// is removed, since it would sign in to the database it was written for, and the error says which.
std::expected<void, AppError> rewrite_adminer_entry(AppContext& ctx, const Site& site);

}  // namespace fennox::ops
