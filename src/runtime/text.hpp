#pragma once
// Small text rules shared by the readers of headers, package fields and version requests.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace fennox::runtime::text {

// Without ASCII white space (space, tab, CR, LF, VT, FF) at both ends.
std::string_view trim(std::string_view s);

// Equal when ASCII letters are compared without regard to case.
bool iequals(std::string_view a, std::string_view b);

// Decimal digits with an optional leading "+" as an unsigned 64-bit number; anything else (empty,
// a sign alone, "-", other characters, an overflow) gives none.
std::optional<std::uint64_t> parse_u64(std::string_view digits);

}  // namespace fennox::runtime::text
