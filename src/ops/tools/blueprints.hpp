#pragma once
// Blueprints: named pairs of a PHP and a WordPress version, stored for later reference. Nothing
// reads one back to make or change a site, so the texts are stored as given, once each can stand as
// one line of the listing.
#include <cstdint>
#include <expected>
#include <string_view>
#include <vector>

#include "app/app_error.hpp"
#include "store/records.hpp"

namespace fennox::ops {

class AppContext;

// Every blueprint, ordered by name; a store error is Internal.
std::expected<std::vector<Blueprint>, AppError> list_blueprints(AppContext& ctx);

// Stores a blueprint with no plugins ("[]") and no settings ("{}") and returns its id. Validation "a
// blueprint needs a name: --save was given an empty one" (or "only white space"), and "the
// blueprint's {name|PHP version|WordPress version} holds a control character (U+{hex}); give it as
// one line of plain text" (control characters: first_control_character). A name that is already
// taken fails as Conflict "blueprint {name} already exists"; a store error is Internal.
std::expected<std::int64_t, AppError> save_blueprint(AppContext& ctx, std::string_view name,
                                                     std::string_view php_version, std::string_view wp_version);

}  // namespace fennox::ops
