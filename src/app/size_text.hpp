#pragma once
#include <cstdint>
#include <string>

namespace fennox {

// A byte count as short text: "{n} B" below 1024, else the count divided by 1024 while it is 1024
// or more (up to GB) and shown to one decimal place: "1.5 KB", "1024.0 KB" (1048575 bytes: the unit
// is chosen before rounding), "2048.0 GB".
std::string format_size(std::uint64_t bytes);

}  // namespace fennox
