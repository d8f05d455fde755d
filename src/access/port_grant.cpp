#include "access/port_grant.hpp"

#include <fmt/format.h>

#include "access/helper_search.hpp"

namespace fennox::access {

std::string port_grant_advice(std::string_view site_name, elevate::ElevationMethod method) {
    using elevate::ElevationMethod;
    const std::string command = fmt::format("\u201cfennox fix-access {}\u201d", site_name);
    switch (method) {
        case ElevationMethod::Unavailable:
            return fmt::format(
                "{} would grant it permission to bind 80/443, but that needs administrator rights and neither "
                "passwordless sudo nor pkexec in a graphical session was found",
                command);
        case ElevationMethod::Pkexec:
            return fmt::format("{} will grant it permission to bind 80/443 (asks for your password once)", command);
        case ElevationMethod::Direct:
        case ElevationMethod::Sudo:
            break;
    }
    return fmt::format("{} will grant it permission to bind 80/443", command);
}

std::string port_grant_advice(std::string_view site_name) {
    const auto helper = elevate::find_helper();
    return port_grant_advice(site_name,
                             helper ? elevate::elevation_method(*helper) : elevate::ElevationMethod::Unavailable);
}

}  // namespace fennox::access
