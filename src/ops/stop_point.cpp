/*
 * Reports a signal caught by the platform layer, as an Interrupted error or a plain yes or no; 0
 * means none.
 */
#include "ops/stop_point.hpp"

#include "platform/interrupts.hpp"

namespace fennox::ops {

std::expected<void, AppError> stop_point() {
    const int sig = platform::caught_interrupt();
    if (sig == 0) return {};
    return std::unexpected(AppError::interrupted("stopped by " + platform::interrupt_name(sig)));
}

bool interrupt_caught() { return platform::caught_interrupt() != 0; }

}  // namespace fennox::ops
