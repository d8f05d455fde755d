#pragma once
// What a user whose front proxy may not bind 80/443 is told to do about it: the command that grants
// the permission, or, where this user cannot run it, the line an administrator runs once.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "access/elevation_method.hpp"

namespace fennox::access {

// The helper's allow-port-bind arguments for the front proxy's nginx.
std::vector<std::string> allow_port_bind_args(const std::filesystem::path& nginx);

// With a way to elevate: "“fennox fix-access {site}” will grant it permission to bind 80/443", with
// " (asks for your password once)" for pkexec, the one method that asks. Without one: "granting it
// permission to bind 80/443 needs administrator rights — run this once: {helper_line}", or, without
// a helper line (the helper is not installed, or another account than root could change it), "run
// “setcap cap_net_bind_service=ep {nginx}” as administrator".
std::string port_grant_advice(std::string_view site_name, elevate::ElevationMethod method,
                              const std::optional<std::string>& helper_line, const std::filesystem::path& nginx);

// port_grant_advice with this process's way to run the helper (HelperWay) for `nginx`, the front
// proxy's.
std::string port_grant_advice(std::string_view site_name, const std::filesystem::path& nginx);

}  // namespace fennox::access
