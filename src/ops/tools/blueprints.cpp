#include "ops/tools/blueprints.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/utf8.hpp"
#include "ops/app_context.hpp"

namespace fennox::ops {

std::expected<std::vector<Blueprint>, AppError> list_blueprints(AppContext& ctx) {
    auto list = ctx.store.list_blueprints();
    if (!list) return std::unexpected(store::to_app_error(list.error()));
    return std::move(*list);
}

namespace {

// Each blueprint is one line of the listing: a name that says nothing, or a character that ends the
// line or moves the cursor, would leave a listing nobody can read.
std::expected<void, AppError> check_blueprint_texts(std::string_view name, std::string_view php_version,
                                                    std::string_view wp_version) {
    if (trim_unicode_space(name).empty()) {
        return std::unexpected(AppError::validation(fmt::format("a blueprint needs a name: --save was given {}",
                                                                name.empty() ? "an empty one" : "only white space")));
    }
    const std::pair<std::string_view, std::string_view> fields[] = {
        {"name", name}, {"PHP version", php_version}, {"WordPress version", wp_version}};
    for (const auto& [field, text] : fields) {
        if (const auto control = first_control_character(text)) {
            return std::unexpected(AppError::validation(
                fmt::format("the blueprint's {} holds a control character (U+{:04X}); give it as one line of plain text",
                            field, static_cast<std::uint32_t>(*control))));
        }
    }
    return {};
}

}  // namespace

std::expected<std::int64_t, AppError> save_blueprint(AppContext& ctx, std::string_view name,
                                                     std::string_view php_version, std::string_view wp_version) {
    if (auto sound = check_blueprint_texts(name, php_version, wp_version); !sound) return std::unexpected(sound.error());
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
