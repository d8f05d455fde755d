/*
 * Formats an errno value for a reply; 2 ends in "(os error 2)".
 */
#include "helper/os_error.hpp"

#include <system_error>

namespace fennox::helper {

std::string os_error_text(int errnum) {
    return std::system_category().message(errnum) + " (os error " + std::to_string(errnum) + ")";
}

}  // namespace fennox::helper
