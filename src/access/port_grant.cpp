/*
 * Builds the advice for letting nginx bind 80/443. The short overload finds this process's way to
 * run the helper and passes it to the long one, which picks the wording from the elevation method
 * first and the helper line second.
 */
#include "access/port_grant.hpp"

#include <fmt/format.h>

#include "access/command_display.hpp"
#include "access/helper_way.hpp"

namespace fennox::access {

std::vector<std::string> allow_port_bind_args(const std::filesystem::path& nginx) {
    return {"allow-port-bind", "--exe", nginx.string()};
}

std::string port_grant_advice(std::string_view site_name, elevate::ElevationMethod method,
                              const std::optional<std::string>& helper_line, const std::filesystem::path& nginx) {
    using elevate::ElevationMethod;
    const std::string command =
        fmt::format("\u201cfennox fix-access {}\u201d will grant it permission to bind 80/443", site_name);
    switch (method) {
        case ElevationMethod::Direct:
        case ElevationMethod::Sudo: return command;
        case ElevationMethod::Pkexec: return command + " (asks for your password once)";
        // Leaves the switch for the two fallbacks below, which don't mention fix-access because it
        // would have no way to elevate.
        case ElevationMethod::Unavailable: break;
    }
    if (helper_line) {
        return "granting it permission to bind 80/443 needs administrator rights \u2014 run this once: " + *helper_line;
    }
    // What the helper would do, where there is no helper an administrator may run.
    return fmt::format("run \u201csetcap cap_net_bind_service=ep {}\u201d as administrator",
                       elevate::quote_arg(nginx.string()));
}

std::string port_grant_advice(std::string_view site_name, const std::filesystem::path& nginx) {
    // Method and line come from the same HelperWay, so the advice can't mix two different
    // findings.
    const auto way = HelperWay::of_process();
    return port_grant_advice(site_name, way.method, way.line(allow_port_bind_args(nginx)), nginx);
}

}  // namespace fennox::access
