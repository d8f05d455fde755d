/*
 * Turns glibc version text into a comparable pair of numbers. The host's version goes through the
 * same parser as any other text, so the two can be compared directly.
 */
#include "runtime/glibc.hpp"

#include <gnu/libc-version.h>

#include "runtime/versions.hpp"

namespace fennox::runtime {

std::optional<GlibcVersion> parse_glibc_version(std::string_view text) {
    std::uint32_t runs[2] = {0, 0};
    int found = 0;
    std::size_t i = 0;
    // Stops after two runs, so "2.36.1" gives (2, 36), while a lone "2" leaves the second number
    // at 0.
    while (i < text.size() && found < 2) {
        if (text[i] < '0' || text[i] > '9') {
            ++i;
            continue;
        }
        std::size_t start = i;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
        runs[found++] = versions::parse_version_part(text.substr(start, i - start));
    }
    if (found == 0) return std::nullopt;
    return GlibcVersion{runs[0], runs[1]};
}

std::optional<GlibcVersion> host_glibc_version() {
    // The C library this process runs with is the host's.
    static const std::optional<GlibcVersion> version = parse_glibc_version(gnu_get_libc_version());
    return version;
}

}  // namespace fennox::runtime
