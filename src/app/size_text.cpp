/*
 * Scales by 1024 in floating point, so 1536 bytes give "1.5 KB".
 */
#include "app/size_text.hpp"

#include <array>
#include <fmt/format.h>

namespace fennox {

std::string format_size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    constexpr std::array<const char*, 3> units = {"KB", "MB", "GB"};
    double value = static_cast<double>(bytes) / 1024.0;
    std::size_t unit = 0;
    // The second condition keeps unit at GB, the last index, however large the value.
    while (value >= 1024.0 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    return fmt::format("{:.1f} {}", value, units[unit]);
}

}  // namespace fennox
