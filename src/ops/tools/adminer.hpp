#pragma once
#include <expected>
#include <string>

#include "app/app_error.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// Gives the site Adminer: the installed Adminer runtime as adminer-engine.php in the site folder,
// beside the document root where no web server serves it, and in the document root the entry file
// adminer.php, which includes it and signs in to the site's own database; both replaced. A copy of
// the runtime that an earlier version put into the document root is removed. Neither starts nor
// checks the site. Returns "{site URL}/adminer.php".
std::expected<std::string, AppError> install_adminer(AppContext& ctx, const SiteEntry& entry);

}  // namespace fennox::ops
