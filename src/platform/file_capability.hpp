#pragma once
// The capabilities a program file carries, which the kernel grants to whoever runs it.
#include <filesystem>

namespace fennox::platform {

// Whether `program` carries the file capability cap_net_bind_service, permitted and effective, so
// that it binds ports below 1024 whoever runs it (what fennox-helper's allow-port-bind grants). Links
// are followed. A file that cannot be read, or carries no capabilities, gives false.
bool binds_privileged_ports(const std::filesystem::path& program);

}  // namespace fennox::platform
