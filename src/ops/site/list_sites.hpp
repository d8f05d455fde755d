#pragma once
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "app/app_error.hpp"
#include "ops/site_view.hpp"

namespace fennox::ops {

class AppContext;

// The views of every stored site, ordered by name as the store returns them, each with its
// installed WordPress version and its status as it is now (site_now). Nothing is started or
// changed; the one warning a view may carry is site_now's, for a site whose folder is missing.
// Fails only on a store error (Internal).
std::expected<std::vector<SiteView>, AppError> list_site_views(AppContext& ctx);

// When the store holds no site while site folders with a database (`db`) exist in the data folder:
// the state database was emptied, lost or replaced (a file of zero bytes is taken for a new one), and
// those folders are sites fennox no longer knows, perhaps still running. A text saying so, naming the
// database file; none otherwise. Reads only the names of the sites folder's entries.
std::optional<std::string> unknown_site_folders_warning(const AppContext& ctx, const std::vector<SiteView>& views);

}  // namespace fennox::ops
