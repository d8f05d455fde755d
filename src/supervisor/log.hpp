#pragma once
// The supervisor logs under the target "fennox_supervisor": a logger of that name when the logging
// set-up registered one, else the default logger.
#include <memory>
#include <spdlog/spdlog.h>

namespace fennox::supervisor {

inline std::shared_ptr<spdlog::logger> logger() {
    auto named = spdlog::get("fennox_supervisor");
    return named ? named : spdlog::default_logger();
}

}  // namespace fennox::supervisor
