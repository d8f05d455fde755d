#include "ops/tools/blueprints.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "ops/app_context.hpp"

namespace fennox::ops {

std::expected<std::vector<Blueprint>, AppError> list_blueprints(AppContext& ctx) {
    auto list = ctx.store.list_blueprints();
    if (!list) return std::unexpected(store::to_app_error(list.error()));
    return std::move(*list);
}

std::expected<std::int64_t, AppError> save_blueprint(AppContext& ctx, std::string_view name,
                                                     std::string_view php_version, std::string_view wp_version) {
    // Names are unique in the store; a taken one is the user's conflict, not a database failure.
    auto existing = ctx.store.list_blueprints();
    if (!existing) return std::unexpected(store::to_app_error(existing.error()));
    if (std::ranges::any_of(*existing, [&](const Blueprint& b) { return b.name == name; })) {
        return std::unexpected(AppError::conflict(fmt::format("blueprint {} already exists", name)));
    }
    auto id = ctx.store.insert_blueprint(NewBlueprint{name, php_version, wp_version, "[]", "{}"});
    if (!id) return std::unexpected(store::to_app_error(id.error()));
    return *id;
}

}  // namespace fennox::ops
