#pragma once
// Turning HTTPS on or off for a site.
#include <cstdint>
#include <expected>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"

namespace fennox::ops {

class AppContext;

// The command `https NAME on|off`. Turning it on issues the domain's certificate; the flag is
// stored, WordPress's address follows (the wp-config.php defines when it has them, else its
// options through WP-CLI, a failure of which is the warning "WordPress still has the old URL
// recorded, so pages may redirect: {}"), and a running site is restarted with the new configuration
// and its site access ensured. The current state returns the view at once. A site that was not
// running ends stopped.
std::expected<SiteView, AppError> set_https(AppContext& ctx, std::int64_t id, bool on);

}  // namespace fennox::ops
