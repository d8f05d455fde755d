#pragma once
// The one ordering key of runtime versions.
#include <compare>
#include <cstdint>
#include <string_view>

namespace fennox::runtime::versions {

struct VersionKey {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    std::uint32_t patch = 0;
    friend auto operator<=>(const VersionKey&, const VersionKey&) = default;
};

// One dot-separated part as a number: decimal digits with an optional leading "+"; an empty part,
// any other character (a "-" included) or a value above 4294967295 gives 0.
std::uint32_t parse_version_part(std::string_view part);

// The first three parts of a dotted version ("10.4.34-log" gives 10, 4, 0); missing parts are 0 and
// later parts are ignored. Newest first means larger keys first.
VersionKey parse_version(std::string_view version);

}  // namespace fennox::runtime::versions
