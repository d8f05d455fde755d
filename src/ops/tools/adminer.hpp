#pragma once
#include <expected>
#include <string>

#include "app/app_error.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// Puts Adminer into the site's document root: the installed Adminer runtime as adminer-engine.php and
// the entry file that signs in to the site's database as adminer.php, both replaced. Neither starts
// nor checks the site. Returns "{site URL}/adminer.php".
std::expected<std::string, AppError> install_adminer(AppContext& ctx, const SiteEntry& entry);

}  // namespace fennox::ops
