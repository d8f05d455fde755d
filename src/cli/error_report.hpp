#pragma once
#include <string>

#include "ops/run_error.hpp"

namespace fennox::cli {

// What a failed run writes to standard error: "Error: {message}", and when the error has causes, a
// blank line, "Caused by:" and one line per cause (one cause indented by four spaces; two or more
// numbered from 0, the number right-aligned in five columns and followed by ": "). Later lines of a
// text that spans several lines keep the indentation of its first.
std::string render_run_error(const ops::RunError& error);

}  // namespace fennox::cli
