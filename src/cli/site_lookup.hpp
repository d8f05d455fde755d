#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "ops/run_error.hpp"

namespace fennox::ops {
class AppContext;
}

namespace fennox::cli {

// The id of the stored site whose name equals `name` byte for byte (no trimming, case-sensitive).
// No match is no_such_site; a store error keeps the store's own text and causes.
std::expected<std::int64_t, ops::RunError> find_site_by_name(ops::AppContext& ctx, std::string_view name);

// "no site named '{name}' — `fennox list` shows what exists"
ops::RunError no_such_site(std::string_view name);

}  // namespace fennox::cli
