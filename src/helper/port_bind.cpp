/*
 * Grants one file capability to an already open executable: it builds the wanted set from text,
 * compares it with what the file holds and writes only on a difference.
 */
#include "helper/port_bind.hpp"

#include <cerrno>

#include "helper/capability_state.hpp"
#include "helper/os_error.hpp"

namespace fennox::helper {
namespace {

constexpr const char* action = "allow-port-bind";
constexpr const char* granted_capability = "cap_net_bind_service";

HelperResponse granted(bool changed) {
    return HelperResponse::ok(action, changed, nlohmann::ordered_json{{"granted", granted_capability}});
}

}  // namespace

HelperResponse allow_port_bind(int exe_fd) {
    const CapPtr wanted{cap_from_text("cap_net_bind_service=ep")};
    if (!wanted) return HelperResponse::error(action, HelperErrorCode::PortBindFailed, os_error_text(errno));

    const CapPtr current{cap_get_fd(exe_fd)};  // null when the file has no capabilities
    // Only an exactly equal set counts as granted: a file that holds further capabilities differs,
    // and the write below replaces its whole set.
    if (current && cap_compare(current.get(), wanted.get()) == 0) return granted(false);

    if (cap_set_fd(exe_fd, wanted.get()) != 0) {
        return HelperResponse::error(action, HelperErrorCode::PortBindFailed, os_error_text(errno));
    }
    return granted(true);
}

}  // namespace fennox::helper
