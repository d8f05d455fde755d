#pragma once
#include <cstddef>
#include <expected>
#include <string>
#include <string_view>

namespace fennox::cli {

// The number of `versions --limit`: an optional "+", then one or more decimal digits, at most the
// largest std::size_t. The error is the reason shown after the value in the argument error:
// "cannot parse integer from empty string", "invalid digit found in string" or
// "number too large to fit in target type".
std::expected<std::size_t, std::string> parse_limit(std::string_view text);

}  // namespace fennox::cli
