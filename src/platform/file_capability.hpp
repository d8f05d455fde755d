#pragma once
// The capabilities a program file carries, which the kernel grants to whoever runs it.
#include <filesystem>

namespace fennox::platform {

// Whether `program`, started by this process, binds ports below 1024 through its file capability
// cap_net_bind_service, permitted and effective (what fennox-helper's allow-port-bind grants). The
// kernel ignores a file capability on a mount without set-id programs (nosuid), in a process that
// may gain no privileges (no_new_privs, which every child inherits: a systemd NoNewPrivileges
// service, some sandboxes), and for a capability outside the bounding set: then the grant counts for
// nothing. Links are followed. A file that cannot be read, or carries no capabilities, gives false.
bool binds_privileged_ports(const std::filesystem::path& program);

}  // namespace fennox::platform
