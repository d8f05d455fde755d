#pragma once
// Whether an output stream is a terminal, where a status line may be redrawn in place.

namespace fennox::platform {

// True when the file descriptor is open on a terminal; false for a file, a pipe, or a closed one.
bool is_terminal(int fd);

}  // namespace fennox::platform
