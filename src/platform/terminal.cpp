/*
 * Asks isatty, which returns 0 on any error, giving false.
 */
#include "platform/terminal.hpp"

#include <unistd.h>

namespace fennox::platform {

bool is_terminal(int fd) { return ::isatty(fd) == 1; }

}  // namespace fennox::platform
