#pragma once
// Single-use login links: a token stored in WordPress for five minutes and the address that
// carries it; the site's login plugin signs the administrator in once.
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/app_error.hpp"

namespace fennox::ops {

class AppContext;
class SiteEntry;

// Starts the site when it is not running or its services are gone, installs WP-CLI, picks the
// administrator (`user` exactly, else the first one WP-CLI lists), stores a fresh token for them and
// returns "{site url}/?fennox_magic={token}". Errors: NotFound "{user} is not an administrator of
// this site"; the start's own error; Runtime; Provision (no administrator, a failed WP-CLI run).
std::expected<std::string, AppError> login_link(AppContext& ctx, const SiteEntry& entry,
                                                const std::optional<std::string>& user);

}  // namespace fennox::ops
