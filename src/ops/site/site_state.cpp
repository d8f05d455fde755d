#include "ops/site/site_state.hpp"

#include <fmt/format.h>

#include "app/names.hpp"
#include "ops/app_context.hpp"

namespace fennox::ops {

std::expected<Site, AppError> site_was_removed(std::optional<Site> site, std::int64_t id) {
    if (!site) return std::unexpected(AppError::not_found(fmt::format("site {} was removed", id)));
    return std::move(*site);
}

std::expected<Site, AppError> reload_site(AppContext& ctx, std::int64_t id) {
    auto site = ctx.store.get_site(id);
    if (!site) return std::unexpected(store::to_app_error(site.error()));
    return site_was_removed(std::move(*site), id);
}

std::expected<Site, AppError> load_site(AppContext& ctx, std::int64_t id) {
    auto site = ctx.store.get_site(id);
    if (!site) return std::unexpected(store::to_app_error(site.error()));
    if (!*site) return std::unexpected(AppError::not_found(fmt::format("site {}", id)));
    return std::move(**site);
}

std::expected<std::filesystem::path, AppError> site_folder(const AppContext& ctx, const Site& site) {
    auto name = names::SiteName::parse(site.name);
    if (!name) return std::unexpected(AppError::internal(name.error()));
    return ctx.paths.site_dir(*name);
}

SiteView site_list_entry(const AppContext& ctx, const Site& site) { return site_view_with_wp_version(ctx, site); }

}  // namespace fennox::ops
