#pragma once
#include <expected>
#include <vector>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"

namespace fennox::ops {

class AppContext;

// The views of every stored site, ordered by name as the store returns them, each with its
// installed WordPress version. Nothing is started or probed; statuses are shown as stored and no
// warnings are made. Fails only on a store error (Internal).
std::expected<std::vector<SiteView>, AppError> list_site_views(AppContext& ctx);

}  // namespace fennox::ops
