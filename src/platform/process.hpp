#pragma once
#include <cstdint>

namespace fennox::platform {

// This process's id.
std::uint32_t current_pid();

// True when `pid` names a process that exists and is not a zombie. Ids outside 1..INT_MAX never do:
// kill(2) would read them as process groups or "every process".
bool process_alive(std::uint64_t pid);

}  // namespace fennox::platform
