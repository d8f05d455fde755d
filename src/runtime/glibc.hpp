#pragma once
#include <cstdint>
#include <optional>
#include <string_view>

namespace fennox::runtime {

struct GlibcVersion {
    std::uint32_t major = 0;
    std::uint32_t minor = 0;
    friend auto operator<=>(const GlibcVersion&, const GlibcVersion&) = default;
};

// The host's glibc (major, minor), learned once per process; none when it cannot be learned.
std::optional<GlibcVersion> host_glibc_version();

// "2.36" -> (2, 36): the first two runs of digits; none without a digit run.
std::optional<GlibcVersion> parse_glibc_version(std::string_view text);

}  // namespace fennox::runtime
