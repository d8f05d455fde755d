#include "platform/file_capability.hpp"

#include <sys/capability.h>

namespace fennox::platform {

bool binds_privileged_ports(const std::filesystem::path& program) {
    cap_t caps = cap_get_file(program.c_str());
    if (caps == nullptr) return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_flag_value_t effective = CAP_CLEAR;
    const bool read = cap_get_flag(caps, CAP_NET_BIND_SERVICE, CAP_PERMITTED, &permitted) == 0 &&
                      cap_get_flag(caps, CAP_NET_BIND_SERVICE, CAP_EFFECTIVE, &effective) == 0;
    cap_free(caps);
    return read && permitted == CAP_SET && effective == CAP_SET;
}

}  // namespace fennox::platform
