/*
 * Pairs the helper that was found with the way to elevate it, and derives from that pair whether a
 * command line can be offered.
 */
#include "access/helper_way.hpp"

#include "access/command_display.hpp"
#include "access/helper_search.hpp"
#include "platform/root_only_path.hpp"

namespace fennox::access {

HelperWay HelperWay::of_process() {
    HelperWay way;
    if (auto found = elevate::find_helper()) {
        // Reads the path before the next line moves it away.
        way.method = elevate::elevation_method(*found);
        way.helper = std::move(*found);
    }
    return way;
}

bool HelperWay::gives_line() const {
    return helper && method == elevate::ElevationMethod::Unavailable && platform::only_root_can_change(*helper);
}

std::optional<std::string> HelperWay::line(const std::vector<std::string>& args) const {
    if (!gives_line()) return std::nullopt;
    return elevate::display_command(*helper, args);
}

}  // namespace fennox::access
