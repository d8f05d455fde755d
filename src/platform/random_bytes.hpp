#pragma once
// Bytes from the kernel's random source, for names no other run or user can guess or collide with.
#include <cstddef>
#include <span>

namespace fennox::platform {

// Fills `out` with random bytes. Returns 0 or an errno value.
int fill_random(std::span<std::byte> out);

}  // namespace fennox::platform
