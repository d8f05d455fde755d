#include "platform/file_capability.hpp"

#include <sys/capability.h>
#include <sys/prctl.h>
#include <sys/statvfs.h>

namespace fennox::platform {
namespace {

// The capability as the file carries it: permitted and effective.
bool file_grants(const std::filesystem::path& program, cap_value_t capability) {
    cap_t caps = cap_get_file(program.c_str());
    if (caps == nullptr) return false;
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_flag_value_t effective = CAP_CLEAR;
    const bool read = cap_get_flag(caps, capability, CAP_PERMITTED, &permitted) == 0 &&
                      cap_get_flag(caps, capability, CAP_EFFECTIVE, &effective) == 0;
    cap_free(caps);
    return read && permitted == CAP_SET && effective == CAP_SET;
}

// Whether the kernel hands the file's capability to a program this process starts.
bool grant_takes_effect(const std::filesystem::path& program, cap_value_t capability) {
    struct statvfs mount {};
    if (::statvfs(program.c_str(), &mount) != 0 || (mount.f_flag & ST_NOSUID) != 0) return false;
    if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) == 1) return false;
    return ::prctl(PR_CAPBSET_READ, capability, 0, 0, 0) == 1;
}

}  // namespace

bool binds_privileged_ports(const std::filesystem::path& program) {
    return file_grants(program, CAP_NET_BIND_SERVICE) && grant_takes_effect(program, CAP_NET_BIND_SERVICE);
}

}  // namespace fennox::platform
