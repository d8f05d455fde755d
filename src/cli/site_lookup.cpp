/*
 * Turns a site name into an entered site in two steps: the name is looked up in the stored list to
 * get an id, and the entrance is then passed with that id.
 */
#include "cli/site_lookup.hpp"

#include <fmt/format.h>

#include "cli/output.hpp"
#include "ops/app_context.hpp"
#include "ops/site/site_names.hpp"

namespace fennox::cli {

namespace {

std::expected<std::int64_t, ops::RunError> find_site_by_name(ops::AppContext& ctx, std::string_view name) {
    auto sites = ctx.store.list_sites();
    if (!sites) return std::unexpected(ops::RunError::from(sites.error()));
    // The id is copied out because `site` points into the local list, which ends with this
    // function.
    if (const Site* site = ops::site_named(*sites, name)) return site->id;
    return std::unexpected(no_such_site(name));
}

}  // namespace

std::expected<ops::SiteEntry, ops::RunError> enter_named_site(ops::AppContext& ctx, std::string_view name,
                                                              ops::EntryPurpose purpose) {
    auto id = find_site_by_name(ctx, name);
    if (!id) return std::unexpected(id.error());
    auto entry = ops::enter_site(ctx, *id, purpose);
    if (!entry) return std::unexpected(ops::RunError::from(entry.error()));
    // Printed before the move below, which may leave `entry` emptied.
    print_warnings(entry->put_right());
    return std::move(*entry);
}

ops::RunError no_such_site(std::string_view name) {
    return ops::RunError::plain(fmt::format("no site named '{}' \u2014 `fennox list` shows what exists", name));
}

}  // namespace fennox::cli
