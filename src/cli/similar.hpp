#pragma once
#include <span>
#include <string_view>

namespace fennox::cli {

// The candidate most like `typed` (Jaro similarity above 0.7), for "a similar subcommand exists";
// empty when none is close. Ties go to the earlier candidate.
std::string_view most_similar(std::string_view typed, std::span<const std::string_view> candidates);

}  // namespace fennox::cli
