#include "cli/site_lookup.hpp"

#include <fmt/format.h>

#include "ops/app_context.hpp"

namespace fennox::cli {

std::expected<std::int64_t, ops::RunError> find_site_by_name(ops::AppContext& ctx, std::string_view name) {
    auto sites = ctx.store.list_sites();
    if (!sites) return std::unexpected(ops::RunError::from(sites.error()));
    for (const auto& site : *sites) {
        if (site.name == name) return site.id;
    }
    return std::unexpected(no_such_site(name));
}

ops::RunError no_such_site(std::string_view name) {
    return ops::RunError::plain(fmt::format("no site named '{}' \u2014 `fennox list` shows what exists", name));
}

}  // namespace fennox::cli
