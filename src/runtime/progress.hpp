#pragma once
#include <cstdint>
#include <functional>
#include <optional>

namespace fennox::runtime {

// Progress of a long step: bytes (or packages) done so far and the total when it is known.
using ProgressFn = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

}  // namespace fennox::runtime
