#include "ops/site/list_sites.hpp"

#include "ops/app_context.hpp"

namespace fennox::ops {

std::expected<std::vector<SiteView>, AppError> list_site_views(AppContext& ctx) {
    auto sites = ctx.store.list_sites();
    if (!sites) return std::unexpected(store::to_app_error(sites.error()));
    std::vector<SiteView> views;
    views.reserve(sites->size());
    for (const auto& site : *sites) views.push_back(site_view_with_wp_version(ctx, site));
    return views;
}

}  // namespace fennox::ops
