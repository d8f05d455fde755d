/*
 * Turns what the store answers for a site id into a Site or an AppError. A failed read and an
 * absent record stay apart: the first goes through to_app_error, the second becomes NotFound,
 * worded by whether the operation is starting or already under way. The rest derives a site's
 * folder, the text for a missing one and its list view from the record.
 */
#include "ops/site/site_state.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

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
    // The store answers with an optional inside an expected, so this dereference removes only the
    // error layer and a missing record travels on as an empty optional.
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

std::string missing_folder_text(const Site& site, const std::filesystem::path& site_dir,
                                const std::vector<std::string>& answering) {
    // Left empty when nothing answers, so the folder is followed directly by the advice.
    const std::string running =
        answering.empty() ? std::string() : fmt::format("; still answering on its ports: {}", fmt::join(answering, ", "));
    return fmt::format("the folder of site {} is missing: {}{} \u2014 put it back, or remove the site with `fennox "
                       "delete {}`",
                       site.name, site_dir.string(), running, site.name);
}

SiteView site_list_entry(const AppContext& ctx, const Site& site) { return site_view_with_wp_version(ctx, site); }

}  // namespace fennox::ops
