#pragma once
#include <cstdint>
#include <expected>
#include <string_view>

#include "ops/entrance/site_entrance.hpp"
#include "ops/run_error.hpp"

namespace fennox::ops {
class AppContext;
}

namespace fennox::cli {

// The stored site `name` means (ops::site_named: the name itself, else the name create makes of
// it), through the entrance (ops::enter_site): whatever it put right is printed as warnings at once, so they
// show whatever the command does next. No match is no_such_site; a store error keeps the store's
// own text and causes.
std::expected<ops::SiteEntry, ops::RunError> enter_named_site(ops::AppContext& ctx, std::string_view name,
                                                              ops::EntryPurpose purpose = ops::EntryPurpose::Use);

// "no site named '{name}' — `fennox list` shows what exists"
ops::RunError no_such_site(std::string_view name);

}  // namespace fennox::cli
