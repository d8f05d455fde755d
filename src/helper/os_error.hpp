#pragma once

#include <string>

namespace fennox::helper {

// The text a reply carries for an operating-system error: "{system message} (os error {code})".
std::string os_error_text(int errnum);

}  // namespace fennox::helper
