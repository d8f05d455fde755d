#pragma once
#include <string>
#include <system_error>

namespace fennox::platform {

// An operating-system error as users see it: "{strerror text} (os error {errno})".
std::string os_error_text(int errnum);
std::string os_error_text(const std::error_code& ec);

}  // namespace fennox::platform
