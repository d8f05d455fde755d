#pragma once
// The safe points of a command that changes a site: places between its steps where it stops once
// SIGINT or SIGTERM came (platform::catch_interrupts). A command that stops there does not undo
// anything itself: what it leaves unfinished is recorded in the site folder, and the main program
// puts every site right the way the next command would (put_right_after_interrupt).
#include <expected>

#include "app/app_error.hpp"

namespace fennox::ops {

// Interrupted "stopped by {signal}" once a signal came, else nothing.
std::expected<void, AppError> stop_point();

// Whether a signal came.
bool interrupt_caught();

}  // namespace fennox::ops
