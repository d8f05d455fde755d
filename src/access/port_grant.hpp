#pragma once
// What a user whose front proxy may not bind 80/443 is told to do about it: the command that grants
// the permission, and what running it takes on this machine.
#include <string>
#include <string_view>

#include "access/elevation_method.hpp"

namespace fennox::access {

// With a way to elevate: "“fennox fix-access {site}” will grant it permission to bind 80/443", with
// " (asks for your password once)" for pkexec, the one method that asks. Without one: that the
// command would grant it but needs administrator rights, and that neither passwordless sudo nor
// pkexec in a graphical session was found.
std::string port_grant_advice(std::string_view site_name, elevate::ElevationMethod method);

// port_grant_advice with this process's elevation method (chosen for the installed helper; a helper
// that is not installed counts as no way to elevate).
std::string port_grant_advice(std::string_view site_name);

}  // namespace fennox::access
