#pragma once

#include <sys/types.h>

#include <optional>
#include <string_view>

namespace fennox::helper {

// A user id written in decimal digits only (no sign, no white space) that fits uid_t. (uid_t)-1 names no account:
// it means "unchanged" to setresuid, and a hosts line cannot record it.
std::optional<uid_t> parse_user_id(std::string_view digits);

}  // namespace fennox::helper
